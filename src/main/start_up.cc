#include "main/start_up.h"

#include <cstdint>
#include <cstdio>
#include <string>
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

// Writes to a standard stream whose reader may be gone; a failed write is that write's
// failure only (SIGPIPE is ignored), and nothing else can be done about it.
void write_out(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// Serves the store for one MCP session: following the active profile when the registry chose
// the database, fixed on it when --db-path did.
int serve_store(store::ReadStore store, const std::filesystem::path& path, bool from_registry) {
  const Status served = from_registry
                            ? server::serve_following_active_profile(path, std::move(store))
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
  const std::uint64_t tools = server::LirkServer::tool_router().size();
  health::HealthReport report;
  {
    Result<store::ReadStore> opened = store::ReadStore::open(path);
    if (opened) {
      report = health::report(*opened, kVersion, tools);
    } else {
      log::get(log::kMainTarget)
          .error("health check could not open the Lirk database at {}: {}", display(path),
                 display(opened.error()));
      report = health::open_failure(kVersion, tools);
    }
  }  // The store is closed here, before anything is printed.
  write_out(stdout, report.json_line() + "\n");
  return report.ok ? kExitOk : kExitFailure;
}

int run_main(const ParsedArgs& parsed) {
  if (std::holds_alternative<UsageRequest>(parsed)) {
    write_out(stdout, kUsageText);
    return kExitOk;
  }
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    write_out(stderr, error->line + "\n");
    return kExitUsage;
  }
  const Cli& cli = std::get<Cli>(parsed);

  const bool from_registry = !cli.db_path.has_value();
  std::filesystem::path path;
  if (cli.db_path) {
    path = *cli.db_path;
  } else {
    Result<std::filesystem::path> active = location::default_path();
    if (!active) {
      log::get(log::kMainTarget)
          .error("could not resolve the active Lirk profile: {}", display(active.error()));
      return kExitFailure;
    }
    path = std::move(active).value();
  }

  if (cli.health_check) return run_health_check(path);

  Result<store::ReadStore> opened = store::ReadStore::open(path);
  if (!opened) {
    log::get(log::kMainTarget)
        .error("could not open the Lirk database read-only at {}: {}", display(path),
               display(opened.error()));
    return kExitFailure;
  }
  log::get(log::kMainTarget).info("Lirk MCP server starting (read-only): {}", display(path));
  return serve_store(std::move(opened).value(), path, from_registry);
}

}  // namespace lirk_mcp
