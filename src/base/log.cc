/*
 * Sets up logging to standard error through spdlog. A process-wide registry, guarded by a mutex
 * and never destroyed, holds the level filter, one stderr sink shared by every logger, and the
 * loggers by target. get makes a target's logger on first use with the filter then in force.
 * install parses the filter once and re-levels loggers already made. The sink's pattern uses two
 * custom flags: the level in capitals and the message with its controls escaped.
 */
#include "base/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "base/thread_annotations.h"

namespace lirk_mcp::log {
namespace {

// Level names in capitals, the way people expect to grep for them.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG",    "INFO", "WARN",
                                                  "ERROR", "CRITICAL", "OFF"};
    // Indexed by the level's numeric value, so the names follow spdlog's level order from trace to
    // off.
    const std::string_view name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

// Appends `text` to `out` (a std::string or spdlog's buffer) as escape_controls describes.
template <typename Out>
void append_escaped(std::string_view text, Out& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* const end = text.data() + text.size();
  const char* copied = text.data();  // bytes before this one are in `out` already
  for (const char* at = copied; at < end;) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at[i]); };
    const std::size_t left = static_cast<std::size_t>(end - at);
    std::size_t length = 0;  // bytes of the control character that starts here; 0 if none
    unsigned code = 0;
    // C0 controls and DEL are single bytes and are their own code.
    if (byte(0) < 0x20 || byte(0) == 0x7F) {
      length = 1, code = byte(0);
    } else if (byte(0) == 0xC2 && left >= 2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
      length = 2, code = byte(1);
    } else if (byte(0) == 0xE2 && left >= 3 && byte(1) == 0x80 &&
               (byte(2) == 0xA8 || byte(2) == 0xA9)) {
      // The separators are E2 80 A8 and E2 80 A9; 0x2000 | (0xA8 - 0x80) is 0x2028. The `left`
      // checks keep a sequence cut off at the end from being read past the text, and such a
      // sequence stays as it is.
      length = 3, code = 0x2000u | (byte(2) - 0x80u);
    }
    // Any other byte, invalid UTF-8 included, stays in the run still to be copied.
    if (length == 0) {
      ++at;
      continue;
    }
    out.append(copied, at);
    char escape[6] = {'\\',
                      'u',
                      kHex[(code >> 12) & 0xF],
                      kHex[(code >> 8) & 0xF],
                      kHex[(code >> 4) & 0xF],
                      kHex[code & 0xF]};
    std::size_t escape_length = sizeof escape;
    // Tab, line feed and carriage return use the short escape: the letter overwrites 'u' and only
    // two bytes are kept.
    if (code == '\t' || code == '\n' || code == '\r') {
      escape[1] = code == '\t' ? 't' : code == '\n' ? 'n' : 'r';
      escape_length = 2;
    }
    out.append(escape, escape + escape_length);
    at += length;
    copied = at;
  }
  // Copies the run after the last escape, or the whole text when nothing was escaped.
  out.append(copied, end);
}

// The event's message with its control characters escaped: text quoted from a path or a
// client must not be able to end the line and forge another.
class EscapedMessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    append_escaped(std::string_view(msg.payload.data(), msg.payload.size()), dest);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessageFlag>();
  }
};

// Case-insensitive; "warning" is accepted beside "warn", and any other word gives no level.
std::optional<spdlog::level::level_enum> parse_level(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (text == "trace") return spdlog::level::trace;
  if (text == "debug") return spdlog::level::debug;
  if (text == "info") return spdlog::level::info;
  if (text == "warn" || text == "warning") return spdlog::level::warn;
  if (text == "error") return spdlog::level::err;
  if (text == "critical") return spdlog::level::critical;
  if (text == "off") return spdlog::level::off;
  return std::nullopt;
}

struct Filter {
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::map<std::string, spdlog::level::level_enum, std::less<>> by_target;
};

// Splits on commas, trims each item and skips empty ones. A bare level sets the default, and the
// last one wins. target=level adds a target, and a repeated target keeps its first level. One bad
// level, an empty target, or text with no item rejects the whole text. Example: "warn,
// lirk_mcp::mcp=debug" gives default warn and debug for that target.
std::optional<Filter> parse_filter(std::string_view text) {
  Filter filter;
  bool any = false;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front())))
      item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back())))
      item.remove_suffix(1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      const auto level = parse_level(std::string(item));
      if (!level) return std::nullopt;
      filter.default_level = *level;
    } else {
      const auto level = parse_level(std::string(item.substr(eq + 1)));
      if (!level || eq == 0) return std::nullopt;
      filter.by_target.emplace(std::string(item.substr(0, eq)), *level);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return filter;
}

struct Registry {
  Mutex mutex;
  bool installed GUARDED_BY(mutex) = false;
  Filter filter GUARDED_BY(mutex);
  spdlog::sink_ptr sink GUARDED_BY(mutex);
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers GUARDED_BY(mutex);

  spdlog::sink_ptr make_sink() {
    auto stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<UpperLevelFlag>('*').add_flag<EscapedMessageFlag>('&').set_pattern(
        "%Y-%m-%dT%H:%M:%S.%fZ %* %n: %&");
    stderr_sink->set_formatter(std::move(formatter));
    return stderr_sink;
  }

  spdlog::level::level_enum level_of(std::string_view target) const REQUIRES(mutex) {
    // The most specific target prefix wins: "lirk_mcp" also covers "lirk_mcp::server".
    spdlog::level::level_enum level = filter.default_level;
    std::size_t best = 0;
    // With "lirk_mcp"=debug and "lirk_mcp::server"=warn, "lirk_mcp::server" matches both and takes
    // warn from the longer. "lirk_mcp::serverx" matches only "lirk_mcp" and gets debug.
    // "lirk_mcpx" matches neither, since the rest must start with "::".
    for (const auto& [prefix, prefix_level] : filter.by_target) {
      const bool matches = target == prefix || (target.starts_with(prefix) &&
                                                target.substr(prefix.size()).starts_with("::"));
      if (matches && prefix.size() >= best) {
        best = prefix.size();
        level = prefix_level;
      }
    }
    return level;
  }
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: loggers outlive static teardown
  return *instance;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  append_escaped(text, escaped);
  return escaped;
}

void install(std::optional<std::string_view> filter_text) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  // Marked installed even when the filter is absent or invalid, so the default "info" is then kept
  // for good and later calls return here.
  if (r.installed) return;
  r.installed = true;
  if (filter_text) {
    if (auto filter = parse_filter(*filter_text)) r.filter = std::move(*filter);
  }
  // Loggers made by get before installation carry the old default and are re-levelled here.
  for (auto& [target, logger] : r.loggers) logger->set_level(r.level_of(target));
}

spdlog::logger& get(std::string_view target) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  auto found = r.loggers.find(target);
  if (found != r.loggers.end()) return *found->second;
  // The sink is made once, with the first logger, and shared by all later ones.
  if (!r.sink) r.sink = r.make_sink();
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_level(r.level_of(target));
  // Flushing at trace and above flushes after every event, so nothing waits in a buffer.
  logger->flush_on(spdlog::level::trace);
  auto& stored = r.loggers.emplace(std::string(target), std::move(logger)).first->second;
  // The map keeps owning the logger and the registry is never destroyed, so the returned reference
  // stays valid.
  return *stored;
}

}  // namespace lirk_mcp::log
