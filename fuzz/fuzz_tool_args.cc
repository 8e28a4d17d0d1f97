// Argument decoding by fields and the argument rules: lenient_limit with the limit
// resolution, require_uuid, optional_status, the search query and the name filter.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "args/fields.h"
#include "args/rules.h"
#include "base/text.h"
#include "base/uuid.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace lirk_mcp;
using namespace lirk_mcp::args;

// Unsigned integers clamp to the int64 maximum (2^64-1 gives 9223372036854775807), signed integers
// pass through unchanged, and null, booleans, arrays and objects give no limit; floats and strings
// are left unconstrained here.
void check_limit(const nlohmann::json& value) {
  const std::optional<std::int64_t> limit = lenient_limit(value);
  if (value.is_number_unsigned()) {
    const std::uint64_t n = value.get<std::uint64_t>();
    const auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    LIRK_FUZZ_CHECK(limit == static_cast<std::int64_t>(n < top ? n : top));
  } else if (value.is_number_integer()) {
    LIRK_FUZZ_CHECK(limit == value.get<std::int64_t>());
  }
  if (value.is_null() || value.is_boolean() || value.is_array() || value.is_object()) {
    LIRK_FUZZ_CHECK(!limit.has_value());
  }
  // Whatever limit came out, negative or clamped, resolve_limit must land in 1..range.max for each
  // range, and on the range's fallback when there was no limit.
  for (const LimitRange range : {LimitRange{200, 50}, LimitRange{100, 20}, LimitRange{500, 100}}) {
    const std::int64_t resolved = resolve_limit(limit, range);
    LIRK_FUZZ_CHECK(resolved >= 1 && resolved <= range.max);
    if (!limit) LIRK_FUZZ_CHECK(resolved == range.fallback);
  }
}

// What the rules make of one client text.
void check_text(const std::string& text) {
  // An accepted id must match its lower-case form character by character after trimming and
  // lowering ASCII letters, so only surrounding white space and upper case are tolerated.
  if (Result<Uuid> id = require_uuid(text)) {
    const std::string_view trimmed = trim_white_space(text);
    const std::string lower = format_uuid_lower(*id);
    LIRK_FUZZ_CHECK(trimmed.size() == lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) {
      const char c = trimmed[i] >= 'A' && trimmed[i] <= 'Z' ? trimmed[i] - 'A' + 'a' : trimmed[i];
      LIRK_FUZZ_CHECK(c == lower[i]);
    }
  } else {
    LIRK_FUZZ_CHECK(id.error().message() == kInvalidIdMessage);
  }
  // A present status must be one of kStatusNames, an empty inner value must come only from empty
  // text, and a refusal must quote the text.
  if (auto status = optional_status(text)) {
    if (*status) {
      LIRK_FUZZ_CHECK(std::find(kStatusNames.begin(), kStatusNames.end(), **status) !=
                      kStatusNames.end());
    } else {
      LIRK_FUZZ_CHECK(text.empty());
    }
  } else {
    LIRK_FUZZ_CHECK(status.error().message().starts_with("Unknown status '" + text + "'."));
  }
  // Shared by the search query and the name filter: non-empty valid UTF-8 with nothing to trim in
  // front and at most kMaxQueryChars characters.
  const auto check_cut = [](std::string_view cut) {
    LIRK_FUZZ_CHECK(!cut.empty());
    LIRK_FUZZ_CHECK(is_valid_utf8(cut));
    const std::string_view trimmed = trim_white_space(cut);
    LIRK_FUZZ_CHECK(trimmed.data() == cut.data());  // nothing left to trim in front
    std::size_t chars = 0;
    // decode_utf8_at moves pos past one character per call, so chars ends as the character count
    // rather than the byte count.
    for (std::size_t pos = 0; pos < cut.size(); ++chars) decode_utf8_at(cut, pos);
    LIRK_FUZZ_CHECK(chars <= kMaxQueryChars);
    // Only a cut at the limit may end in white space.
    if (chars < kMaxQueryChars) LIRK_FUZZ_CHECK(trimmed.size() == cut.size());
  };
  if (Result<std::string> query = search_query(text)) {
    check_cut(*query);
  } else {
    // search_query may refuse only text that trims to nothing.
    LIRK_FUZZ_CHECK(trim_white_space(text).empty());
  }
  if (std::optional<std::string> filter = name_filter(text)) {
    check_cut(*filter);
  } else {
    // name_filter may give nothing only for text that trims to nothing.
    LIRK_FUZZ_CHECK(trim_white_space(text).empty());
  }
}

// A record with a field of each kind, as the tools declare theirs.
struct FuzzArgs {
  std::optional<std::string> id;
  std::optional<std::string> search;
  std::optional<std::int64_t> limit;
};
// One field of each kind; the descriptions are empty because only decoding is checked.
constexpr Field<FuzzArgs> kFuzzFields[] = {
    required_text("id", &FuzzArgs::id, ""),
    optional_text("search", &FuzzArgs::search, ""),
    limit("limit", &FuzzArgs::limit, ""),
};

// Successful decodes are not inspected; every failure must start with kDecodeFailurePrefix and be
// an InvalidArgument error.
void check_decode(const std::optional<nlohmann::json>& arguments) {
  Result<FuzzArgs> decoded = decode<FuzzArgs>(arguments, "FuzzArgs", kFuzzFields);
  if (decoded) return;
  LIRK_FUZZ_CHECK(decoded.error().message().starts_with(kDecodeFailurePrefix));
  LIRK_FUZZ_CHECK(decoded.error().kind() == ErrorKind::InvalidArgument);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Client texts always arrive as JSON strings, so they are valid UTF-8.
  check_text(to_valid_utf8(input));
  // Inputs nested deeper than kMaxNesting are skipped before parsing, as the program refuses them.
  if (fuzz::nesting_depth(input) > fuzz::kMaxNesting) return 0;
  // The non-throwing parse marks invalid JSON as discarded instead of throwing.
  const nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
  if (value.is_discarded()) return 0;
  check_limit(value);
  // The whole value is decoded as arguments, so arrays, strings and numbers exercise the "expected
  // struct FuzzArgs" failure.
  const std::optional<nlohmann::json> arguments(value);
  check_decode(arguments);
  if (value.is_object()) {
    // Each member of an object also goes through the limit rule and, when it is a string, the text
    // rules.
    for (const auto& [key, member] : value.items()) {
      check_limit(member);
      if (member.is_string()) check_text(member.get<std::string>());
    }
  }
  return 0;
}
