#pragma once
// The rules the tool handlers apply to their arguments before they touch the store: the
// conversation id, the lenient limit and its resolution, the status filter, the search
// query and the people name filter. None of them keeps state; any thread may call them.
//
// A rule that refuses an argument fails with an Error of kind InvalidArgument whose message()
// is the sentence the client receives, unchanged.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/uuid.h"

namespace lirk_mcp::args {

inline constexpr std::string_view kInvalidIdMessage =
    "Argument 'id' must be a valid conversation id (UUID).";
inline constexpr std::string_view kMissingQueryMessage = "Missing required 'query' argument.";

// The processing states a conversation can be in, in the order the status message names them.
inline constexpr std::array<std::string_view, 7> kStatusNames = {
    "capturing", "transcribing", "transcribed", "diarized", "summarizing", "complete", "failed"};

// Longest search query and name filter, in Unicode scalar values.
inline constexpr std::size_t kMaxQueryChars = 200;

// The conversation id from the text of `id`: trimmed of white space, then only the
// hyphenated 8-4-4-4-12 form in any letter case is accepted. Fails with kInvalidIdMessage,
// also when `id` is absent.
Result<Uuid> require_uuid(const std::optional<std::string>& id);

// Whatever JSON value a client sent as `limit`, as a signed 64-bit integer when it can be
// read as one: integers (clamped to the signed range), numbers with a fraction or exponent
// (truncated toward zero, then clamped), and strings of an optional sign and ASCII digits
// only. Everything else, including a digit string out of range, is absent. Never fails.
std::optional<std::int64_t> lenient_limit(const nlohmann::json& value);

// The range and default of one tool's limit; each tool states its own.
struct LimitRange {
  std::int64_t max = 0;
  std::int64_t fallback = 0;  // used when no limit was given
};

// The query limit: the range's default when absent, otherwise clamped to 1..max.
std::int64_t resolve_limit(std::optional<std::int64_t> limit, LimitRange range);

// The status filter: absent for no status or the empty string, the status itself when it is
// exactly one of kStatusNames. Any other text fails with "Unknown status '<text>'. Valid
// values: capturing, ..., failed." repeating the text unchanged.
Result<std::optional<std::string>> optional_status(const std::optional<std::string>& status);

// The search query: trimmed of white space and cut to its first 200 characters. Fails with
// kMissingQueryMessage when nothing is left or the query is absent.
Result<std::string> search_query(const std::optional<std::string>& query);

// The people name filter: trimmed and cut to 200 characters; absent when nothing is left.
std::optional<std::string> name_filter(const std::optional<std::string>& search);

}  // namespace lirk_mcp::args
