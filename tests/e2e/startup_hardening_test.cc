// Start-up against a hostile environment: a profile registry that is a FIFO, a device or too
// large, standard output that cannot take the one line a one-shot mode prints, no HOME, and
// control characters in logged values. The binary must neither hang nor report success it
// did not have, must not read data planted in the working directory, and must keep one log
// event on one line.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/version.h"
#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/temp_dir.h"
#include "support/golden.h"

namespace lirk_mcp::e2e {
namespace {

using testing::lines_of;
using testing::RunResult;
using testing::TempDir;
using testing::test_uuid;

const std::string kHealthy = R"({"ok":true,"schema":"13","tools":)" + testing::golden_tool_count() +
                             R"(,"version":")" + std::string(kVersion) + "\"}";

// Runs the binary through the shell, which sets up its standard output (`redirect`) and
// working directory first. Standard error is collected; the shell's own environment is the
// test's, with `env` and `unset` applied.
RunResult run_in_shell(const std::vector<std::string>& args, const std::string& redirect,
                       const fs::path& cwd, const std::map<std::string, std::string>& env = {},
                       const std::vector<std::string>& unset = {},
                       const std::vector<std::string>& prefix = {},
                       const std::string& binary = testing::binary_path()) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\" " + redirect, "sh",
                           cwd.string(), binary});
  argv.insert(argv.end(), args.begin(), args.end());
  testing::Subprocess process(argv, env, unset);
  RunResult result;
  result.out = process.read_rest(30s);
  result.status = process.wait(30s).value_or(-1);
  result.err = process.stderr_text();
  return result;
}

class StartupHardeningTest : public ::testing::Test {
 protected:
  fs::path registry() const { return app_base(home_) / "profiles" / "registry.json"; }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.string()}, {"SPDLOG_LEVEL", "info"}};
  }

  TempDir dir_;
  fs::path home_ = dir_ / "home";
};

// A FIFO waits for a writer that never comes; /dev/zero never ends; a huge file would be read
// whole. Each is refused as unreadable, at start-up and while serving, and the session goes
// on once the registry is sound again.
TEST_F(StartupHardeningTest, ARegistryThatIsNotAnOrdinaryFileIsRefusedWithoutHanging) {
  const std::string profile = test_uuid(7);
  make_library(profile_db_path(home_, profile), "home");
  write_registry(home_, profile, {profile});
  const fs::path sound = dir_ / "sound.json";
  fs::copy_file(registry(), sound);

  struct Case {
    const char* name;
    void (*make)(const fs::path& registry);
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "not a regular file"},
      {"symbolic link to /dev/zero",
       [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, "not a regular file"},
      {"over 16 MiB",
       [](const fs::path& at) {
         // Valid JSON all the way, so only its size can make it fail.
         write_file_atomically(at, "{\"pad\":\"" + std::string(16 * 1024 * 1024, 'x') + "\"}");
       },
       "larger than the 16 MiB limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(registry());
    c.make(registry());
    const RunResult health = testing::run_binary({"--health-check"}, env());
    EXPECT_EQ(health.status, 1);
    EXPECT_EQ(health.out, "");
    EXPECT_NE(health.err.find("could not resolve the active Lirk profile: reading " +
                              registry().string() + ": " + c.reason),
              std::string::npos)
        << health.err;
  }

  // While serving: the FIFO fails a call, never holds the store, and the next call after the
  // registry is repaired is served.
  fs::remove(registry());
  fs::copy_file(sound, registry());
  Client client({}, env());
  ASSERT_TRUE(client.initialize());
  EXPECT_FALSE(client.call("list_conversations").is_error);
  fs::remove(registry());
  ASSERT_EQ(::mkfifo(registry().c_str(), 0600), 0);
  const ToolOutcome refused = client.call("get_summary", {{"id", test_uuid(1)}}, 10s);
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, kGenericFailure);
  fs::remove(registry());
  fs::copy_file(sound, registry());
  const ToolOutcome served = client.call("get_summary", {{"id", test_uuid(1)}}, 10s);
  EXPECT_FALSE(served.is_error) << served.text;
  EXPECT_EQ(client.finish(), 0);
}

// The line is the whole answer of --help and --health-check: when it cannot be written, the
// exit status says so, and the log says why.
TEST_F(StartupHardeningTest, OneShotModesFailWhenTheirOutputCannotBeWritten) {
  const fs::path db = dir_ / "x.sqlite";
  make_library(db, "x");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string redirect;
    std::string error;  // the message of the ERROR line; empty when none is expected
    int status;
  };
  const std::vector<std::string> health = {"--health-check", "--db-path", db.string()};
  const Case cases[] = {
      {"help to a full disk",
       {"--help"},
       ">/dev/full",
       "could not write the usage text to standard output: No space left on device",
       1},
      {"health check to a full disk", health, ">/dev/full",
       "could not write the health check's result to standard output: No space left on device", 1},
      {"help with standard output closed",
       {"--help"},
       ">&-",
       "could not write the usage text to standard output: Bad file descriptor",
       1},
      {"health check with standard output closed", health, ">&-",
       "could not write the health check's result to standard output: Bad file descriptor", 1},
      {"health check to a full disk with standard error closed too", health, ">/dev/full 2>&-", "",
       1},
      {"health check written", health, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // macOS has no /dev/full; the closed standard output covers it there.
    if (c.redirect.find("/dev/full") != std::string::npos && !fs::exists("/dev/full")) continue;
    const RunResult run = run_in_shell(c.args, c.redirect, dir_.path(), env());
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<std::string> lines = lines_of(run.err);
    if (c.error.empty()) {
      EXPECT_TRUE(lines.empty()) << run.err;
    } else {
      ASSERT_EQ(lines.size(), 1u) << run.err;
      EXPECT_TRUE(lines[0].ends_with(" ERROR lirk_mcp: " + c.error)) << lines[0];
    }
    if (c.status == 0) {
      EXPECT_EQ(run.out, kHealthy + "\n");
    }
  }
}

// A checkout can plant the app's directories in the working directory that a client starts
// the server in. Without HOME the account's home directory is used instead, and an account
// without one stops the server with an error rather than read the planted data.
TEST_F(StartupHardeningTest, WithoutHomeTheWorkingDirectoryIsNeverServed) {
  const fs::path cwd = dir_ / "checkout";
  const std::string planted = test_uuid(66);
  make_library(profile_db_path(cwd, planted), "planted");
  write_registry(cwd, planted, {planted});
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const fs::path account_base = app_base(account->pw_dir);

  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "HOME empty" : "HOME unset");
    const std::map<std::string, std::string> env = {{"HOME", ""}, {"SPDLOG_LEVEL", "info"}};
    const std::vector<std::string> unset =
        empty ? std::vector<std::string>{} : std::vector<std::string>{"HOME"};
    // Serving names the database it opens (or fails to open) on its first log line.
    const RunResult run = run_in_shell({}, "</dev/null", cwd, env, unset);
    EXPECT_EQ(run.err.find("planted"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(account_base.string()), std::string::npos) << run.err;
  }

  // An account that the password database does not know (as root, run as such a user id).
  if (::getuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as a user id without an account";
  }
  ASSERT_EQ(::getpwuid(54321), nullptr) << "user id 54321 has an account here";
  fs::permissions(dir_.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(cwd, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // The build tree may sit below a directory that only its owner may enter (a fresh clone in
  // a private temporary directory, say): the other user runs a copy from the test's own.
  const fs::path binary = dir_ / "lirk-mcp";
  fs::copy_file(testing::binary_path(), binary);
  fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--health-check"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "serving" : "health check");
    const RunResult run = run_in_shell(
        args, "</dev/null", cwd, {{"SPDLOG_LEVEL", "info"}}, {"HOME"},
        {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups"}, binary.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(lines[0].ends_with(
        " ERROR lirk_mcp: could not resolve the active Lirk profile: no home directory (HOME is "
        "unset or empty): the password database has no entry for user id 54321"))
        << lines[0];
  }
}

// A path, a tool name or a cancellation reason can carry a line break; in the log it is
// escaped, so every line on standard error is one event that the server wrote.
TEST_F(StartupHardeningTest, ControlCharactersCannotForgeLogLines) {
  const std::regex event(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z (TRACE|DEBUG|INFO|WARN|ERROR) "
      "lirk_mcp(::[a-z_]+)?: .*");
  const std::string forged = "\n2025-01-01T00:00:00.000000Z ERROR lirk_mcp: forged\r\x1b[2K";
  const auto expect_only_events = [&](const std::string& err) {
    for (const std::string& line : lines_of(err)) {
      EXPECT_TRUE(std::regex_match(line, event)) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
  };

  const fs::path missing = dir_ / ("missing.sqlite" + forged);
  const RunResult health = testing::run_binary({"--health-check", "--db-path", missing.string()},
                                               {{"SPDLOG_LEVEL", "info"}});
  EXPECT_EQ(health.status, 1);
  ASSERT_EQ(lines_of(health.err).size(), 1u) << health.err;
  expect_only_events(health.err);
  EXPECT_NE(health.err.find("missing.sqlite\\n2025-01-01T00:00:00.000000Z ERROR lirk_mcp: "
                            "forged\\r\\u001b[2K"),
            std::string::npos)
      << health.err;

  const fs::path db = dir_ / "x.sqlite";
  make_library(db, "x");
  // The protocol version a client asks for and the name of a tool it wants run as a task
  // are logged as given.
  Client client({"--db-path", db.string()}, {{"SPDLOG_LEVEL", "info"}});
  ASSERT_TRUE(client.send(nlohmann::json({{"jsonrpc", "2.0"},
                                          {"id", 0},
                                          {"method", "initialize"},
                                          {"params",
                                           {{"protocolVersion", "2025" + forged},
                                            {"capabilities", nlohmann::json::object()},
                                            {"clientInfo", {{"name", "x"}, {"version", "1"}}}}}})
                              .dump()));
  ASSERT_TRUE(client.read_json());
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  nlohmann::json task_call = nlohmann::json::parse(call_line(1, "list_people" + forged));
  task_call["params"]["task"] = nlohmann::json::object();
  ASSERT_TRUE(client.send(task_call.dump()));
  ASSERT_TRUE(client.read_json());
  EXPECT_FALSE(client.call("list_people").is_error);
  EXPECT_EQ(client.finish(), 0);
  const std::string log = client.stderr_text();
  expect_only_events(log);
  EXPECT_NE(log.find("requested=2025\\n2025-01-01T00:00:00.000000Z ERROR"), std::string::npos)
      << log;
  EXPECT_NE(log.find("tool call: list_people\\n2025"), std::string::npos) << log;
}

}  // namespace
}  // namespace lirk_mcp::e2e
