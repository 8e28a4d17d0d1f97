/*
 * Tests pin the byte form of the JSON output: number forms and their round trip, string escaping,
 * separators, and writing a document inside a string. The nesting test sends one sequence of calls
 * through three paths. The first writes a document and escapes it afterwards, the second writes
 * straight into an InsideString writer, and the third goes through string_written_by. The first
 * two must match byte for byte, and the third must parse back to the document. The last test
 * expects write_json_value to order keys by byte, so "B" comes before "a".
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "base/json_value.h"

namespace lirk_mcp {
namespace {

std::string number_text(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

TEST(JsonNumberTest, WritesTheContractForms) {
  struct Case {
    double value;
    const char* want;
  };
  // 1e15 and 1e-5 sit on the limits and stay in fixed form; only values beyond them switch to
  // exponent form, which shows "+" for positive exponents.
  const Case cases[] = {
      {90.0, "90.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1e-5, "0.00001"},
      {1.25e-6, "1.25e-6"},
      {-2.5e20, "-2.5e+20"},
      {3.0, "3.0"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(number_text(c.value), c.want);
  }
}

TEST(JsonNumberTest, ReadsTheExponentOnlyFromItsOwnDigits) {
  // A longer number written first leaves its digits behind in the conversion buffer.
  std::string out;
  append_json_number(out, 12.0);
  out.push_back(',');
  append_json_number(out, 90.0);
  EXPECT_EQ(out, "12.0,90.0");
}

// A fixed seed keeps the run repeatable; reinterpreting random bits reaches subnormals and extreme
// exponents, and non-finite values are skipped because they are written as null.
TEST(JsonNumberTest, RoundTripsRandomDoubles) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = number_text(value);
    // Exact equality: the shortest form must still read back as the very same double.
    EXPECT_EQ(nlohmann::json::parse(text).get<double>(), value) << text;
  }
}

TEST(JsonStringTest, EscapesOnlyWhatJsonRequires) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "abc", "\"abc\""},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls lower-case hex", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"slash kept", "a/b", "\"a/b\""},
      {"non-ASCII as UTF-8", "שלום…", "\"שלום…\""},
      {"invalid UTF-8 replaced",
       "a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"delete kept", "\x7f", "\"\x7f\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriterTest, SeparatesMembersAndElements) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(-1);
  w.boolean(true);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b");
  w.string("x");
  w.key("c");
  w.unsigned_integer(18446744073709551615ull);
  w.end_object();
  // A comma goes before every element or member but the first in its container, never after a key;
  // empty containers stay empty and the largest uint64 is written in full.
  EXPECT_EQ(out, R"({"a":[-1,true,null,{},[]],"b":"x","c":18446744073709551615})");
}

// A document written inside a string must be exactly the document written on its own and then
// escaped as a string: that is how a tool result carries a result's JSON as its text.
TEST(JsonWriterTest, WritesInsideAStringWhatEscapingTheDocumentWouldGive) {
  // These reach NUL, invalid and cut-off UTF-8, and text that already looks escaped; each is used
  // as a key too.
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "controls \b\t\n\f\r \x01\x1f end",
      "שלום 😀 é",
      "bad \xff\xfe utf-8 \xe2\x82",
      "\\\"\\u0041 already escaped-looking",
      std::string("nul \0 inside", 12),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto write = [&text](JsonWriter& w) {
      w.begin_object();
      w.key(text);
      w.string(text);
      w.key("n");
      w.begin_array();
      w.number(90.0);
      w.number(1.5e-7);
      w.integer(-3);
      w.boolean(false);
      w.null();
      w.raw(R"({"r":"\n"})");
      w.end_array();
      w.end_object();
    };
    std::string document;
    JsonWriter outer(document);
    write(outer);
    std::string escaped;
    append_json_string_content(escaped, document);

    std::string inside;
    JsonWriter inner(inside, JsonWriter::Nesting::InsideString);
    write(inner);
    EXPECT_EQ(inside, escaped);

    // Written into a document's string, it reads back as the document.
    std::string wrapped;
    JsonWriter wrapper(wrapped);
    wrapper.string_written_by([&](std::string& out) {
      JsonWriter nested(out, JsonWriter::Nesting::InsideString);
      write(nested);
    });
    // The wrapper adds only the quotes and the nested writer escapes once, so parsing undoes
    // exactly one level.
    EXPECT_EQ(nlohmann::json::parse(wrapped).get<std::string>(), document);
  }
}

TEST(JsonStringTest, WritesContentPieceByPieceAsAWhole) {
  // No piece ends inside a UTF-8 sequence, as piecewise writing requires, and the empty piece adds
  // nothing.
  const std::string pieces[] = {"a\"b", "\n", "", "שלום", "\x01", "\\"};
  std::string whole_text;
  std::string by_pieces;
  for (const std::string& piece : pieces) {
    whole_text += piece;
    append_json_string_content(by_pieces, piece);
  }
  std::string whole;
  append_json_string(whole, whole_text);
  EXPECT_EQ('"' + by_pieces + '"', whole);
}

TEST(JsonValueTest, WritesGenericObjectsWithSortedKeys) {
  const auto value = nlohmann::json::parse(R"({"z":1,"a":{"y":[1.0,2.5,"s"],"b":null},"B":false})");
  std::string out;
  JsonWriter w(out);
  write_json_value(w, value);
  EXPECT_EQ(out, R"({"B":false,"a":{"b":null,"y":[1.0,2.5,"s"]},"z":1})");
}

}  // namespace
}  // namespace lirk_mcp
