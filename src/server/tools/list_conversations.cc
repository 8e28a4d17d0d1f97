// list_conversations: the conversations, newest first, optionally of one processing status.

#include "args/rules.h"
#include "server/catalogue.h"
#include "server/tools/tool.h"

namespace lirk_mcp::server::tools {
namespace {

struct ListConversations {
  static constexpr const char* kName = "list_conversations";
  static constexpr const char* kTitle = "List conversations";
  static constexpr const char* kDescription =
      "List the user's captured conversations, most recent first. Returns id, title, date, "
      "duration, processing status, and detected language for each. Use the id with "
      "get_conversation or get_summary.";

  static constexpr const char* kRecord = "ListConversationsArgs";
  struct Args {
    std::optional<std::int64_t> limit;
    std::optional<std::string> status;
  };
  // The field descriptions state the limit range; they must match kLimit below.
  static constexpr args::Field<Args> kFields[] = {
      args::limit("limit", &Args::limit,
                  "Maximum number of conversations to return (1\u2013200, default 50)."),
      args::optional_text("status", &Args::status,
                          "Optional status filter, e.g. complete, transcribed, summarizing, "
                          "failed."),
  };
  // A maximum of 200 and a default of 50, as the limit's description states.
  static constexpr args::LimitRange kLimit{200, 50};

  struct Query {
    std::int64_t limit = 0;
    std::optional<std::string> status;
  };
  // The status is checked first. If it is invalid, LIRK_ASSIGN_OR_RETURN returns its error at
  // once, so the limit is resolved only for a valid status.
  static Result<Query> prepare(const Args& input) {
    LIRK_ASSIGN_OR_RETURN(std::optional<std::string> status, args::optional_status(input.status));
    return Query{args::resolve_limit(input.limit, kLimit), std::move(status)};
  }

  using Value = std::vector<dto::ConversationSummary>;
  static Result<Value> read(store::ReadStore& store, const Query& query) {
    // The view points into `query.status`, which the caller's Query keeps alive for the whole
    // call.
    return store.list_conversations(
        query.limit, query.status ? std::optional<std::string_view>(*query.status) : std::nullopt);
  }

  // Every list, even an empty one, is answered as JSON; no case here becomes a plain sentence.
  static mcp::CallToolResult answer(Value conversations) {
    return json_result(std::move(conversations));
  }
};

}  // namespace

ToolEntry list_conversations() { return entry<ListConversations>(); }

}  // namespace lirk_mcp::server::tools
