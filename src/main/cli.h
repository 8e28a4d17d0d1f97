#pragma once
// The command line: what the program was asked to do, parsed from the process arguments
// before any file is touched.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace lirk_mcp {

// Printed byte for byte for -h and --help.
inline constexpr std::string_view kUsageText =
    "lirk-mcp: read-only MCP server exposing local Lirk data (conversations, transcripts) to "
    "local MCP clients such as Claude Code or Codex.\n"
    "\n"
    "USAGE:\n"
    "    lirk-mcp [--db-path <PATH>] [--health-check]\n"
    "\n"
    "OPTIONS:\n"
    "    --db-path <PATH>   Path to the Lirk SQLite database (default: the app's on-device "
    "database).\n"
    "    --health-check     Verify the connector can read the database, print one-line JSON, "
    "and exit\n"
    "                       (non-zero on failure).\n"
    "    -h, --help         Print this help and exit.\n";

// -h or --help was reached: print kUsageText and stop.
struct UsageRequest {};

// The arguments could not be understood; `line` is the text for standard error, without
// its newline.
struct ArgumentError {
  std::string line;
};

struct Cli;
using ParsedArgs = std::variant<Cli, UsageRequest, ArgumentError>;

struct Cli {
  // The database named with --db-path, after db_path_from; nothing when none was given or
  // the last one given was discarded.
  std::optional<std::filesystem::path> db_path;
  bool health_check = false;

  // Parses the arguments after the program name, left to right, each compared whole. -h or
  // --help stops at once with the usage request; --db-path takes the next argument whatever
  // it is; the last --db-path wins, even when its value is discarded. Arguments are bytes:
  // a value that is not valid UTF-8 is kept as it is in the path.
  static ParsedArgs from_args(std::span<const std::string> args);

  // from_args over the process arguments, skipping the program name.
  static ParsedArgs from_env(int argc, const char* const* argv);
};

// The path a --db-path value names, or nothing when the value is empty or only Unicode white
// space, or holds an unexpanded "${" placeholder (the caller then uses the active profile's
// database). The path is the value exactly as given: untrimmed and unexpanded.
std::optional<std::filesystem::path> db_path_from(std::string_view value);

}  // namespace lirk_mcp
