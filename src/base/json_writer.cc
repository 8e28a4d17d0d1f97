#include "base/json_writer.h"

#include <algorithm>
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
// bytes that stand as they are. Escaped twice (a string inside a string), each of those
// escapes has its backslash (and its quote) escaped again: 3, 2 and 6.
constexpr std::array<unsigned char, 256> growth_table(int depth) {
  std::array<unsigned char, 256> growth{};
  for (int c = 0; c < 0x20; ++c) growth[static_cast<std::size_t>(c)] = depth == 1 ? 5 : 6;
  for (const char c : {'\b', '\t', '\n', '\f', '\r'}) {
    growth[static_cast<unsigned char>(c)] = depth == 1 ? 1 : 2;
  }
  for (const char c : {'"', '\\'}) growth[static_cast<unsigned char>(c)] = depth == 1 ? 1 : 3;
  return growth;
}
constexpr std::array<unsigned char, 256> kGrowth = growth_table(1);
constexpr std::array<unsigned char, 256> kGrowthTwice = growth_table(2);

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

// Writes the escape of one special byte: `\n`, `\"`, `\u001f`; escaped twice, `\\n`,
// `\\\"`, `\\u001f`.
template <int Depth>
char* write_escape(char* p, unsigned char c) {
  *p++ = '\\';
  if constexpr (Depth == 2) {
    *p++ = '\\';
    if (c == '"' || c == '\\') *p++ = '\\';
  }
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
  return p;
}

// Writes the escaped text into the output, sized exactly once: texts can be whole results,
// so no growth-and-copy steps. `Depth` 2 escapes the escaped form once more, for a string
// written inside a string (a tool result carries a result's JSON as its text). `Quoted`
// adds the string's quotes, themselves escaped at depth 2.
template <int Depth, bool Quoted>
void append_escaped(std::string& out, std::string_view text) {
  constexpr std::string_view kQuote = Depth == 1 ? "\"" : "\\\"";
  const std::array<unsigned char, 256>& growth_of = Depth == 1 ? kGrowth : kGrowthTwice;
  const std::size_t first = next_special(text, 0);
  std::size_t growth = 0;
  for (std::size_t i = first; i < text.size(); i = next_special(text, i + 1)) {
    growth += growth_of[static_cast<unsigned char>(text[i])];
  }
  const std::size_t start = out.size();
  out.resize(start + text.size() + growth + (Quoted ? 2 * kQuote.size() : 0));
  char* p = out.data() + start;
  if constexpr (Quoted) p = std::copy(kQuote.begin(), kQuote.end(), p);
  std::size_t run = 0;
  for (std::size_t i = first; i < text.size(); i = next_special(text, i + 1)) {
    std::memcpy(p, text.data() + run, i - run);
    p += i - run;
    run = i + 1;
    p = write_escape<Depth>(p, static_cast<unsigned char>(text[i]));
  }
  std::memcpy(p, text.data() + run, text.size() - run);
  p += text.size() - run;
  if constexpr (Quoted) std::copy(kQuote.begin(), kQuote.end(), p);
}

// Replaces invalid UTF-8 by U+FFFD first, so the output is always valid.
template <int Depth, bool Quoted>
void append_valid_escaped(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    append_escaped<Depth, Quoted>(out, text);
  } else {
    append_escaped<Depth, Quoted>(out, to_valid_utf8(text));
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  append_valid_escaped<1, true>(out, text);
}

void append_json_string_content(std::string& out, std::string_view text) {
  append_valid_escaped<1, false>(out, text);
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
  write_string(name);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_string(text);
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
  if (inside_string_) {
    append_json_string_content(out_, json);
  } else {
    out_.append(json);
  }
  need_comma_ = true;
}

void JsonWriter::write_string(std::string_view text) {
  if (inside_string_) {
    append_valid_escaped<2, true>(out_, text);
  } else {
    append_valid_escaped<1, true>(out_, text);
  }
}

}  // namespace lirk_mcp
