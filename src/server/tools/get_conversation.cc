// get_conversation: one conversation in full, with its transcript.

#include "args/rules.h"
#include "server/catalogue.h"
#include "server/tools/tool.h"

namespace lirk_mcp::server::tools {
namespace {

struct GetConversation : TakesConversationId<kIdFromListings> {
  static constexpr const char* kName = "get_conversation";
  static constexpr const char* kTitle = "Get conversation";
  static constexpr const char* kDescription =
      "Get one conversation in full: metadata, summary, calendar context, speakers, and the "
      "transcript segments (each with its speaker and timestamps).";

  static constexpr const char* kRecord = "GetConversationArgs";
  using Value = std::optional<dto::ConversationDetail>;
  // Gives an empty optional when no conversation has this id, and an error only when the read
  // itself fails.
  static Result<Value> read(store::ReadStore& store, const Uuid& id) {
    return store.get_conversation(id);
  }

  // A missing conversation is a successful result with kNoConversation; only a found one is
  // encoded as JSON.
  static mcp::CallToolResult answer(Value detail) {
    if (!detail) return mcp::CallToolResult::success(std::string(kNoConversation));
    return json_result(std::move(*detail));
  }
};

}  // namespace

// Each call to this function returns a ToolEntry made from the GetConversation struct above.
ToolEntry get_conversation() { return entry<GetConversation>(); }

}  // namespace lirk_mcp::server::tools
