#pragma once
// Keeps the lines one of the program's loggers writes, for tests that check what is logged.

#include <spdlog/common.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lirk_mcp::testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;  // the message alone, without time, level or target
};

// Adds a sink to the logger of `target` (log::kServerTarget, log::kMcpTarget, ...) for as long
// as it lives, and removes it when dropped. Create it before any thread logs to that logger;
// the lines may be read from any thread meanwhile.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, in the order written.
  std::vector<LogLine> lines() const;
  // The texts of the lines at `level`.
  std::vector<std::string> texts(spdlog::level::level_enum level) const;

  // Whether a line at `level` (spdlog's name: "info", "warning", "error", ...) contains
  // `text`; wait_for waits up to `timeout` for one.
  bool contains(std::string_view level, std::string_view text) const;
  bool wait_for(std::string_view level, std::string_view text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Every line as "<level> <text>\n", for failure messages.
  std::string all() const;

 private:
  class Sink;
  std::string target_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace lirk_mcp::testing
