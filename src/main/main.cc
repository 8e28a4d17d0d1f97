// Process entry of lirk-mcp: everything else lives in the main flow.

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "main/cli.h"
#include "main/start_up.h"

int main(int argc, char** argv) {
  // Writing to a reader that went away must fail that write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The environment is read here, before any thread starts.
  const char* filter = std::getenv("SPDLOG_LEVEL");
  lirk_mcp::init_stderr_logging(filter == nullptr ? std::nullopt
                                                  : std::optional<std::string_view>(filter));
  return lirk_mcp::run_main(lirk_mcp::Cli::from_env(argc, argv));
}
