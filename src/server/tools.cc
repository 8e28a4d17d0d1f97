/*
 * Implements the six tool handlers and the router that pairs each catalogue entry with one of
 * them. A routed call goes through a bind instantiation, which decodes the JSON arguments into the
 * tool's Args record and then calls the handler. The handler checks its argument rules, reads once
 * through LirkServer::read_path, and turns the value into a result. read_path yields either the
 * value or a ready CallToolResult refusal, which the handler returns as it is. Text is produced
 * lazily: json_result and summarize_conversation give CallToolResult::written a closure that fills
 * the reply's text when it is written.
 */
#include "server/tools.h"

#include <memory>
#include <string>
#include <utility>

#include "args/rules.h"
#include "base/json_writer.h"
#include "dto/records.h"
#include "server/catalogue.h"
#include "summarize/brief.h"

namespace lirk_mcp::server {
namespace {

using mcp::CallToolResult;

// Decodes the arguments and runs the handler. Arguments that do not decode are the caller's
// mistake in the tool's own terms: the model sees a failed result it can correct.
template <typename Args, CallToolResult (*Handle)(LirkServer&, const Args&)>
CallToolResult bind(LirkServer& server, const std::optional<nlohmann::json>& arguments) {
  // An argument of the wrong type fails here. The end-to-end test shows the text for an integer
  // id: "failed to deserialize parameters: invalid type: integer `5`, expected a string".
  Result<Args> decoded = args::decode_args<Args>(arguments);
  if (!decoded) return CallToolResult::failure(decoded.error().message());
  return Handle(server, *decoded);
}

// The record's JSON as the result's text, written when the reply is, straight into it. The
// JSON writer cannot fail, so encoding has no failure path of its own.
template <typename Record>
CallToolResult json_result(Record record) {
  // The record is moved into a shared pointer to const, so the closure can be copied and still
  // owns the record after the handler returns.
  return CallToolResult::written(
      [record = std::make_shared<const Record>(std::move(record))](std::string& out) {
        JsonWriter writer(out, JsonWriter::Nesting::InsideString);
        dto::write_json(writer, *record);
      });
}

}  // namespace

// Each entry pairs a tool's catalogue attributes with a bind instantiation whose handler is fixed
// at compile time by its template arguments.
ToolRouter LirkServer::tool_router() {
  ToolRouter router;
  router.push_back({list_conversations_tool_attr(),
                    &bind<args::ListConversationsArgs, &server::list_conversations>});
  router.push_back({search_transcripts_tool_attr(),
                    &bind<args::SearchTranscriptsArgs, &server::search_transcripts>});
  router.push_back(
      {get_conversation_tool_attr(), &bind<args::GetConversationArgs, &server::get_conversation>});
  router.push_back({get_summary_tool_attr(), &bind<args::GetSummaryArgs, &server::get_summary>});
  router.push_back({summarize_conversation_tool_attr(),
                    &bind<args::SummarizeConversationArgs, &server::summarize_conversation>});
  router.push_back({list_people_tool_attr(), &bind<args::ListPeopleArgs, &server::list_people>});
  return router;
}

CallToolResult list_conversations(LirkServer& server, const args::ListConversationsArgs& input) {
  Result<std::optional<std::string>> status = args::optional_status(input.status);
  // An invalid status fails the call before read_path is reached.
  if (!status) return CallToolResult::failure(status.error().message());
  // An absent limit takes this tool's default.
  const std::int64_t limit = args::resolve_limit(input.limit, args::kListConversationsLimit);
  // The view points into `status`, which lives until the function returns, so it stays valid for
  // the whole read below.
  const std::optional<std::string_view> filter =
      *status ? std::optional<std::string_view>(**status) : std::nullopt;

  auto conversations = server.read_path<std::vector<dto::ConversationSummary>>(
      "list_conversations",
      [&](store::ReadStore& store) { return store.list_conversations(limit, filter); });
  // read_path has already built the failure result; it is passed back unchanged.
  if (auto* refusal = std::get_if<CallToolResult>(&conversations)) return std::move(*refusal);
  return json_result(std::move(std::get<0>(conversations)));
}

CallToolResult search_transcripts(LirkServer& server, const args::SearchTranscriptsArgs& input) {
  Result<std::string> query = args::search_query(input.query);
  if (!query) return CallToolResult::failure(query.error().message());
  const std::int64_t limit = args::resolve_limit(input.limit, args::kSearchTranscriptsLimit);

  auto hits = server.read_path<std::vector<dto::SearchHit>>(
      "search_transcripts",
      [&](store::ReadStore& store) { return store.search_transcripts(*query, limit); });
  if (auto* refusal = std::get_if<CallToolResult>(&hits)) return std::move(*refusal);
  return json_result(std::move(std::get<0>(hits)));
}

CallToolResult get_conversation(LirkServer& server, const args::GetConversationArgs& input) {
  Result<Uuid> id = args::require_uuid(input.id);
  if (!id) return CallToolResult::failure(id.error().message());

  auto detail = server.read_path<std::optional<dto::ConversationDetail>>(
      "get_conversation", [&](store::ReadStore& store) { return store.get_conversation(*id); });
  if (auto* refusal = std::get_if<CallToolResult>(&detail)) return std::move(*refusal);
  std::optional<dto::ConversationDetail>& found = std::get<0>(detail);
  // An unknown id is a successful result with a plain sentence, not an error, so the model reads
  // it as an answer.
  if (!found) return CallToolResult::success(std::string(kNoConversation));
  return json_result(std::move(*found));
}

CallToolResult get_summary(LirkServer& server, const args::GetSummaryArgs& input) {
  Result<Uuid> id = args::require_uuid(input.id);
  if (!id) return CallToolResult::failure(id.error().message());

  auto summary = server.read_path<std::optional<dto::Summary>>(
      "get_summary", [&](store::ReadStore& store) { return store.get_summary(*id); });
  if (auto* refusal = std::get_if<CallToolResult>(&summary)) return std::move(*refusal);
  std::optional<dto::Summary>& found = std::get<0>(summary);
  // A conversation without a summary gets the same treatment: a success carrying kNoSummary.
  if (!found) return CallToolResult::success(std::string(kNoSummary));
  return json_result(std::move(*found));
}

CallToolResult summarize_conversation(LirkServer& server,
                                      const args::SummarizeConversationArgs& input) {
  Result<Uuid> id = args::require_uuid(input.id);
  if (!id) return CallToolResult::failure(id.error().message());

  auto context = server.read_path<std::optional<summarize::SummaryContext>>(
      "summarize_conversation",
      [&](store::ReadStore& store) { return store.summarization_context(*id); });
  if (auto* refusal = std::get_if<CallToolResult>(&context)) return std::move(*refusal);
  std::optional<summarize::SummaryContext>& found = std::get<0>(context);
  if (!found) return CallToolResult::success(std::string(kNoConversation));
  // Composing a long brief runs when the reply is written, with the store lock released.
  return CallToolResult::written(
      [found = std::make_shared<const summarize::SummaryContext>(std::move(*found))](
          std::string& out) { summarize::append_brief_as_json_content(out, *found); });
}

CallToolResult list_people(LirkServer& server, const args::ListPeopleArgs& input) {
  // name_filter cannot fail, so unlike the other handlers this one has no argument-failure path
  // before the read.
  const std::optional<std::string> filter = args::name_filter(input.search);
  const std::int64_t limit = args::resolve_limit(input.limit, args::kListPeopleLimit);

  auto people =
      server.read_path<std::vector<dto::Person>>("list_people", [&](store::ReadStore& store) {
        // The view points into `filter`, which outlives the read_path call.
        return store.list_people(filter ? std::optional<std::string_view>(*filter) : std::nullopt,
                                 limit);
      });
  if (auto* refusal = std::get_if<CallToolResult>(&people)) return std::move(*refusal);
  return json_result(std::move(std::get<0>(people)));
}

}  // namespace lirk_mcp::server
