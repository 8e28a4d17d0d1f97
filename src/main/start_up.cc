#include "main/start_up.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "base/version.h"
#include "health/health_report.h"
#include "location/default_path.h"
#include "server/lirk_server.h"
#include "server/serve.h"
#include "store/read_store.h"

namespace lirk_mcp {
namespace {

// Log lines are text: path bytes that are not UTF-8 are shown replaced.
std::string display(const std::filesystem::path& path) { return to_valid_utf8(path.string()); }
std::string display(const Error& error) { return to_valid_utf8(error.chain()); }

// Writes to a standard stream and flushes it. Fails with the system's reason when the bytes
// did not all get through: a full disk, a closed descriptor, a reader that went away
// (SIGPIPE is ignored, so that is an ordinary write error).
Status write_out(std::FILE* stream, std::string_view bytes) {
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  const bool flushed = std::fflush(stream) == 0;
  if (written && flushed && std::ferror(stream) == 0) return {};
  const int reason = errno;
  std::clearerr(stream);
  return Error(reason != 0 ? std::generic_category().message(reason) : "write error");
}

// Writes the one thing a one-shot mode prints on standard output. A caller that reads it
// must not take silence for success, so a failed write turns `status` into a failure,
// logged while standard error still works.
int print_result(std::string_view what, std::string_view bytes, int status) {
  const Status printed = write_out(stdout, bytes);
  if (printed) return status;
  log::get(log::kMainTarget)
      .error("could not write {} to standard output: {}", what, display(printed.error()));
  return kExitFailure;
}

// Where the database is: named by --db-path, or the active profile's below the home
// directory, which is resolved here once for every later profile lookup of the session.
// Without HOME it is the account's own home directory, never the working directory that the
// client chose.
struct DatabaseLocation {
  std::filesystem::path path;
  std::optional<std::filesystem::path> home;  // present when the registry chose the database
};

Result<DatabaseLocation> locate_database(const Cli& cli,
                                         std::optional<std::string_view> home_variable) {
  if (cli.db_path) return DatabaseLocation{*cli.db_path, std::nullopt};
  Result<std::filesystem::path> home = location::home_directory(home_variable);
  if (!home) return std::move(home).error();
  Result<std::filesystem::path> path = location::default_path(*home);
  if (!path) return std::move(path).error();
  return DatabaseLocation{std::move(path).value(), std::move(home).value()};
}

// Serves the store for one MCP session: following the active profile when the registry chose
// the database, fixed on it when --db-path did.
int serve_store(store::ReadStore store, const DatabaseLocation& location) {
  const Status served = location.home ? server::serve_following_active_profile(
                                            location.path, std::move(store), *location.home)
                                      : server::serve(std::move(store));
  if (!served) {
    log::get(log::kMainTarget).error("server error: {}", display(served.error()));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

void init_stderr_logging(std::optional<std::string_view> filter) { log::install(filter); }

int run_health_check(const std::filesystem::path& path) {
  // The health check reports as many tools as the server registers.
  const std::uint64_t tools = server::LirkServer::tool_catalogue().size();
  health::HealthReport report;
  {
    Result<store::ReadStore> opened = store::ReadStore::open(path);
    if (opened) {
      if (opened->schema_status() == store::SchemaStatus::Unreadable) {
        // A probe failed for a reason that may pass: the log names SQLite's own error.
        log::get(log::kMainTarget)
            .warn("Lirk database at {} refused: {}", display(path),
                  to_valid_utf8(opened->schema_reason()));
      }
      report = health::report(*opened, kVersion, tools);
    } else {
      log::get(log::kMainTarget)
          .error("health check could not open the Lirk database at {}: {}", display(path),
                 display(opened.error()));
      report = health::open_failure(kVersion, tools);
    }
  }  // The store is closed here, before anything is printed.
  return print_result("the health check's result", report.json_line() + "\n",
                      report.ok ? kExitOk : kExitFailure);
}

int run_main(const ParsedArgs& parsed, std::optional<std::string_view> home_variable) {
  if (std::holds_alternative<UsageRequest>(parsed)) {
    return print_result("the usage text", kUsageText, kExitOk);
  }
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    // The status already says it failed; an error line that cannot be written changes nothing.
    (void)write_out(stderr, error->line + "\n");
    return kExitUsage;
  }
  const Cli& cli = std::get<Cli>(parsed);

  Result<DatabaseLocation> location = locate_database(cli, home_variable);
  if (!location) {
    log::get(log::kMainTarget)
        .error("could not resolve the active Lirk profile: {}", display(location.error()));
    return kExitFailure;
  }
  const std::filesystem::path& path = location->path;
  if (cli.health_check) return run_health_check(path);

  Result<store::ReadStore> opened = store::ReadStore::open(path);
  if (!opened) {
    log::get(log::kMainTarget)
        .error("could not open the Lirk database read-only at {}: {}", display(path),
               display(opened.error()));
    return kExitFailure;
  }
  log::get(log::kMainTarget).info("Lirk MCP server starting (read-only): {}", display(path));
  return serve_store(std::move(opened).value(), *location);
}

}  // namespace lirk_mcp
