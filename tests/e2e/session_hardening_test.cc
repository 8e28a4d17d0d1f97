// The session's own limits against the real binary: an output that the client closed ends
// the session, during the drain as before it, a line far longer than any message is read
// past without being held, and a tight address space still leaves room for every thread.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "e2e/app_writer.h"
#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/temp_dir.h"

namespace lirk_mcp::e2e {
namespace {

using testing::TempDir;

class SessionHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override { make_library(db_, "limits"); }

  std::vector<std::string> args() const { return {"--db-path", db_.string()}; }

  TempDir dir_;
  fs::path db_ = dir_.path() / "Lirk.sqlite";
};

TEST_F(SessionHardeningTest, AClosedOutputEndsTheSessionWithOneErrorLine) {
  // `head` passes the initialize answer on and exits: every later reply finds no reader.
  Client client(args(), {}, {"/bin/bash", "-c", R"(set -o pipefail; "$0" "$@" | head -n 1)"});
  ASSERT_TRUE(client.initialize());
  for (int id = 1; id <= 200; ++id) {
    if (!client.send(call_line(id, "list_people"))) break;  // the server stopped reading
  }
  // The input stays open: the session must end by itself.
  const std::optional<int> status = client.process().wait(10s);
  ASSERT_TRUE(status) << "the server kept running after its output closed";
  EXPECT_EQ(*status, 1);
  const std::string log = client.stderr_text();
  EXPECT_EQ(error_lines(log), 1u) << log;
  EXPECT_NE(log.find("server error: the output is closed: "), std::string::npos) << log;
}

// The input has ended and a call's reply is still to come when the reader goes away: the
// session ends as it does when that happens earlier, not as if every reply had been written.
TEST_F(SessionHardeningTest, AReaderThatGoesDuringTheDrainEndsTheSessionTheSameWay) {
  struct Case {
    const char* name;
    bool handshake;
    std::string call;
  };
  const Case cases[] = {
      {"a call after the handshake", true, call_line(1, "list_people")},
      {"a stateless call", false, stateless_call_line(1, "list_people")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(args());
    if (c.handshake) {
      ASSERT_TRUE(client.initialize());
    } else {
      ASSERT_TRUE(client.wait_for_log("Lirk MCP server starting"));
    }
    AppWriter app(db_);
    app.exec("BEGIN EXCLUSIVE");  // the call waits for the database until the test lets it go
    ASSERT_TRUE(client.send(c.call));
    client.process().close_stdin();
    ASSERT_TRUE(client.wait_for_log("input stream terminated")) << client.stderr_text();
    client.process().close_stdout();
    app.exec("ROLLBACK");
    const std::optional<int> status = client.process().wait(20s);
    ASSERT_TRUE(status) << client.stderr_text();
    EXPECT_EQ(*status, 1);
    const std::string log = client.stderr_text();
    EXPECT_EQ(error_lines(log), 1u) << log;
    EXPECT_NE(log.find(" ERROR lirk_mcp: server error: the output is closed: " +
                       std::error_code(EPIPE, std::generic_category()).message()),
              std::string::npos)
        << log;
  }
}

TEST_F(SessionHardeningTest, AHugeLineIsReadPastAndTheNextRequestAnswered) {
  Client client(args());
  ASSERT_TRUE(client.initialize());
  const std::size_t huge = std::size_t{200} << 20;
  std::string line = call_line(1, "get_summary", {{"id", "x"}});
  line.insert(line.size() - 2, R"(,"pad":")" + std::string(huge, 'h') + "\"");
  // Its first read alone is one byte short of the reader's buffer: a line grown by doubling
  // from there comes just short of the limit, and one doubling more would copy all of it.
  ASSERT_TRUE(client.process().write(line.substr(0, 8191)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(client.send(line.substr(8191)));
  ASSERT_TRUE(client.send(ping_line("2")));
  ASSERT_TRUE(client.read_json(60s));
  EXPECT_EQ(client.last_line(), kParseErrorLine);
  ASSERT_TRUE(client.read_json());
  EXPECT_EQ(client.last_line(), pong_line("2"));
  const std::optional<long> peak = peak_memory_of(client.process().pid());
  if (peak && !kSanitized) {
    // Up to the limit it may be a line to answer, and is kept; past it, nothing is.
    EXPECT_LT(*peak, 96L * 1024) << "KiB: more was held than the 64 MiB that can be a line";
  }
  EXPECT_EQ(client.finish(), 0);
}

// An editor may run its tools under an address-space limit. The threads' stacks are sized
// to their work, so 64 MiB holds the program, its threads and the calls' memory.
TEST_F(SessionHardeningTest, A64MiBAddressSpaceHoldsTheSessionAndItsCalls) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space";
  testing::Subprocess server({"/bin/bash", "-c", R"(ulimit -v 65536 && exec "$0" "$@")",
                              testing::binary_path(), "--db-path", db_.string()});
  server.write_line(initialize_line());
  // Calls at once, so that every worker thread starts.
  for (int id = 1; id <= 8; ++id) {
    server.write_line(
        call_line(id, id % 2 == 0 ? "list_people" : "search_transcripts",
                  id % 2 == 0 ? nlohmann::json::object() : nlohmann::json{{"query", "budget"}}));
  }
  server.close_stdin();
  const std::optional<int> status = server.wait(20s);
  ASSERT_TRUE(status) << "hung: " << server.stderr_text();
  EXPECT_EQ(*status, 0) << server.stderr_text();
  const std::vector<std::string> replies = testing::lines_of(server.read_rest(1s));
  ASSERT_EQ(replies.size(), 9u) << server.stderr_text();
  for (std::size_t i = 1; i < replies.size(); ++i) {
    const ToolOutcome outcome = outcome_of(nlohmann::json::parse(replies[i]));
    EXPECT_FALSE(outcome.is_error) << replies[i];
  }
}

}  // namespace
}  // namespace lirk_mcp::e2e
