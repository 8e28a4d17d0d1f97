#pragma once
// A compact JSON writer whose byte form is part of the program's contract: members in the
// order they are written, strings escaped with lower-case \u00xx, floats in shortest
// round-trip form with ".0" kept, exponent form above 1e15 or below 1e-5, and non-finite
// floats as null. Writes straight into a caller-owned buffer; no allocation per value.
//
// A writer can also write JSON that is itself the content of a JSON string being written (a
// tool result carries a result's JSON as its text): every byte is then escaped once more as
// it is written, so the inner document is never held apart from the outer one.

#include <cstdint>
#include <string>
#include <string_view>

namespace lirk_mcp {

class JsonWriter {
 public:
  enum class Nesting { Document, InsideString };

  explicit JsonWriter(std::string& out, Nesting nesting = Nesting::Document)
      : out_(out), inside_string_(nesting == Nesting::InsideString) {}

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
  // Writes an already encoded JSON value as it is (escaped once, inside a string).
  void raw(std::string_view json);
  // Writes a string whose content `append_content` appends to the buffer, already escaped
  // (with append_json_string_content, or a writer inside the string). Document writers only.
  template <typename AppendContent>
  void string_written_by(AppendContent&& append_content) {
    before_value();
    out_.push_back('"');
    append_content(out_);
    out_.push_back('"');
    need_comma_ = true;
  }

  std::string& buffer() { return out_; }

 private:
  void before_value() {
    if (need_comma_) out_.push_back(',');
  }
  void write_string(std::string_view text);
  std::string& out_;
  bool inside_string_;
  bool need_comma_ = false;
};

// Appends `text` as a JSON string literal (quotes included). Invalid UTF-8 is replaced by
// U+FFFD so the output is always valid.
void append_json_string(std::string& out, std::string_view text);

// Appends `text` escaped as the content of a JSON string, without the quotes. Texts written
// piece by piece this way make the same string as their concatenation, as long as no piece
// ends inside a UTF-8 sequence.
void append_json_string_content(std::string& out, std::string_view text);

// Appends a finite double in the contract's form, or null when it is not finite.
void append_json_number(std::string& out, double value);

}  // namespace lirk_mcp
