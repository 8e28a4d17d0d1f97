#pragma once
// Where the Lirk app keeps the active profile's database: read from the app's profile
// registry under $HOME/Library/Application Support/app.lirk.Lirk. Never logs.

#include <filesystem>

#include "base/error.h"

namespace lirk_mcp::location {

// The active profile's database path, or the registry-less fallback "Lirk.sqlite" in the
// base directory when there is no registry. Reads HOME and the registry on every call and
// keeps no state: safe from any thread.
Result<std::filesystem::path> default_path();

}  // namespace lirk_mcp::location
