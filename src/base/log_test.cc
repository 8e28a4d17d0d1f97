/*
 * Checks escape_controls case by case: ordinary, non-ASCII and invalid bytes pass unchanged, while
 * each control or separator becomes an escape, so a quoted line break cannot start a forged event.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <string>

namespace lirk_mcp::log {
namespace {

TEST(EscapeControlsTest, KeepsEachEventOnOneLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // A C2 lead byte followed by something outside 80 to 9F, and a separator cut short at the end,
  // are not controls and stay as bytes.
  const Case cases[] = {
      {"ordinary text is unchanged", "could not open /Users/ana/Lirk.sqlite: busy",
       "could not open /Users/ana/Lirk.sqlite: busy"},
      {"non-ASCII text and backslashes are unchanged",
       "caf\xC3\xA9 \xD7\xA9\xD7\x9C \\n \xE2\x80\xA6",
       "caf\xC3\xA9 \xD7\xA9\xD7\x9C \\n \xE2\x80\xA6"},
      {"invalid UTF-8 is kept for the caller to judge", "a\xFF\xC2", "a\xFF\xC2"},
      {"line breaks and tab", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"a forged line", "x.sqlite\n2025-01-01T00:00:00Z ERROR lirk_mcp: forged",
       "x.sqlite\\n2025-01-01T00:00:00Z ERROR lirk_mcp: forged"},
      {"other C0 controls and DEL", std::string("\x00\x1b[31m\x7f", 7),
       "\\u0000\\u001b[31m\\u007f"},
      {"C1 controls", "a\xC2\x85z\xC2\x9B", "a\\u0085z\\u009b"},
      {"a C2 lead byte that is not C1 stays", "\xC2\xA0", "\xC2\xA0"},
      {"line and paragraph separators", "a\xE2\x80\xA8z\xE2\x80\xA9", "a\\u2028z\\u2029"},
      {"a cut-off separator at the end stays", "a\xE2\x80", "a\xE2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_controls(c.text), c.want);
  }
}

}  // namespace
}  // namespace lirk_mcp::log
