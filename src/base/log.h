#pragma once
// Logging to standard error: one line per event with a UTC timestamp, the level in
// capitals, the target and the message; never colour. Store and location code do not
// link this.

#include <spdlog/spdlog.h>

#include <optional>
#include <string_view>

namespace lirk_mcp::log {

inline constexpr std::string_view kMainTarget = "lirk_mcp";
inline constexpr std::string_view kServerTarget = "lirk_mcp::server";
inline constexpr std::string_view kMcpTarget = "lirk_mcp::mcp";

// Installs the process-wide stderr sink with the level filter parsed from `filter` (the
// value of SPDLOG_LEVEL): a level name, or a comma-separated list of `level` and
// `target=level` items. Absent or invalid: "info". Only the first call has an effect.
void install(std::optional<std::string_view> filter);

// The logger of a target. Before install() it writes with the default "info" filter.
spdlog::logger& get(std::string_view target);

}  // namespace lirk_mcp::log
