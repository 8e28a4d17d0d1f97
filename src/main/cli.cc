#include "main/cli.h"

#include <vector>

#include "base/text.h"

namespace lirk_mcp {

ParsedArgs Cli::from_args(std::span<const std::string> args) {
  constexpr std::string_view kDbPathEquals = "--db-path=";
  Cli cli;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return UsageRequest{};
    if (arg == "--health-check") {
      cli.health_check = true;
    } else if (arg == "--db-path") {
      if (i + 1 == args.size()) return ArgumentError{"error: --db-path requires a value"};
      cli.db_path = db_path_from(args[++i]);
    } else if (arg.starts_with(kDbPathEquals)) {
      cli.db_path = db_path_from(std::string_view(arg).substr(kDbPathEquals.size()));
    } else {
      // Standard error is read as text: bytes that are not UTF-8 are shown replaced.
      return ArgumentError{"error: unknown argument '" + to_valid_utf8(arg) + "' (try --help)"};
    }
  }
  return cli;
}

ParsedArgs Cli::from_env(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return from_args(args);
}

std::optional<std::filesystem::path> db_path_from(std::string_view value) {
  const std::string_view trimmed = trim_white_space(value);
  if (trimmed.empty()) return std::nullopt;
  // A client that did not expand its ${VARIABLE} means "use the default".
  if (trimmed.find("${") != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(std::string(value));
}

}  // namespace lirk_mcp
