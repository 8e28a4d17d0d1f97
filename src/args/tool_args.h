#pragma once
// The argument record of each tool and its decoding from the `arguments` object of a
// "tools/call" request. Decoding only checks JSON types; the handlers apply the rules of
// args/rules.h afterwards.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lirk_mcp::args {

// The start of every decoding failure's message; the session layer turns errors with this
// prefix into tool results marked as errors.
inline constexpr std::string_view kDecodeFailurePrefix = "failed to deserialize parameters: ";

struct ListConversationsArgs {
  std::optional<std::int64_t> limit;
  std::optional<std::string> status;
};

struct SearchTranscriptsArgs {
  std::optional<std::string> query;
  std::optional<std::int64_t> limit;
};

struct GetConversationArgs {
  std::optional<std::string> id;
};

struct GetSummaryArgs {
  std::optional<std::string> id;
};

struct SummarizeConversationArgs {
  std::optional<std::string> id;
};

struct ListPeopleArgs {
  std::optional<std::string> search;
  std::optional<std::int64_t> limit;
};

// Decodes `arguments` into the record `Args`. Absent or null arguments count as an empty
// object; keys are matched exactly and unknown keys are ignored. A text field that is absent
// or null stays absent and a string is taken unchanged; `limit` goes through lenient_limit.
// A text field of any other JSON type fails, as an InvalidArgument error, with the message
// "failed to deserialize parameters: invalid type: <found>, expected a string", where
// <found> is "boolean `true`", "integer `5`", "floating point `1.5`", "sequence" or "map".
template <typename Args>
Result<Args> decode_args(const std::optional<nlohmann::json>& arguments);

template <>
Result<ListConversationsArgs> decode_args(const std::optional<nlohmann::json>& arguments);
template <>
Result<SearchTranscriptsArgs> decode_args(const std::optional<nlohmann::json>& arguments);
template <>
Result<GetConversationArgs> decode_args(const std::optional<nlohmann::json>& arguments);
template <>
Result<GetSummaryArgs> decode_args(const std::optional<nlohmann::json>& arguments);
template <>
Result<SummarizeConversationArgs> decode_args(const std::optional<nlohmann::json>& arguments);
template <>
Result<ListPeopleArgs> decode_args(const std::optional<nlohmann::json>& arguments);

// A JSON number the way the decoding messages show it: shortest round-trip digits in plain
// decimal notation, never an exponent, with ".0" added when there is no fraction
// (1e30 -> "1000000000000000000000000000000.0", 1.5 -> "1.5", -0.0 -> "-0.0").
std::string display_float(double value);

}  // namespace lirk_mcp::args
