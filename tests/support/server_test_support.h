#pragma once
// Test helpers for the server: the shared temporary directory, a recorder of the server's log
// lines, opening a test store, and a way to call a tool the way the session layer does.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "fixture/temp_dir.h"
#include "mcp/server_handler.h"
#include "store/read_store.h"
#include "support/log_capture.h"

namespace lirk_mcp::server::testing {

using lirk_mcp::testing::LogLine;
using lirk_mcp::testing::TempDir;

// Records what the server's logger writes while it lives. Create it before any thread logs.
class LogCapture : public lirk_mcp::testing::LogCapture {
 public:
  LogCapture() : lirk_mcp::testing::LogCapture(log::kServerTarget) {}
};

// Opens `path` through the real read-only path; a failure ends the test program, since no
// test can go on without its store.
inline store::ReadStore open_store(const std::filesystem::path& path,
                                   store::OpenOptions options = {}) {
  Result<store::ReadStore> opened = store::ReadStore::open(path, options);
  if (!opened) {
    ADD_FAILURE() << opened.error().chain();
    std::abort();
  }
  return std::move(opened).value();
}

// Calls a tool the way the session layer does; `arguments` is JSON text, or null for none.
// Nothing when the server has no tool of that name.
inline std::optional<mcp::CallToolResult> call(mcp::ServerHandler& server, std::string name,
                                               const char* arguments = nullptr) {
  const std::optional<mcp::ToolIndex> tool = server.find_tool(name);
  if (!tool) return std::nullopt;
  mcp::ToolCallContext context;
  context.request_id = std::int64_t{1};
  context.name = std::move(name);
  if (arguments != nullptr) context.arguments = nlohmann::json::parse(arguments);
  return server.call_tool(*tool, context);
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

// The text and error mark of a tool result, read back from the JSON it is written as.
inline ToolText tool_text(const std::optional<mcp::CallToolResult>& result) {
  if (!result) {
    ADD_FAILURE() << "no such tool";
    return {};
  }
  std::string encoded;
  JsonWriter writer(encoded);
  write_json(writer, *result);
  const nlohmann::json parsed = nlohmann::json::parse(encoded);
  EXPECT_EQ(parsed.at("content").size(), 1u);
  EXPECT_TRUE(parsed.contains("isError"));
  return {parsed.at("content").at(0).at("text").get<std::string>(), parsed.value("isError", false)};
}

}  // namespace lirk_mcp::server::testing
