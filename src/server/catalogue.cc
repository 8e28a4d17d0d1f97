#include "server/catalogue.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "base/version.h"

namespace lirk_mcp::server {
namespace {

using nlohmann::json;

constexpr const char* kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// A text the client must send; the handler still checks it.
json required_text(const char* description) {
  json property = json::object();
  property["type"] = "string";
  property["description"] = description;
  return property;
}

json optional_text(const char* description) {
  json property = json::object();
  property["type"] = json::array({"string", "null"});
  property["default"] = nullptr;
  property["description"] = description;
  return property;
}

// A limit: any JSON value is accepted, the schema tells clients to send an integer.
json lenient_integer(const char* description) {
  json property = json::object();
  property["type"] = json::array({"integer", "null"});
  property["format"] = "int64";
  property["default"] = nullptr;
  property["description"] = description;
  return property;
}

// The root of an input schema. nlohmann keeps object members sorted by key, which is the
// order clients receive them in.
json input_schema(std::initializer_list<std::pair<const char*, json>> properties,
                  std::initializer_list<const char*> required) {
  json schema = json::object();
  schema["$schema"] = kSchemaDialect;
  schema["type"] = "object";
  json& members = schema["properties"] = json::object();
  for (const auto& [name, property] : properties) members[name] = property;
  if (required.size() > 0) {
    json& names = schema["required"] = json::array();
    for (const char* name : required) names.push_back(name);
  }
  return schema;
}

mcp::ToolDescriptor tool(const char* name, const char* title, const char* description,
                         json schema) {
  mcp::ToolDescriptor descriptor;
  descriptor.name = name;
  descriptor.description = description;
  descriptor.input_schema = std::move(schema);
  descriptor.annotations.title = title;
  descriptor.annotations.read_only_hint = true;
  descriptor.annotations.idempotent_hint = true;
  return descriptor;
}

constexpr const char* kIdFromListings =
    "The conversation id (UUID) from list_conversations or search_transcripts.";

}  // namespace

mcp::ServerInfo lirk_server_info() {
  return {std::string(kServerName), std::string(kVersion), std::string(kInstructions)};
}

mcp::ToolDescriptor list_conversations_tool_attr() {
  return tool(
      "list_conversations", "List conversations",
      "List the user's captured conversations, most recent first. Returns id, title, "
      "date, duration, processing status, and detected language for each. Use the id "
      "with get_conversation or get_summary.",
      input_schema({{"limit", lenient_integer(
                                  "Maximum number of conversations to return (1\u2013200, default "
                                  "50).")},
                    {"status", optional_text("Optional status filter, e.g. complete, transcribed, "
                                             "summarizing, failed.")}},
                   {}));
}

mcp::ToolDescriptor search_transcripts_tool_attr() {
  return tool("search_transcripts", "Search transcripts",
              "Full-text search across the user's transcripts and summaries. Returns matching "
              "conversations with a highlighted snippet, most relevant first.",
              input_schema(
                  {{"query", required_text("The text to search for.")},
                   {"limit", lenient_integer(
                                 "Maximum number of results to return (1\u2013100, default 20).")}},
                  {"query"}));
}

mcp::ToolDescriptor get_conversation_tool_attr() {
  return tool("get_conversation", "Get conversation",
              "Get one conversation in full: metadata, summary, calendar context, speakers, and "
              "the transcript segments (each with its speaker and timestamps).",
              input_schema({{"id", required_text(kIdFromListings)}}, {"id"}));
}

mcp::ToolDescriptor get_summary_tool_attr() {
  return tool("get_summary", "Get summary",
              "Get the generated summary for one conversation, if it has one.",
              input_schema({{"id", required_text("The conversation id (UUID).")}}, {"id"}));
}

mcp::ToolDescriptor summarize_conversation_tool_attr() {
  return tool("summarize_conversation", "Summarize conversation",
              "Summarize one conversation locally, without the cloud. Returns the conversation "
              "plus Lirk's summarization guidelines: read them and WRITE the summary yourself, "
              "as Markdown, in the transcript's language. Use this when a conversation has no "
              "summary yet (or to redo one); nothing is sent to a server.",
              input_schema({{"id", required_text(kIdFromListings)}}, {"id"}));
}

mcp::ToolDescriptor list_people_tool_attr() {
  return tool("list_people", "List people",
              "List the people across the user's conversations, with their emails and how many "
              "conversations they took part in.",
              input_schema(
                  {{"search", optional_text("Optional case-insensitive name filter.")},
                   {"limit", lenient_integer(
                                 "Maximum number of people to return (1\u2013500, default 100).")}},
                  {}));
}

}  // namespace lirk_mcp::server
