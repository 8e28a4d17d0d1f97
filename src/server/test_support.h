#pragma once
// Test helpers for the server: a temporary directory, a recorder of the server's log lines,
// and a way to call a tool the way the session layer does.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/log.h"
#include "mcp/server_handler.h"

namespace lirk_mcp::server::testing {

// A fresh directory below the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lirk-server-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Records what the server's logger writes while it lives. Create it before any thread logs.
struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
};

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

class LogCapture {
 public:
  LogCapture() : logger_(log::get(log::kServerTarget)), sink_(std::make_shared<RecordingSink>()) {
    logger_.sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_.sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() { return sink_->lines(); }

  // The texts of the lines at `level`.
  std::vector<std::string> texts(spdlog::level::level_enum level) {
    std::vector<std::string> out;
    for (const LogLine& line : lines()) {
      if (line.level == level) out.push_back(line.text);
    }
    return out;
  }

 private:
  spdlog::logger& logger_;
  std::shared_ptr<RecordingSink> sink_;
};

// Calls a tool the way the session layer does; `arguments` is JSON text, or null for none.
inline std::variant<mcp::CallToolResult, mcp::ErrorObject> call(mcp::ServerHandler& server,
                                                                std::string name,
                                                                const char* arguments = nullptr) {
  mcp::ToolCallContext context;
  context.request_id = std::int64_t{1};
  context.name = std::move(name);
  if (arguments != nullptr) context.arguments = nlohmann::json::parse(arguments);
  return server.call_tool(context);
}

// A tool result's only text, and whether it was marked as an error.
struct ToolText {
  std::string text;
  bool is_error = false;
  friend bool operator==(const ToolText&, const ToolText&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ToolText& value) {
    return out << (value.is_error ? "error: " : "ok: ") << value.text;
  }
};

// The result of a tool call that must be a tool result with exactly one text item.
inline ToolText tool_text(const std::variant<mcp::CallToolResult, mcp::ErrorObject>& reply) {
  const auto* result = std::get_if<mcp::CallToolResult>(&reply);
  if (result == nullptr) {
    ADD_FAILURE() << "protocol error: " << std::get<mcp::ErrorObject>(reply).message;
    return {};
  }
  EXPECT_EQ(result->text_items.size(), 1u);
  EXPECT_TRUE(result->is_error.has_value());
  if (result->text_items.empty()) return {"", result->is_error.value_or(false)};
  return {result->text_items.front(), result->is_error.value_or(false)};
}

}  // namespace lirk_mcp::server::testing
