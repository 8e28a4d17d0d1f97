/*
 * Runs one MCP session over standard input and output around a LirkServer, built either over the
 * fixed store or over one that follows the active profile. A failed session becomes the returned
 * error; any other end of the session is success.
 */
#include "server/serve.h"

#include <unistd.h>

#include "base/cancellation.h"
#include "mcp/session.h"
#include "server/lirk_server.h"

namespace lirk_mcp::server {

Status serve_server(std::shared_ptr<LirkServer> server) {
  // Nothing in the program ever cancels the session: it ends when the client closes stdin.
  Result<mcp::SessionEndReason> ended =
      mcp::serve_session(std::move(server), STDIN_FILENO, STDOUT_FILENO, CancelToken());
  // Only a failed session is an error: whichever SessionEndReason it ended with, the result is
  // success.
  if (!ended) return std::move(ended).error();
  return {};
}

Status serve(store::ReadStore store) {
  return serve_server(std::make_shared<LirkServer>(std::move(store)));
}

Status serve_following_active_profile(std::filesystem::path path, store::ReadStore store,
                                      std::filesystem::path home) {
  // The resolver built from `home` is what lets the server find the active profile's database
  // again on later calls.
  return serve_server(std::make_shared<LirkServer>(LirkServer::following_active_profile(
      std::move(path), std::move(store), registry_resolver(std::move(home)))));
}

}  // namespace lirk_mcp::server
