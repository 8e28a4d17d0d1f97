#pragma once
// Test helpers for the session layer: a fake server object whose tools can block on a gate,
// a session served in-process over two pipes, and the session layer's log lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/version.h"
#include "mcp/server_handler.h"
#include "mcp/session.h"
#include "support/log_capture.h"

namespace lirk_mcp::mcp::testing {

using namespace std::chrono_literals;

// A one-way gate: wait() blocks until open().
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Counts events and lets a test wait for a count.
class Counter {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for(int count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
  }
  int value() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

inline ToolDescriptor tool_named(std::string name) {
  ToolDescriptor tool;
  tool.name = std::move(name);
  tool.description = "Does " + tool.name + ".";
  tool.input_schema = nlohmann::json::parse(R"({"type":"object","properties":{}})");
  tool.annotations.title = "Title of " + tool.name;
  tool.annotations.read_only_hint = true;
  tool.annotations.idempotent_hint = true;
  return tool;
}

// A server object with a configurable catalogue. Its tools answer "<name> <arguments>" unless
// `on_call` says otherwise; a tool named "slow" waits for `slow_gate` first.
class FakeServer : public ServerHandler {
 public:
  FakeServer() : tools_{tool_named("echo"), tool_named("slow"), tool_named("big")} {}
  explicit FakeServer(std::vector<ToolDescriptor> tools) : tools_(std::move(tools)) {}

  ServerInfo server_info() const override {
    return {"Lirk", std::string(kVersion), "Read-only access for tests."};
  }
  std::vector<ToolDescriptor> list_tools() const override { return tools_; }
  std::optional<ToolIndex> find_tool(std::string_view name) const override {
    for (std::size_t i = 0; i < tools_.size(); ++i) {
      if (tools_[i].name == name) return i;
    }
    return std::nullopt;
  }
  CallToolResult call_tool(ToolIndex tool, const ToolCallContext& context) override {
    started.add();
    EXPECT_EQ(tools_.at(tool).name, context.name);
    CallToolResult result = run(context);
    finished.add();
    return result;
  }

  std::function<CallToolResult(const ToolCallContext&)> on_call;
  Gate slow_gate;
  std::size_t big_size = 256 * 1024;  // larger than a pipe's buffer
  Counter started;
  Counter finished;
  std::mutex seen_mutex;
  std::vector<ToolCallContext> seen;  // every call's context, in call order

 private:
  CallToolResult run(const ToolCallContext& context) {
    {
      std::lock_guard lock(seen_mutex);
      seen.push_back(context);
    }
    if (on_call) return on_call(context);
    if (context.name == "slow") slow_gate.wait();
    if (context.name == "big") return CallToolResult::success(std::string(big_size, 'x'));
    return CallToolResult::success(context.name + " " +
                                   (context.arguments ? context.arguments->dump() : "none"));
  }
  std::vector<ToolDescriptor> tools_;
};

// Keeps the session layer's log lines for assertions.
class CapturedLog : public lirk_mcp::testing::LogCapture {
 public:
  CapturedLog() : LogCapture(log::kMcpTarget) {}
};

inline std::string initialize_line(std::string_view id = "0",
                                   std::string_view version = "2025-11-25") {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"test-client","version":"1.0"}}})";
}

inline std::string call_line(int id, std::string_view tool, std::string_view arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
         std::string(arguments) + "}}";
}

inline std::string ping_line(std::string_view id) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"ping"})";
}

// One session served by serve_session on its own thread, talking over two pipes.
class PipeSession {
 public:
  explicit PipeSession(std::shared_ptr<ServerHandler> server, DrainLimits limits = {}) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe must be a write error, as in the program
    int to_server[2];
    int from_server[2];
    EXPECT_EQ(pipe(to_server), 0);
    EXPECT_EQ(pipe(from_server), 0);
    server_in_ = to_server[0];
    client_out_ = to_server[1];
    client_in_ = from_server[0];
    server_out_ = from_server[1];
    std::packaged_task<Result<SessionEndReason>()> task(
        [server = std::move(server), limits, in = server_in_, out = server_out_,
         token = cancel_.token()] { return serve_session(server, in, out, token, limits); });
    ended_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }

  ~PipeSession() {
    cancel_.cancel();
    close_input();
    thread_.join();
    // The reading end first: a writer still blocked on a full pipe then fails at once.
    close_output_reader();
    close(server_in_);
    close(server_out_);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = write(client_out_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      ASSERT_GT(written, 0) << "the session stopped reading its input";
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  void send_line(std::string_view line) { send(std::string(line) + "\n"); }

  // The next output line without its line feed, or nothing within the timeout or at the end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto feed = pending_.find('\n', scanned_); feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = pending_.size();  // a long line is searched once, not once per chunk
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{client_in_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t count = read(client_in_, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(count));
    }
  }

  // Appends at most `max` bytes of output to `out`: false when none came within the timeout
  // or the output ended. For tests that read at their own pace; not mixed with read_line().
  bool read_chunk(std::string& out, std::size_t max, std::chrono::milliseconds timeout) {
    pollfd entry{client_in_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
    std::string chunk(max, '\0');
    const ssize_t count = read(client_in_, chunk.data(), max);
    if (count <= 0) return false;
    out.append(chunk, 0, static_cast<std::size_t>(count));
    return true;
  }

  // True when no output arrives within `quiet` (a short wait: used only to show silence).
  bool silent_for(std::chrono::milliseconds quiet = 100ms) {
    if (!pending_.empty()) return false;
    pollfd entry{client_in_, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(quiet.count())) == 0;
  }

  // Sends "initialize" and returns its reply.
  std::optional<std::string> initialize() {
    send_line(initialize_line());
    return read_line();
  }

  void close_input() {
    if (client_out_ >= 0) close(client_out_);
    client_out_ = -1;
  }
  void close_output_reader() {
    if (client_in_ >= 0) close(client_in_);
    client_in_ = -1;
  }
  void cancel() { cancel_.cancel(); }

  // The session's outcome, or nothing if it did not end in time.
  std::optional<Result<SessionEndReason>> wait_end(std::chrono::milliseconds timeout = 10s) {
    if (ended_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return ended_.get();
  }

 private:
  int server_in_ = -1;
  int client_out_ = -1;
  int client_in_ = -1;
  int server_out_ = -1;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  CancelSource cancel_;
  std::future<Result<SessionEndReason>> ended_;
  std::thread thread_;
};

}  // namespace lirk_mcp::mcp::testing
