#pragma once
// What clients are told about this server: its name, version and instructions for the
// handshake, and the table of its tools. Each tool lives in a file of its own under
// server/tools/ (its descriptor, its arguments and its handler; see server/tools/tool.h);
// LirkServer::tool_catalogue() in catalogue.cc registers them, and every count of tools (the
// health check's, the tests') is the size of that table.

#include <string_view>

#include "mcp/server_handler.h"
#include "server/lirk_server.h"

namespace lirk_mcp::server {

inline constexpr std::string_view kServerName = "Lirk";

// One paragraph telling the client's model what the tools are for.
inline constexpr std::string_view kInstructions =
    "Read-only access to the user's Lirk data (conversations, transcripts, summaries, and "
    "people) stored on this device. Use list_conversations to browse, search_transcripts to "
    "find by content, get_conversation for a full transcript with speakers, get_summary for a "
    "conversation's summary, and list_people for the people across conversations. To "
    "summarize a conversation that has no summary yet, use summarize_conversation: it returns "
    "the transcript with Lirk's own summarization rules for you to follow, so you write the "
    "summary here; nothing is sent to any server. The data stays on the device; only the "
    "specific results requested are shared with the model.";

// The server information of the handshake: "Lirk", the program's version, kInstructions.
mcp::ServerInfo lirk_server_info();

// The catalogue entry of each tool, defined in server/tools/<name>.cc.
namespace tools {
ToolEntry list_conversations();
ToolEntry search_transcripts();
ToolEntry get_conversation();
ToolEntry get_summary();
ToolEntry summarize_conversation();
ToolEntry list_people();
}  // namespace tools

}  // namespace lirk_mcp::server
