/*
 * Captures the messages of one named spdlog logger in memory. The constructor appends a Sink to
 * that logger's sinks, and the destructor removes it. Each write reaches sink_it_, which stores
 * the level and the bare payload under lines_mutex and then wakes any waiter. lines, texts and all
 * copy the list under that lock, while contains and wait_for search it while holding the lock.
 */
#include "support/log_capture.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/log.h"

namespace lirk_mcp::testing {

// base_sink's own mutex serialises writers; `lines_mutex` lets readers and wait_for see the
// lines without taking it.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  mutable std::mutex lines_mutex;
  mutable std::condition_variable written;
  std::vector<LogLine> lines;

  bool has(std::string_view level, std::string_view text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
      // The level is matched by spdlog's own name for it, so a warn line matches "warning", not
      // "warn".
      const spdlog::string_view_t name = spdlog::level::to_string_view(line.level);
      return std::string_view(name.data(), name.size()) == level &&
             line.text.find(text) != std::string::npos;
    });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    {
      std::lock_guard lock(lines_mutex);
      lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    // The lock is released before notifying, so a woken wait_for can take lines_mutex at once and
    // re-run has().
    written.notify_all();
  }
  // Lines go straight into memory, so there is nothing to flush.
  void flush_() override {}
};

LogCapture::LogCapture(std::string_view target) : target_(target), sink_(std::make_shared<Sink>()) {
  log::get(target_).sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = log::get(target_).sinks();
  // The sink is found by pointer, so only this capture's sink leaves the logger; other sinks and
  // other captures stay.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->lines;
}

std::vector<std::string> LogCapture::texts(spdlog::level::level_enum level) const {
  std::vector<std::string> out;
  // lines() returns a copy made under the lock, so its texts can be moved out without touching the
  // shared list.
  for (LogLine& line : lines()) {
    if (line.level == level) out.push_back(std::move(line.text));
  }
  return out;
}

bool LogCapture::contains(std::string_view level, std::string_view text) const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->has(level, text);
}

bool LogCapture::wait_for(std::string_view level, std::string_view text,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(sink_->lines_mutex);
  return sink_->written.wait_for(lock, timeout, [&] { return sink_->has(level, text); });
}

std::string LogCapture::all() const {
  std::string out;
  for (const LogLine& line : lines()) {
    const spdlog::string_view_t name = spdlog::level::to_string_view(line.level);
    out.append(name.data(), name.size()).append(" ").append(line.text).append("\n");
  }
  return out;
}

}  // namespace lirk_mcp::testing
