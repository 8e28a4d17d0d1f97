// Searches and filters whose text could make the store do more, or match more, than it
// says: a people filter holding a NUL, and a search that repeats its words.

#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/fixture_db.h"
#include "fixture/temp_dir.h"

namespace lirk_mcp::e2e {
namespace {

using testing::FixtureDb;
using testing::TempDir;
using testing::test_uuid;
using testing::uuid_blob;

TEST(SearchBoundTest, ANulInThePeopleFilterMatchesOnlyNamesHoldingOne) {
  TempDir dir;
  const fs::path path = dir / "Lirk.sqlite";
  {
    FixtureDb db(path);
    fill_library(db, "nul", {.conversations = 2, .segments = 1});
    db.exec("UPDATE person SET name = 'nul' || char(0) || 'person 2' WHERE id = " +
            uuid_blob(test_uuid(502)));
  }
  Client client({"--db-path", path.string()});
  ASSERT_TRUE(client.initialize());
  struct Case {
    std::string filter;
    std::string want;
  };
  const std::string nul_person =
      R"([{"id":")" + test_uuid(502) + R"(","name":"nul\u0000person 2",)";
  const Case cases[] = {
      {std::string("\0", 1), nul_person},
      {std::string("L\0P", 3), nul_person},
      {std::string("n\0", 2), "[]"},
      {std::string("person\0", 7), "[]"},
      {"person", R"([{"id":")" + test_uuid(501) + R"(","name":"nul person 1",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.filter));
    const ToolOutcome got = client.call("list_people", {{"search", c.filter}});
    EXPECT_FALSE(got.is_error) << got.text;
    EXPECT_TRUE(got.text.starts_with(c.want)) << got.text;
    if (c.want != "[]") {
      EXPECT_EQ(got.text.find(R"(},{)"), std::string::npos) << "more than one person";
    }
  }
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

}  // namespace
}  // namespace lirk_mcp::e2e
