// get_summary: the summary Lirk generated for one conversation.

#include "args/rules.h"
#include "server/catalogue.h"
#include "server/tools/tool.h"

namespace lirk_mcp::server::tools {
namespace {

// The same sentence as kNoSummary in tools.h; the two copies must match for both paths to answer
// alike.
constexpr std::string_view kNoSummary = "No summary is available for that conversation.";

struct GetSummary : TakesConversationId<kIdAlone> {
  static constexpr const char* kName = "get_summary";
  static constexpr const char* kTitle = "Get summary";
  static constexpr const char* kDescription =
      "Get the generated summary for one conversation, if it has one.";

  static constexpr const char* kRecord = "GetSummaryArgs";
  using Value = std::optional<dto::Summary>;
  // Gives an empty optional when the conversation has no summary, and an error only when the read
  // fails.
  static Result<Value> read(store::ReadStore& store, const Uuid& id) {
    return store.get_summary(id);
  }

  // A missing summary is a success carrying kNoSummary, not an error.
  static mcp::CallToolResult answer(Value summary) {
    if (!summary) return mcp::CallToolResult::success(std::string(kNoSummary));
    return json_result(std::move(*summary));
  }
};

}  // namespace

ToolEntry get_summary() { return entry<GetSummary>(); }

}  // namespace lirk_mcp::server::tools
