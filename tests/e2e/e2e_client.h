#pragma once
// What the hardening tests share: an MCP client that drives the real lirk-mcp binary over
// pipes (one request at a time, or many in flight with replies matched by id), the shape of
// tool results, and an app support directory with a profile registry below a test HOME.

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.h"

namespace lirk_mcp::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sentence every failure of the read path reaches the client as.
inline constexpr std::string_view kGenericFailure = "The request could not be completed.";
inline constexpr std::string_view kParseErrorLine =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})";

std::string initialize_line();
// A ping whose id is `id_json` as it appears on the wire (7 or "a").
std::string ping_line(std::string_view id_json);
std::string pong_line(std::string_view id_json);
std::string call_line(const nlohmann::json& id, std::string_view tool,
                      const nlohmann::json& arguments = nlohmann::json::object());
// The same call as a stateless request, which needs no handshake.
std::string stateless_call_line(const nlohmann::json& id, std::string_view tool,
                                const nlohmann::json& arguments = nlohmann::json::object());

// How many lines of a server log are ERROR events.
std::size_t error_lines(std::string_view log);

// One tool result as the client reads it: its only text item and its error mark.
struct ToolOutcome {
  bool is_error = true;
  std::string text;
  bool well_formed = false;  // exactly one text item, isError present, no structuredContent
};
ToolOutcome outcome_of(const nlohmann::json& response);

// The real binary in an MCP session. `prefix` runs it through another program (such as a
// privilege-dropping wrapper).
class Client {
 public:
  explicit Client(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::vector<std::string>& prefix = {},
                  const std::vector<std::string>& unset = {});

  // The handshake; false (with a test failure) when the server did not answer it.
  bool initialize();

  bool send(std::string_view line) { return process_.write_line(line); }
  // The next reply line parsed as JSON; nothing on timeout, end of output or a line that is
  // not JSON (the raw line is kept in last_line()).
  std::optional<nlohmann::json> read_json(std::chrono::milliseconds timeout = 30s);
  const std::string& last_line() const { return last_line_; }

  // Calls one tool and waits for its reply (no other request may be in flight).
  ToolOutcome call(std::string_view tool,
                   const nlohmann::json& arguments = nlohmann::json::object(),
                   std::chrono::milliseconds timeout = 30s);

  // Sends all the calls at once and collects their replies by id. Replies that never came
  // are missing from the map.
  std::map<int, nlohmann::json> call_all(
      const std::vector<std::pair<std::string, nlohmann::json>>& calls,
      std::chrono::milliseconds timeout = 60s);

  // Closes standard input and returns the exit status (nothing if the process hung and was
  // killed). Fails the test when the server's log holds a sanitizer report.
  std::optional<int> finish(std::chrono::milliseconds timeout = 20s);

  testing::Subprocess& process() { return process_; }
  std::string stderr_text() const { return process_.stderr_text(); }
  // Waits until the server's log holds `text`; false when it did not within the timeout.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout = 10s) const;

 private:
  testing::Subprocess process_;
  std::string last_line_;
  int next_id_ = 1000;
};

// The app's support directory below `home`.
fs::path app_base(const fs::path& home);
fs::path profile_db_path(const fs::path& home, std::string_view profile);
// Writes the profile registry naming `active` among `profiles`, atomically (a rename), so a
// reader never sees half a file.
void write_registry(const fs::path& home, std::string_view active,
                    const std::vector<std::string>& profiles);
// Writes bytes to a file, replacing it atomically.
void write_file_atomically(const fs::path& path, std::string_view bytes);

// The peak resident size of a running process in KiB, where the system tells it (Linux).
std::optional<long> peak_memory_of(int pid);

// Whether this build runs under a sanitizer, whose shadow memory and quarantine make a
// resident size or an address-space limit say nothing of the server's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The whole content of a file (empty when it cannot be read).
std::string read_file(const fs::path& path);

}  // namespace lirk_mcp::e2e
