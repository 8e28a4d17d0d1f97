// The session's own limits against the real binary: an output that the client closed ends
// the session, a line far longer than any message is read past without being held, and a
// process that cannot start threads still answers or ends, never hangs.

#include <gtest/gtest.h>

#include <string>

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
  std::size_t errors = 0;
  for (std::size_t at = log.find(" ERROR "); at != std::string::npos;
       at = log.find(" ERROR ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 1u) << log;
  EXPECT_NE(log.find("server error: the output is closed: "), std::string::npos) << log;
}

TEST_F(SessionHardeningTest, AHugeLineIsReadPastAndTheNextRequestAnswered) {
  Client client(args());
  ASSERT_TRUE(client.initialize());
  const std::size_t huge = std::size_t{200} << 20;
  std::string line = call_line(1, "get_summary", {{"id", "x"}});
  line.insert(line.size() - 2, R"(,"pad":")" + std::string(huge, 'h') + "\"");
  ASSERT_TRUE(client.send(line));
  ASSERT_TRUE(client.send(ping_line("2")));
  ASSERT_TRUE(client.read_json(60s));
  EXPECT_EQ(client.last_line(), kParseErrorLine);
  ASSERT_TRUE(client.read_json());
  EXPECT_EQ(client.last_line(), pong_line("2"));
  const std::optional<long> peak = peak_memory_of(client.process().pid());
  if (peak && !kSanitized) {
    EXPECT_LT(*peak, 160L * 1024) << "KiB: the line was held";
  }
  EXPECT_EQ(client.finish(), 0);
}

TEST_F(SessionHardeningTest, WithoutRoomForWorkerThreadsCallsAreStillAnswered) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space";
  // 64 MiB of address space: room for the program and its session, not for a worker's stack.
  Client client(args(), {}, {"/bin/bash", "-c", R"(ulimit -v 65536 && exec "$0" "$@")"});
  ASSERT_TRUE(client.initialize());
  for (const char* tool : {"list_people", "list_conversations"}) {
    const ToolOutcome outcome = client.call(tool, nlohmann::json::object(), 10s);
    EXPECT_TRUE(outcome.well_formed) << tool;
  }
  EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace lirk_mcp::e2e
