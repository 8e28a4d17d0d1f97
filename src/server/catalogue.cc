#include "server/catalogue.h"

#include <string>

#include "base/version.h"

namespace lirk_mcp::server {

mcp::ServerInfo lirk_server_info() {
  return {std::string(kServerName), std::string(kVersion), std::string(kInstructions)};
}

// The one table of tools, in registration order ("tools/list" is sorted by the session).
ToolCatalogue LirkServer::tool_catalogue() {
  return {
      tools::list_conversations(), tools::search_transcripts(),     tools::get_conversation(),
      tools::get_summary(),        tools::summarize_conversation(), tools::list_people(),
  };
}

}  // namespace lirk_mcp::server
