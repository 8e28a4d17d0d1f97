/*
 * Builds the JSON-RPC lines the tests send to the server binary and reads its replies through a
 * Client that wraps the child process. Client numbers its own calls upward from next_id_, so call
 * and call_all can match replies by id. The expected order is initialize first, then calls, then
 * finish, which closes stdin, drains output, waits for the exit and scans stderr for sanitizer
 * reports. outcome_of reduces a tool reply to its single text item and error mark, and the path
 * helpers lay out the app support tree and read peak memory from /proc.
 */
#include "e2e/e2e_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace lirk_mcp::e2e {
namespace {

// The wrapper comes first, then the binary, then its arguments: prefix {"wrapper"} with args
// {"--db-path", p} runs "wrapper <binary> --db-path p".
std::vector<std::string> command(const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& args) {
  std::vector<std::string> argv = prefix;
  argv.push_back(testing::binary_path());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::string initialize_line() {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
         R"("2025-11-25","capabilities":{},"clientInfo":{"name":"hardening","version":"1"}}})";
}

std::string ping_line(std::string_view id_json) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id_json) + R"(,"method":"ping"})";
}

std::string pong_line(std::string_view id_json) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id_json) + R"(,"result":{}})";
}

std::string call_line(const nlohmann::json& id, std::string_view tool,
                      const nlohmann::json& arguments) {
  const nlohmann::json line = {{"jsonrpc", "2.0"},
                               {"id", id},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}};
  return line.dump();
}

// Parsing call_line again keeps this line identical to a plain call except for the added _meta
// members.
std::string stateless_call_line(const nlohmann::json& id, std::string_view tool,
                                const nlohmann::json& arguments) {
  nlohmann::json line = nlohmann::json::parse(call_line(id, tool, arguments));
  line["params"]["_meta"] = {
      {"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
      {"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()}};
  return line.dump();
}

// The spaces on both sides of ERROR mean a word such as "ERRORS", or ERROR at the very start of a
// line, is not counted.
std::size_t error_lines(std::string_view log) {
  std::size_t errors = 0;
  for (const std::string& line : testing::lines_of(log)) {
    if (line.find(" ERROR ") != std::string::npos) ++errors;
  }
  return errors;
}

// Every shape check that fails returns the default outcome (is_error true, well_formed false), so
// a malformed reply never reads as a success.
ToolOutcome outcome_of(const nlohmann::json& response) {
  ToolOutcome outcome;
  const auto result = response.find("result");
  if (result == response.end() || !result->is_object()) return outcome;
  const auto content = result->find("content");
  const auto is_error = result->find("isError");
  if (content == result->end() || !content->is_array() || content->size() != 1 ||
      is_error == result->end() || !is_error->is_boolean()) {
    return outcome;
  }
  const nlohmann::json& item = (*content)[0];
  if (item.value("type", "") != "text" || !item.contains("text") || !item["text"].is_string()) {
    return outcome;
  }
  outcome.is_error = is_error->get<bool>();
  outcome.text = item["text"].get<std::string>();
  // This is reached only with exactly one text item and a boolean isError; a well-formed outcome
  // must also carry no structuredContent.
  outcome.well_formed = !result->contains("structuredContent");
  return outcome;
}

Client::Client(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& prefix, const std::vector<std::string>& unset)
    : process_(command(prefix, args), env, unset) {}

// The initialized notification has no id and gets no reply, so it is sent only after initialize
// returned a result.
bool Client::initialize() {
  send(initialize_line());
  const std::optional<nlohmann::json> reply = read_json();
  if (!reply || !reply->contains("result")) {
    ADD_FAILURE() << "no answer to initialize: " << last_line_ << "\nstderr:\n" << stderr_text();
    return false;
  }
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return true;
}

std::optional<nlohmann::json> Client::read_json(std::chrono::milliseconds timeout) {
  std::optional<std::string> line = process_.read_line(timeout);
  if (!line) {
    // An empty last_line_ marks a timeout or end of output, while a kept line marks one that was
    // not JSON; call_all relies on this difference.
    last_line_.clear();
    return std::nullopt;
  }
  last_line_ = std::move(*line);
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json parsed = nlohmann::json::parse(last_line_, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

ToolOutcome Client::call(std::string_view tool, const nlohmann::json& arguments,
                         std::chrono::milliseconds timeout) {
  // Ids start at 1001, clear of initialize's id 0 and of the small ids tests write by hand.
  const int id = ++next_id_;
  send(call_line(id, tool, arguments));
  const std::optional<nlohmann::json> reply = read_json(timeout);
  if (!reply) {
    ADD_FAILURE() << "no reply to " << tool << ": " << last_line_ << "\nstderr:\n" << stderr_text();
    return {};
  }
  // The default of -1 makes a reply without an id fail this check.
  EXPECT_EQ(reply->value("id", -1), id) << last_line_;
  return outcome_of(*reply);
}

std::map<int, nlohmann::json> Client::call_all(
    const std::vector<std::pair<std::string, nlohmann::json>>& calls,
    std::chrono::milliseconds timeout) {
  // All lines go out in one write before any reading. Only ids from first to next_id_ belong to
  // this batch: with next_id_ at 1000, three calls use 1001 to 1003.
  const int first = next_id_ + 1;
  std::string lines;
  for (const auto& [tool, arguments] : calls)
    lines += call_line(++next_id_, tool, arguments) + "\n";
  process_.write(lines);
  std::map<int, nlohmann::json> replies;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (replies.size() < calls.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline is shared, so the whole batch waits at most `timeout`, not each reply.
    if (left <= 0ms) break;
    std::optional<nlohmann::json> reply = read_json(left);
    if (!reply) {
      // A line that is not JSON fails the test, but reading goes on so that later replies are
      // still collected.
      if (last_line_.empty()) break;  // timeout or end of output
      ADD_FAILURE() << "a reply that is not JSON: " << last_line_.substr(0, 200);
      continue;
    }
    const auto id = reply->find("id");
    if (id == reply->end() || !id->is_number_integer() || id->get<int>() < first ||
        id->get<int>() > next_id_) {
      ADD_FAILURE() << "a reply to no call: " << last_line_.substr(0, 200);
      continue;
    }
    // When emplace returns false the id is a duplicate, and the first reply is kept.
    EXPECT_TRUE(replies.emplace(id->get<int>(), std::move(*reply)).second)
        << "two replies for id " << id->get<int>();
  }
  return replies;
}

std::optional<int> Client::finish(std::chrono::milliseconds timeout) {
  process_.close_stdin();
  // Each step gets the full timeout, so finish can take up to twice `timeout` in all.
  process_.read_rest(timeout);
  const std::optional<int> status = process_.wait(timeout);
  // In sanitizer builds a report ends the server; make sure none went by.
  const std::string log = stderr_text();
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
  return status;
}

// stderr_text is read again on each 10 ms poll.
bool Client::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (stderr_text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

fs::path app_base(const fs::path& home) {
  return home / "Library" / "Application Support" / "app.lirk.Lirk";
}

fs::path profile_db_path(const fs::path& home, std::string_view profile) {
  return app_base(home) / "profiles" / std::string(profile) / "Lirk.sqlite";
}

void write_file_atomically(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // The temporary file sits beside the target, so the rename replaces it within one directory. The
  // scope closes the stream before the rename.
  const fs::path next = path.string() + ".next";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(next, path);
}

// The ids are joined with commas: {"a","b"} gives [{"id":"a"},{"id":"b"}].
void write_registry(const fs::path& home, std::string_view active,
                    const std::vector<std::string>& profiles) {
  std::string list;
  for (const std::string& id : profiles) {
    if (!list.empty()) list += ',';
    list += R"({"id":")" + id + "\"}";
  }
  write_file_atomically(app_base(home) / "profiles" / "registry.json",
                        R"({"schemaVersion":1,"activeProfileId":")" + std::string(active) +
                            R"(","profiles":[)" + list + "]}");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// When the status file cannot be read it comes back empty, so no VmHWM field is found and the
// result is nullopt.
std::optional<long> peak_memory_of(int pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  if (at == std::string::npos) return std::nullopt;
  // The value starts 6 characters after the match, the length of "VmHWM:". atol skips the blanks
  // and stops at " kB", giving KiB.
  return std::atol(status.c_str() + at + 6);
}

}  // namespace lirk_mcp::e2e
