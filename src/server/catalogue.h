#pragma once
// What clients are told about this server: its name, version and instructions for the
// handshake, and the descriptor of each of the six tools (name, description, input schema,
// annotations) as "tools/list" shows it.

#include <string_view>

#include "mcp/server_handler.h"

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

// One descriptor per tool. Each input schema is a JSON Schema (draft 2020-12) object with
// root type "object"; its members are written in ascending byte order of their keys.
mcp::ToolDescriptor list_conversations_tool_attr();
mcp::ToolDescriptor search_transcripts_tool_attr();
mcp::ToolDescriptor get_conversation_tool_attr();
mcp::ToolDescriptor get_summary_tool_attr();
mcp::ToolDescriptor summarize_conversation_tool_attr();
mcp::ToolDescriptor list_people_tool_attr();

}  // namespace lirk_mcp::server
