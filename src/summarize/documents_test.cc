/*
 * Checks that each embedded document matches its source file under LIRK_DOCUMENTS_DIR byte for
 * byte. It also checks the form strip_frontmatter and compose rely on: the exact front-matter
 * block with the body after it, valid UTF-8, no carriage returns, a final ".\n", and certain texts
 * appearing in a set order.
 */
#include "summarize/documents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/text.h"
#include "summarize/brief.h"

namespace lirk_mcp::summarize {
namespace {

std::string read_source_document(const std::string& name) {
  // Binary mode keeps line endings untranslated, so a stray CR in the file would show up as a
  // mismatch.
  std::ifstream file(std::string(LIRK_DOCUMENTS_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct Document {
  const char* file;
  std::string_view embedded;
  std::string front_matter;
  std::vector<std::string> in_order;  // texts the body carries, in this order
};

std::vector<Document> documents() {
  return {
      {"guidelines.md",
       guidelines_document(),
       "---\nversion: v9\nmodel: gemini-2.5-flash\ntemperature: 0\ndefault: true\n---\n",
       {"You are the summarizer for Lirk.",
        "\n\nContext beyond the transcript (use with care):\n- ",
        "\n\nGrounding (most important):\n- ", "\"דובר 1\"", "**אני**",
        "\n\nMatch the summary to the conversation:\n- "}},
      {"default_template.md",
       default_template_document(),
       "---\nid: default\nname: Standard\norder: 0\ndescription: \"Lirk's standard summary: a "
       "short overview, the key points, decisions, and action items, in the conversation's own "
       "language.\"\n---\n",
       {"\"תקציר\"",
        "- **אני**: ", "\n\nBe strict about decisions vs. action items vs. suggestions:\n- "}},
  };
}

TEST(DocumentsTest, EmbeddedBytesMatchTheSourceFiles) {
  for (const Document& document : documents()) {
    SCOPED_TRACE(document.file);
    EXPECT_EQ(document.embedded, read_source_document(document.file));
  }
}

TEST(DocumentsTest, FrontMatterAndBodyForm) {
  for (const Document& document : documents()) {
    SCOPED_TRACE(document.file);
    const std::string_view text = document.embedded;
    EXPECT_TRUE(text.starts_with(document.front_matter));
    EXPECT_EQ(strip_frontmatter(text), text.substr(document.front_matter.size()));
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(text.ends_with(".\n"));  // the body ends with one line feed
    // Each text is searched from just past the previous match, so their order is checked too;
    // after a miss, at stays put so the remaining texts are still searched.
    std::size_t at = 0;
    for (const std::string& part : document.in_order) {
      const std::size_t found = text.find(part, at);
      EXPECT_NE(found, std::string_view::npos) << part;
      if (found != std::string_view::npos) at = found + part.size();
    }
  }
}

}  // namespace
}  // namespace lirk_mcp::summarize
