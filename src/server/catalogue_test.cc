#include "server/catalogue.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "base/version.h"
#include "server/lirk_server.h"
#include "support/golden.h"

namespace lirk_mcp::server {
namespace {

std::string descriptor_json(const mcp::ToolDescriptor& descriptor) {
  std::string out;
  JsonWriter writer(out);
  mcp::write_json(writer, descriptor);
  return out;
}

// tests/golden/tools.jsonl holds one descriptor per line, in the table's own order (the
// session layer sorts "tools/list"). A tool added to the table, or changed, fails here with the
// line the file needs.
TEST(CatalogueTest, DescribesEveryToolByteForByte) {
  const std::vector<std::string> want = testing::golden_lines("tools.jsonl");
  const ToolRouter router = LirkServer::tool_router();
  for (std::size_t i = 0; i < router.size(); ++i) {
    SCOPED_TRACE(router[i].descriptor.name);
    const std::string got = descriptor_json(router[i].descriptor);
    if (i >= want.size()) {
      ADD_FAILURE() << "tests/golden/tools.jsonl has no line " << i + 1 << " for the tool "
                    << router[i].descriptor.name << "; add this line:\n"
                    << got;
      continue;
    }
    EXPECT_EQ(got, want[i]) << "if the change is meant, line " << i + 1
                            << " of tests/golden/tools.jsonl becomes:\n"
                            << got;
  }
  EXPECT_EQ(want.size(), router.size())
      << "tests/golden/tools.jsonl must hold one line per tool of LirkServer::tool_router()";
}

TEST(CatalogueTest, EverySchemaIsAnObjectSchema) {
  // Schemas are written by hand; this is the check that a generated one would need at start.
  for (const ToolEntry& entry : LirkServer::tool_router()) {
    SCOPED_TRACE(entry.descriptor.name);
    const nlohmann::json& schema = entry.descriptor.input_schema;
    ASSERT_TRUE(schema.is_object());
    EXPECT_EQ(schema.value("type", ""), "object");
    EXPECT_FALSE(schema.contains("title"));
    EXPECT_FALSE(schema.contains("description"));
    EXPECT_NE(entry.handler, nullptr);
  }
}

TEST(CatalogueTest, ServerInfoCarriesNameVersionAndInstructions) {
  const mcp::ServerInfo info = lirk_server_info();
  EXPECT_EQ(info.name, "Lirk");
  EXPECT_EQ(info.version, kVersion);
  // The file holds the one-paragraph text and a line feed.
  EXPECT_EQ(info.instructions + "\n", testing::golden_text("instructions.txt"));
}

}  // namespace
}  // namespace lirk_mcp::server
