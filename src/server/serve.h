#pragma once
// Serving mode: one MCP session on the standard streams around the opened store.

#include <filesystem>

#include "base/error.h"
#include "store/read_store.h"

namespace lirk_mcp::server {

// Serves the store opened from --db-path for the whole session. Success when the client
// ended the session; an error when the handshake or the session itself failed.
Status serve(store::ReadStore store);

// Serves the active profile's database, following profile switches; `path` is the path
// the store was opened from at start-up, `home` the home directory whose profile registry
// names the active profile.
Status serve_following_active_profile(std::filesystem::path path, store::ReadStore store,
                                      std::filesystem::path home);

}  // namespace lirk_mcp::server
