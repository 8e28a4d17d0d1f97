// summarize_conversation: a brief from which the client's own model writes the summary.

#include "args/rules.h"
#include "server/catalogue.h"
#include "server/tools/tool.h"
#include "summarize/brief.h"

namespace lirk_mcp::server::tools {
namespace {

struct SummarizeConversation : TakesConversationId<kIdFromListings> {
  static constexpr const char* kName = "summarize_conversation";
  static constexpr const char* kTitle = "Summarize conversation";
  static constexpr const char* kDescription =
      "Summarize one conversation locally, without the cloud. Returns the conversation plus "
      "Lirk's summarization guidelines: read them and WRITE the summary yourself, as Markdown, "
      "in the transcript's language. Use this when a conversation has no summary yet (or to "
      "redo one); nothing is sent to a server.";

  static constexpr const char* kRecord = "SummarizeConversationArgs";
  using Value = std::optional<summarize::SummaryContext>;
  static Result<Value> read(store::ReadStore& store, const Uuid& id) {
    return store.summarization_context(id);
  }

  // Composing a long brief runs when the reply is written, with the store lock released.
  static mcp::CallToolResult answer(Value context) {
    if (!context) return mcp::CallToolResult::success(std::string(kNoConversation));
    return mcp::CallToolResult::written(
        [context = std::make_shared<const summarize::SummaryContext>(std::move(*context))](
            std::string& out) { summarize::append_brief_as_json_content(out, *context); });
  }
};

}  // namespace

ToolEntry summarize_conversation() { return entry<SummarizeConversation>(); }

}  // namespace lirk_mcp::server::tools
