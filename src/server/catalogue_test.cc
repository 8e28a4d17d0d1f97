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
  const ToolCatalogue catalogue = LirkServer::tool_catalogue();
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    SCOPED_TRACE(catalogue[i].descriptor.name);
    const std::string got = descriptor_json(catalogue[i].descriptor);
    if (i >= want.size()) {
      ADD_FAILURE() << "tests/golden/tools.jsonl has no line " << i + 1 << " for the tool "
                    << catalogue[i].descriptor.name << "; add this line:\n"
                    << got;
      continue;
    }
    EXPECT_EQ(got, want[i]) << "if the change is meant, line " << i + 1
                            << " of tests/golden/tools.jsonl becomes:\n"
                            << got;
  }
  EXPECT_EQ(want.size(), catalogue.size())
      << "tests/golden/tools.jsonl must hold one line per tool of LirkServer::tool_catalogue()";
}

TEST(CatalogueTest, EverySchemaIsAnObjectSchema) {
  // Each schema follows from its tool's field list (args/fields.h): whatever the fields, it
  // must stay an object schema without the members a client would show as its own.
  for (const ToolEntry& entry : LirkServer::tool_catalogue()) {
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
