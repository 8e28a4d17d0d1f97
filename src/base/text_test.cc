/*
 * Tests for the UTF-8 helpers, each a table of named cases: trimming by the White_Space property,
 * validation and repair against the text repair must give, and cutting by scalar values.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace lirk_mcp {
namespace {

TEST(TrimWhiteSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // U+200B has no White_Space property, so it is kept; in the last case the spaces on both sides
  // of the invalid byte are trimmed up to it.
  const Case cases[] = {
      {"ascii", " \t\n\v\f\rabc \r\n", "abc"},
      {"nbsp, ideographic, line separator", "\u00A0\u3000x\u2028\u205F", "x"},
      {"next line and en quad", "\u0085\u2000y\u200A", "y"},
      {"zero width space is not white space", "\u200Bz\u200B", "\u200Bz\u200B"},
      {"inner space kept", "  a b  ", "a b"},
      {"all white", " \u00A0 ", ""},
      {"empty", "", ""},
      {"invalid bytes stop trimming", " \xff ", "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.want);
  }
}

TEST(Utf8Test, ReplacesMaximalInvalidSubparts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"valid", "a€b", "a€b"},
      {"lone continuation", "a\x80z", "a\uFFFDz"},
      {"truncated three-byte", "\xE2\x82z", "\uFFFDz"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"overlong", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "ok\xF0\x9F\x98", "ok\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Validity is read off the table: text is valid exactly when repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.want);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.want);
  }
}

TEST(Utf8Test, CutsByScalarValues) {
  // The Hebrew letters take two bytes each, so three scalar values end at byte five, not three.
  EXPECT_EQ(first_chars("aשלום", 3), "aשל");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  // The emoji is one scalar value of four bytes, so it is returned whole.
  EXPECT_EQ(first_chars("😀x", 1), "😀");
  EXPECT_EQ(first_chars("", 3), "");
}

}  // namespace
}  // namespace lirk_mcp
