#pragma once
// Logging to standard error: one line per event with a UTC timestamp, the level in
// capitals, the target and the message; never colour. Store and location code do not
// link this.

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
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

// `text` as the sink writes an event's message, so that one event stays one line whatever it
// quotes (a path, a client's argument): tab, line feed and carriage return become \t, \n
// and \r; the other C0 controls, DEL, the C1 controls (U+0080 to U+009F) and the line and
// paragraph separators U+2028 and U+2029 become \u and four lower-case hex digits. Every
// other byte, invalid UTF-8 included, is kept as it is, so ordinary lines are unchanged.
std::string escape_controls(std::string_view text);

}  // namespace lirk_mcp::log
