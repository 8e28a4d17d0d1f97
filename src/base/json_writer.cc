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

// How many bytes each byte grows by in a JSON string: 1 for the two-character escapes
// ("\"", "\\", "\b", "\t", "\n", "\f", "\r"), 5 for the other controls ("\u00xx"), 0 for all
// bytes that stand as they are.
constexpr std::array<unsigned char, 256> kGrowth = [] {
  std::array<unsigned char, 256> growth{};
  for (int c = 0; c < 0x20; ++c) growth[static_cast<std::size_t>(c)] = 5;
  for (const char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) {
    growth[static_cast<unsigned char>(c)] = 1;
  }
  return growth;
}();

// Whether none of the eight bytes at `at` is a control, '"' or '\\'.
bool plain_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t quotes = word ^ (kOnes * '"');
  const std::uint64_t backslashes = word ^ (kOnes * '\\');
  const std::uint64_t special = ((word - kOnes * 0x20) & ~word) | ((quotes - kOnes) & ~quotes) |
                                ((backslashes - kOnes) & ~backslashes);
  return (special & kHighs) == 0;
}

// The position of the first byte at or after `from` that needs escaping, or the size.
std::size_t next_special(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i + 8 <= text.size() && plain_word(text.data() + i)) i += 8;
  while (i < text.size() && kGrowth[static_cast<unsigned char>(text[i])] == 0) ++i;
  return i;
}

// Writes the quoted, escaped text into the output, sized exactly once: texts can be whole
// results (a tool result carries a result's JSON as a string), so no growth-and-copy steps.
void append_escaped(std::string& out, std::string_view text) {
  const std::size_t first = next_special(text, 0);
  if (first == text.size()) {  // nothing to escape: most names and values
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  std::size_t growth = 0;
  for (std::size_t i = first; i < text.size(); i = next_special(text, i + 1)) {
    growth += kGrowth[static_cast<unsigned char>(text[i])];
  }
  const std::size_t start = out.size();
  out.resize(start + text.size() + growth + 2);
  char* p = out.data() + start;
  *p++ = '"';
  std::size_t run = 0;
  for (std::size_t i = first; i < text.size(); i = next_special(text, i + 1)) {
    std::memcpy(p, text.data() + run, i - run);
    p += i - run;
    run = i + 1;
    const auto c = static_cast<unsigned char>(text[i]);
    *p++ = '\\';
    switch (c) {
      case '"':
        *p++ = '"';
        break;
      case '\\':
        *p++ = '\\';
        break;
      case '\b':
        *p++ = 'b';
        break;
      case '\t':
        *p++ = 't';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\f':
        *p++ = 'f';
        break;
      case '\r':
        *p++ = 'r';
        break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
    }
  }
  std::memcpy(p, text.data() + run, text.size() - run);
  p += text.size() - run;
  *p = '"';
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
    const auto fixed_end =
        std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed).ptr;
    out.append(fixed, fixed_end);
    if (std::memchr(fixed, '.', static_cast<std::size_t>(fixed_end - fixed)) == nullptr)
      out += ".0";
    return;
  }
  // The shortest round-trip digits in scientific form tell the decimal exponent.
  char sci[64];
  const auto sci_end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* e =
      static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(sci_end - sci)));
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
  const auto fixed_end =
      std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed).ptr;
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
