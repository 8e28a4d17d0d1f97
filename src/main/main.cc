// Process entry of lirk-mcp: everything else lives in the main flow.

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "main/cli.h"
#include "main/start_up.h"
#include "store/read_store.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Results and briefs are built in buffers of up to a few megabytes, and SQLite's full-text
  // queries allocate as much for a common word. Left alone, glibc keeps such blocks in
  // per-thread heaps and raises its mmap threshold after freeing one, so a session's resident
  // size grows toward the sum of its largest calls. So: one heap for all threads (store reads
  // are serialised anyway); blocks under 768 KiB, such as a long transcript's records and
  // reply, stay in it and are reused by the next call rather than mapped and faulted in
  // afresh; larger ones come from mmap and go back when freed; and free space at the heap's
  // top beyond 1 MiB goes back too. A higher threshold leaves more of a common word's search
  // behind; a lower one faults in every mid-sized result. Other C libraries (macOS) manage
  // this by themselves.
  mallopt(M_MMAP_THRESHOLD, 768 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  mallopt(M_ARENA_MAX, 1);
#endif
  // Writing to a reader that went away must fail that write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Process-wide, so set here before any thread runs: SQLite opens only regular files.
  lirk_mcp::store::open_regular_files_only();
  // The environment is read here, before any thread starts.
  const char* filter = std::getenv("SPDLOG_LEVEL");
  lirk_mcp::init_stderr_logging(filter == nullptr ? std::nullopt
                                                  : std::optional<std::string_view>(filter));
  const char* home = std::getenv("HOME");
  const int status =
      lirk_mcp::run_main(lirk_mcp::Cli::from_env(argc, argv),
                         home == nullptr ? std::nullopt : std::optional<std::string_view>(home));
  // The session has joined its threads (one stuck past its bound ends the process before
  // this), so static destructors and the leak checker's exit hook run as usual.
  return status;
}
