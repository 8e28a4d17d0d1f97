#include "base/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace lirk_mcp {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The bytes that cannot stand in a JSON string as they are: controls, quote, backslash.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> escaped{};
  for (int c = 0; c < 0x20; ++c) escaped[static_cast<std::size_t>(c)] = true;
  escaped['"'] = true;
  escaped['\\'] = true;
  return escaped;
}();

void append_escaped(std::string& out, std::string_view text) {
  // One growth of the output: a long text (a whole result written into a tool result) is
  // counted first, so that a megabyte of JSON is never copied into a buffer twice its size.
  std::size_t size = text.size() + 2;
  if (text.size() > 4096) {
    for (const char byte : text) size += kEscaped[static_cast<unsigned char>(byte)] ? 5 : 0;
  }
  out.reserve(out.size() + size);
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skip eight bytes at a time while none of them is a control, '"' or '\\'.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
      const std::uint64_t quotes = word ^ (kOnes * '"');
      const std::uint64_t backslashes = word ^ (kOnes * '\\');
      const std::uint64_t special = ((word - kOnes * 0x20) & ~word) |
                                    ((quotes - kOnes) & ~quotes) |
                                    ((backslashes - kOnes) & ~backslashes);
      if ((special & kHighs) != 0) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kEscaped[c]) continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, to_valid_utf8(text));
  }
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Between 1e-4 and 1e15 the decimal exponent is within -4..14, so the fixed form applies
  // without asking for the scientific one first.
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e15)) {
    char fixed[64];
    const auto fixed_end = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed).ptr;
    out.append(fixed, fixed_end);
    if (std::memchr(fixed, '.', static_cast<std::size_t>(fixed_end - fixed)) == nullptr) out += ".0";
    return;
  }
  // The shortest round-trip digits in scientific form tell the decimal exponent.
  char sci[64];
  const auto sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(sci_end - sci)));
  // sci has no terminator: read the exponent from its own digits only.
  int exponent = 0;
  for (const char* digit = e + 1; digit < sci_end; ++digit) {
    if (*digit >= '0' && *digit <= '9') exponent = exponent * 10 + (*digit - '0');
  }
  if (e[1] == '-') exponent = -exponent;
  if (exponent > 15 || exponent < -5) {
    out.append(sci, static_cast<std::size_t>(e - sci));  // mantissa: "1" or "1.5", with its sign
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return;
  }
  char fixed[64];
  const auto fixed_end = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed).ptr;
  out.append(fixed, fixed_end);
  if (std::memchr(fixed, '.', static_cast<std::size_t>(fixed_end - fixed)) == nullptr) out += ".0";
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  need_comma_ = true;
}

void JsonWriter::number(double value) {
  before_value();
  append_json_number(out_, value);
  need_comma_ = true;
}

void JsonWriter::integer(std::int64_t value) {
  before_value();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  need_comma_ = true;
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  need_comma_ = true;
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
  need_comma_ = true;
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
  need_comma_ = true;
}

}  // namespace lirk_mcp
