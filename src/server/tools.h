#pragma once
// The six tool handlers. Each applies its argument rules first, so that their messages never
// depend on the database, then reads through the server's read path once, and builds its
// result after the store lock is released: compact JSON for the five reading tools, the
// summarization brief for summarize_conversation. Every failure is a tool result marked as
// an error; none of them is a protocol error.

#include "args/tool_args.h"
#include "mcp/server_handler.h"
#include "server/lirk_server.h"

namespace lirk_mcp::server {

inline constexpr std::string_view kNoConversation = "No conversation found with that id.";
inline constexpr std::string_view kNoSummary = "No summary is available for that conversation.";

mcp::CallToolResult list_conversations(LirkServer& server,
                                       const args::ListConversationsArgs& input);
mcp::CallToolResult search_transcripts(LirkServer& server,
                                       const args::SearchTranscriptsArgs& input);
mcp::CallToolResult get_conversation(LirkServer& server, const args::GetConversationArgs& input);
mcp::CallToolResult get_summary(LirkServer& server, const args::GetSummaryArgs& input);
mcp::CallToolResult summarize_conversation(LirkServer& server,
                                           const args::SummarizeConversationArgs& input);
mcp::CallToolResult list_people(LirkServer& server, const args::ListPeopleArgs& input);

}  // namespace lirk_mcp::server
