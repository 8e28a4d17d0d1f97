#include "server/catalogue.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "base/text.h"
#include "base/version.h"
#include "server/lirk_server.h"

namespace lirk_mcp::server {
namespace {

std::string descriptor_json(const mcp::ToolDescriptor& descriptor) {
  std::string out;
  JsonWriter writer(out);
  mcp::write_json(writer, descriptor);
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) decode_utf8_at(text, pos);
  return count;
}

TEST(CatalogueTest, DescribesTheSixToolsByteForByte) {
  struct Case {
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {"list_conversations",
       R"({"name":"list_conversations","description":"List the user's captured conversat)"
       R"(ions, most recent first. Returns id, title, date, duration, processing status,)"
       R"( and detected language for each. Use the id with get_conversation or get_summa)"
       R"(ry.","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema",")"
       R"(properties":{"limit":{"default":null,"description":"Maximum number of conversa)"
       R"(tions to return (1)"
       "\u2013"
       R"(200, default 50).","format":"int64","type":["integer","null"]},"status":{"defa)"
       R"(ult":null,"description":"Optional status filter, e.g. complete, transcribed, s)"
       R"(ummarizing, failed.","type":["string","null"]}},"type":"object"},"annotations")"
       R"(:{"title":"List conversations","readOnlyHint":true,"idempotentHint":true}})"},
      {"search_transcripts",
       R"({"name":"search_transcripts","description":"Full-text search across the user's)"
       R"( transcripts and summaries. Returns matching conversations with a highlighted )"
       R"(snippet, most relevant first.","inputSchema":{"$schema":"https://json-schema.o)"
       R"(rg/draft/2020-12/schema","properties":{"limit":{"default":null,"description":")"
       R"(Maximum number of results to return (1)"
       "\u2013"
       R"(100, default 20).","format":"int64","type":["integer","null"]},"query":{"descr)"
       R"(iption":"The text to search for.","type":"string"}},"required":["query"],"type)"
       R"(":"object"},"annotations":{"title":"Search transcripts","readOnlyHint":true,"i)"
       R"(dempotentHint":true}})"},
      {"get_conversation",
       R"({"name":"get_conversation","description":"Get one conversation in full: metada)"
       R"(ta, summary, calendar context, speakers, and the transcript segments (each wit)"
       R"(h its speaker and timestamps).","inputSchema":{"$schema":"https://json-schema.)"
       R"(org/draft/2020-12/schema","properties":{"id":{"description":"The conversation )"
       R"(id (UUID) from list_conversations or search_transcripts.","type":"string"}},"r)"
       R"(equired":["id"],"type":"object"},"annotations":{"title":"Get conversation","re)"
       R"(adOnlyHint":true,"idempotentHint":true}})"},
      {"get_summary",
       R"({"name":"get_summary","description":"Get the generated summary for one convers)"
       R"(ation, if it has one.","inputSchema":{"$schema":"https://json-schema.org/draft)"
       R"(/2020-12/schema","properties":{"id":{"description":"The conversation id (UUID))"
       R"(.","type":"string"}},"required":["id"],"type":"object"},"annotations":{"title")"
       R"(:"Get summary","readOnlyHint":true,"idempotentHint":true}})"},
      {"summarize_conversation",
       R"({"name":"summarize_conversation","description":"Summarize one conversation loc)"
       R"(ally, without the cloud. Returns the conversation plus Lirk's summarization gu)"
       R"(idelines: read them and WRITE the summary yourself, as Markdown, in the transc)"
       R"(ript's language. Use this when a conversation has no summary yet (or to redo o)"
       R"(ne); nothing is sent to a server.","inputSchema":{"$schema":"https://json-sche)"
       R"(ma.org/draft/2020-12/schema","properties":{"id":{"description":"The conversati)"
       R"(on id (UUID) from list_conversations or search_transcripts.","type":"string"}})"
       R"(,"required":["id"],"type":"object"},"annotations":{"title":"Summarize conversa)"
       R"(tion","readOnlyHint":true,"idempotentHint":true}})"},
      {"list_people",
       R"({"name":"list_people","description":"List the people across the user's convers)"
       R"(ations, with their emails and how many conversations they took part in.","inpu)"
       R"(tSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","properties)"
       R"(":{"limit":{"default":null,"description":"Maximum number of people to return ()"
       R"(1)"
       "\u2013"
       R"(500, default 100).","format":"int64","type":["integer","null"]},"search":{"def)"
       R"(ault":null,"description":"Optional case-insensitive name filter.","type":["str)"
       R"(ing","null"]}},"type":"object"},"annotations":{"title":"List people","readOnly)"
       R"(Hint":true,"idempotentHint":true}})"},
  };
  const ToolRouter router = LirkServer::tool_router();
  ASSERT_EQ(router.size(), std::size(cases));
  for (std::size_t i = 0; i < router.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Registered in the catalogue's own order; the session layer sorts "tools/list".
    EXPECT_EQ(router[i].descriptor.name, cases[i].name);
    EXPECT_EQ(descriptor_json(router[i].descriptor), cases[i].want);
  }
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
  EXPECT_EQ(char_count(info.instructions), 654u);
  EXPECT_EQ(info.instructions.find('\n'), std::string::npos);
  EXPECT_TRUE(info.instructions.starts_with("Read-only access to the user's Lirk data"));
  EXPECT_TRUE(
      info.instructions.ends_with("only the specific results requested are shared with "
                                  "the model."));
}

}  // namespace
}  // namespace lirk_mcp::server
