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

TEST_F(SessionHardeningTest, WithoutRoomForThreadsItAnswersOrEndsButNeverHangs) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space";
  // Little address space: room for the program, and for few or none of its threads' stacks.
  for (const char* limit_kib : {"65536", "81920"}) {
    SCOPED_TRACE(limit_kib);
    testing::Subprocess server({"/bin/bash", "-c",
                                std::string("ulimit -v ") + limit_kib + R"( && exec "$0" "$@")",
                                testing::binary_path(), "--db-path", db_.string()});
    server.write_line(initialize_line());
    server.write_line(call_line(1, "list_people"));
    server.write_line(call_line(2, "list_conversations"));
    server.close_stdin();
    const std::optional<int> status = server.wait(20s);
    ASSERT_TRUE(status) << "hung: " << server.stderr_text();
    const std::vector<std::string> replies = testing::lines_of(server.read_rest(1s));
    if (*status == 0) {
      // It ran, on the threads it had: every request is answered.
      EXPECT_EQ(replies.size(), 3u) << server.stderr_text();
    } else {
      // It could not run at all: status 1, said once, on standard error.
      EXPECT_EQ(*status, 1);
      EXPECT_NE(server.stderr_text().find("ERROR lirk_mcp: server error: could not start"),
                std::string::npos)
          << server.stderr_text();
    }
  }
}

}  // namespace
}  // namespace lirk_mcp::e2e
