#include "args/rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace lirk_mcp::args {
namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Text from a client is normally valid UTF-8 already; repair it so that cutting by
// characters can rely on that.
std::string valid_text(std::string_view text) {
  return is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
}

// Truncates toward zero; values outside the signed range become its nearest end.
std::int64_t saturating_truncate(double value) {
  // 2^63 is exactly representable; every double below it and above -2^63 fits once truncated.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return kMaxI64;
  if (value <= -kTwoTo63) return kMinI64;
  return static_cast<std::int64_t>(std::trunc(value));
}

// An optional "+" or "-" and one or more ASCII digits, nothing else, within the signed range.
std::optional<std::int64_t> parse_whole_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate toward the negative end so that the minimum value is reachable.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMinI64 + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMinI64) return std::nullopt;
  return -value;
}

}  // namespace

Result<Uuid> require_uuid(const std::optional<std::string>& id) {
  const std::string_view text = trim_white_space(id ? std::string_view(*id) : std::string_view());
  Result<Uuid> parsed = parse_uuid(text);
  // Only the hyphenated form is a conversation id: braces, URN and bare digits are refused.
  if (!parsed || !equal_ignoring_ascii_case(format_uuid_lower(*parsed), text)) {
    return Error(std::string(kInvalidIdMessage), ErrorKind::InvalidArgument);
  }
  return parsed;
}

std::optional<std::int64_t> lenient_limit(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const std::uint64_t unsigned_value = value.get<std::uint64_t>();
      if (unsigned_value > static_cast<std::uint64_t>(kMaxI64)) return kMaxI64;
      return static_cast<std::int64_t>(unsigned_value);
    }
    case nlohmann::json::value_t::number_float:
      return saturating_truncate(value.get<double>());
    case nlohmann::json::value_t::string:
      return parse_whole_integer(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::int64_t resolve_limit(std::optional<std::int64_t> limit, LimitRange range) {
  if (!limit) return range.fallback;
  return std::min(std::max<std::int64_t>(*limit, 1), range.max);
}

Result<std::optional<std::string>> optional_status(const std::optional<std::string>& status) {
  if (!status || status->empty()) return std::nullopt;
  for (const std::string_view name : kStatusNames) {
    if (*status == name) return std::string(name);
  }
  std::string message = "Unknown status '" + *status + "'. Valid values: ";
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (i > 0) message += ", ";
    message += kStatusNames[i];
  }
  message += ".";
  return Error(std::move(message), ErrorKind::InvalidArgument);
}

Result<std::string> search_query(const std::optional<std::string>& query) {
  const std::string text = valid_text(query ? *query : std::string());
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return Error(std::string(kMissingQueryMessage), ErrorKind::InvalidArgument);
  return std::string(first_chars(trimmed, kMaxQueryChars));
}

std::optional<std::string> name_filter(const std::optional<std::string>& search) {
  if (!search) return std::nullopt;
  const std::string text = valid_text(*search);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(first_chars(trimmed, kMaxQueryChars));
}

}  // namespace lirk_mcp::args
