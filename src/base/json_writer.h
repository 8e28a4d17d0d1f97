#pragma once
// A compact JSON writer whose byte form is part of the program's contract: members in the
// order they are written, strings escaped with lower-case \u00xx, floats in shortest
// round-trip form with ".0" kept, exponent form above 1e15 or below 1e-5, and non-finite
// floats as null. Writes straight into a caller-owned buffer; no allocation per value.

#include <cstdint>
#include <string>
#include <string_view>

namespace lirk_mcp {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes the member name; the next call writes its value.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(double value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void boolean(bool value);
  void null();
  // Writes an already encoded JSON value as it is.
  void raw(std::string_view json);

  std::string& buffer() { return out_; }

 private:
  void before_value() {
    if (need_comma_) out_.push_back(',');
  }
  std::string& out_;
  bool need_comma_ = false;
};

// Appends `text` as a JSON string literal (quotes included). Invalid UTF-8 is replaced by
// U+FFFD so the output is always valid.
void append_json_string(std::string& out, std::string_view text);

// Appends a finite double in the contract's form, or null when it is not finite.
void append_json_number(std::string& out, double value);

}  // namespace lirk_mcp
