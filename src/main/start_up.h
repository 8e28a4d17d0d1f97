#pragma once
// The program's main flow: logging, the parsed command line, the database path, and the
// mode that runs on it, turned into the process exit status.

#include <filesystem>
#include <optional>
#include <string_view>

#include "main/cli.h"

namespace lirk_mcp {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Installs the process-wide logger on standard error with the level filter `filter` (the
// value of SPDLOG_LEVEL; "info" when absent or invalid). A second call changes nothing.
void init_stderr_logging(std::optional<std::string_view> filter);

// Checks that the database at `path` can be read: opens it read-only, judges it, closes it,
// and prints one line of JSON on standard output. 0 when the check passed and its line was
// written and flushed, 1 otherwise; an unopenable database and a line that could not be
// written are also logged at ERROR.
int run_health_check(const std::filesystem::path& path);

// Runs the mode the command line asked for and returns the exit status: the usage text (0,
// or 1 when it could not be written), an argument error (2), the health check (0 or 1) or
// one MCP session on the standard streams (0 when the client ended it, 1 on failure).
// `home_variable` is the value of HOME, when set; it (or the account's home directory) leads
// to the profile registry when no --db-path names the database. Call once, from the main
// thread, after init_stderr_logging and before any other thread starts.
int run_main(const ParsedArgs& parsed, std::optional<std::string_view> home_variable);

}  // namespace lirk_mcp
