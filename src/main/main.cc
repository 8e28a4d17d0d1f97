// Process entry of lirk-mcp: everything else lives in the main flow.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "main/cli.h"
#include "main/start_up.h"

#if defined(__SANITIZE_ADDRESS__)
#define LIRK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIRK_LEAK_CHECK 1
#endif
#endif
#if LIRK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  // Writing to a reader that went away must fail that write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The environment is read here, before any thread starts.
  const char* filter = std::getenv("SPDLOG_LEVEL");
  lirk_mcp::init_stderr_logging(filter == nullptr ? std::nullopt
                                                  : std::optional<std::string_view>(filter));
  const int status = lirk_mcp::run_main(lirk_mcp::Cli::from_env(argc, argv));
  // A tool call that outlived the drain may still run on a worker thread. Returning would run
  // static destructors (the loggers among them) under its feet, so flush what was written and
  // end here without them.
  std::fflush(stdout);
  std::fflush(stderr);
#if LIRK_LEAK_CHECK
  __lsan_do_leak_check();  // ending this way skips the leak checker's own exit hook
#endif
  std::_Exit(status);
}
