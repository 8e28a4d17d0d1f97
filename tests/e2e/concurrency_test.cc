// The server under concurrent load against the real binary: 200 tool calls in flight, the
// app writing the database while calls read it (WAL and rollback journal), a lock held past
// the 5 s busy timeout, and the end of the process while a call is still stuck.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_writer.h"
#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/temp_dir.h"

namespace lirk_mcp::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;
using testing::test_uuid;

// The numbers k of every "<tag> conversation k" title in a listing, in order.
std::vector<int> listed_numbers(const std::string& text, const std::string& tag) {
  std::vector<int> numbers;
  const std::string title = "\"title\":\"" + tag + " conversation ";
  for (std::size_t at = text.find(title); at != std::string::npos; at = text.find(title, at)) {
    at += title.size();
    numbers.push_back(std::atoi(text.c_str() + at));
  }
  return numbers;
}

// A listing is one snapshot: newest first, it names n, n-1, ... with no conversation
// missing in between.
void expect_contiguous(const std::vector<int>& numbers, const std::string& text) {
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_EQ(numbers[i], numbers[i - 1] - 1) << "a listing with a gap: " << text.substr(0, 400);
  }
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path db_ = dir_ / "lirk.sqlite";
};

TEST_F(ConcurrencyTest, TwoHundredCallsInFlightGetTheAnswersOfSequentialCalls) {
  make_library(db_, "load", {.conversations = 30, .segments = 40});
  Client client({"--db-path", db_.string()});
  ASSERT_TRUE(client.initialize());
  std::vector<std::pair<std::string, nlohmann::json>> kinds;
  for (int k = 1; k <= 5; ++k) {
    const nlohmann::json by_id = {{"id", test_uuid(k)}};
    kinds.push_back({"get_conversation", by_id});
    kinds.push_back({"get_summary", by_id});
    kinds.push_back({"summarize_conversation", by_id});
  }
  kinds.push_back({"list_conversations", {{"limit", 200}}});
  kinds.push_back({"search_transcripts", {{"query", "budget line"}}});
  kinds.push_back({"list_people", {{"search", "person"}}});
  std::vector<std::string> sequential;
  for (const auto& [tool, arguments] : kinds) {
    const ToolOutcome answer = client.call(tool, arguments);
    ASSERT_FALSE(answer.is_error) << tool << ": " << answer.text;
    sequential.push_back(answer.text);
  }

  std::vector<std::pair<std::string, nlohmann::json>> calls;
  for (int i = 0; i < 200; ++i) calls.push_back(kinds[i % kinds.size()]);
  const auto start = Clock::now();
  const std::map<int, nlohmann::json> replies = client.call_all(calls);
  std::printf(
      "200 concurrent calls answered in %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  ASSERT_EQ(replies.size(), calls.size()) << client.stderr_text();
  int index = 0;
  for (const auto& [id, reply] : replies) {
    const ToolOutcome answer = outcome_of(reply);
    EXPECT_TRUE(answer.well_formed);
    EXPECT_FALSE(answer.is_error) << answer.text;
    EXPECT_EQ(answer.text, sequential[index++ % kinds.size()]) << "call " << id;
  }
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

// In WAL mode the app's write transaction never blocks a reader: calls made while it is held
// are answered at once from the last commit, and every answer is one whole snapshot.
TEST_F(ConcurrencyTest, AWalWriterNeverBlocksReadsNorShowsThemHalfAWrite) {
  make_library(db_, "w", {.conversations = 20, .segments = 3});
  AppWriter writer(db_);
  ASSERT_EQ(writer.exec("PRAGMA journal_mode = WAL"), "wal");
  Client client({"--db-path", db_.string()});
  ASSERT_TRUE(client.initialize());

  std::promise<void> held;
  std::promise<void> reads_done;  // the reads made during the held write have their answers
  std::atomic<bool> writes_done{false};
  std::atomic<int> committed{20};
  std::thread app([&, answered = reads_done.get_future()] {
    constexpr int kHeld = 21;
    writer.exec("BEGIN IMMEDIATE");
    writer.insert_conversation("w", kHeld, 3);
    held.set_value();
    // Hold the write open until the reads made meanwhile have answers. A read that waited for
    // the writer would wait here too: the bound ends that wait, and the reads then see the
    // commit, which the checks below report.
    answered.wait_for(20s);
    writer.exec("COMMIT");
    committed = kHeld;
    // Then many small writes while the reads go on.
    for (int k = kHeld + 1; k <= kHeld + 200; ++k) {
      writer.exec("BEGIN IMMEDIATE");
      writer.insert_conversation("w", k, 3);
      writer.exec("COMMIT");
      committed = k;
    }
    writes_done = true;
  });
  held.get_future().wait();

  const auto calls_for = [](int k) {
    return std::vector<std::pair<std::string, nlohmann::json>>{
        {"list_conversations", {{"limit", 200}}},
        {"search_transcripts", {{"query", "budget"}, {"limit", 100}}},
        {"get_conversation", {{"id", test_uuid(k)}}},
    };
  };
  // While the write is held: answered from the last commit, before the commit comes.
  const auto started = Clock::now();
  for (const auto& [id, reply] : client.call_all(calls_for(21), 10s)) {
    const ToolOutcome answer = outcome_of(reply);
    EXPECT_FALSE(answer.is_error) << answer.text;
    EXPECT_EQ(answer.text.find("w conversation 21\""), std::string::npos) << answer.text;
    EXPECT_EQ(committed, 20) << "a read waited for the writer";
  }
  std::printf(
      "reads during a held WAL write answered in %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  reads_done.set_value();

  // While rows arrive: every listing is one contiguous snapshot, every found conversation
  // comes with its whole transcript.
  int rounds = 0;
  for (; (!writes_done || rounds < 5) && rounds < 5000; ++rounds) {
    const int k = committed + 1;
    for (const auto& [id, reply] : client.call_all(calls_for(k), 20s)) {
      const ToolOutcome answer = outcome_of(reply);
      ASSERT_FALSE(answer.is_error) << answer.text;
      if (answer.text.starts_with("[{\"id\"")) {
        expect_contiguous(listed_numbers(answer.text, "w"), answer.text);
      } else if (answer.text.starts_with("{\"id\"")) {
        EXPECT_NE(answer.text.find(R"("segmentCount":3,"segmentsTruncated":false)"),
                  std::string::npos)
            << answer.text;
      }
    }
  }
  app.join();
  std::printf("%d rounds of reads while the app wrote %d conversations\n", rounds,
              committed.load() - 21);
  const ToolOutcome last = client.call("list_conversations", {{"limit", 1}});
  EXPECT_NE(last.text.find("w conversation " + std::to_string(committed.load()) + "\""),
            std::string::npos)
      << last.text;
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

// With a rollback journal the app's exclusive lock does block readers: their calls wait on
// the busy timeout and then answer from the committed data.
TEST_F(ConcurrencyTest, ARollbackJournalWriterMakesCallsWaitThenAnswerWithTheCommit) {
  make_library(db_, "r", {.conversations = 5, .segments = 3});
  AppWriter writer(db_);
  ASSERT_EQ(writer.exec("PRAGMA journal_mode = DELETE"), "delete");
  Client client({"--db-path", db_.string()});
  ASSERT_TRUE(client.initialize());
  ASSERT_FALSE(client.call("list_conversations").is_error);

  std::promise<void> locked;
  std::atomic<bool> committed{false};
  std::thread app([&] {
    writer.exec("BEGIN EXCLUSIVE");
    writer.insert_conversation("r", 6, 3);
    locked.set_value();
    // The app's write takes a second. A real sleep: how long the calls wait on it is what
    // this test measures.
    std::this_thread::sleep_for(1s);
    committed = true;
    writer.exec("COMMIT");
  });
  locked.get_future().wait();
  const auto sent = Clock::now();
  const std::map<int, nlohmann::json> replies =
      client.call_all({{"list_conversations", {{"limit", 1}}},
                       {"get_conversation", {{"id", test_uuid(6)}}},
                       {"search_transcripts", {{"query", "wrote"}}}},
                      20s);
  const auto waited = Clock::now() - sent;
  app.join();
  ASSERT_EQ(replies.size(), 3u);
  for (const auto& [id, reply] : replies) {
    const ToolOutcome answer = outcome_of(reply);
    EXPECT_FALSE(answer.is_error) << answer.text;
    EXPECT_NE(answer.text.find("r conversation 6\""), std::string::npos) << answer.text;
  }
  EXPECT_GE(waited, 500ms);
  EXPECT_TRUE(committed);
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

// A lock held longer than the 5000 ms busy timeout fails the call with the generic sentence
// (never a partial answer); the next call after the lock is gone succeeds.
TEST_F(ConcurrencyTest, ALockHeldPastTheBusyTimeoutFailsTheCallWithTheGenericSentence) {
  make_library(db_, "b", {.conversations = 2, .segments = 1});
  Client client({"--db-path", db_.string()});
  ASSERT_TRUE(client.initialize());
  ASSERT_FALSE(client.call("list_conversations").is_error);  // opened before the lock

  AppWriter writer(db_);
  writer.exec("BEGIN EXCLUSIVE; INSERT INTO lirk (id, title) VALUES (X'01', 'locked')");
  const auto sent = Clock::now();
  const ToolOutcome refused = client.call("list_conversations", {}, 20s);
  const auto waited = Clock::now() - sent;
  writer.exec("ROLLBACK");
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, kGenericFailure);
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 15s);
  std::printf("a locked database failed the call after %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));

  const ToolOutcome again = client.call("list_conversations");
  EXPECT_FALSE(again.is_error) << again.text;
  EXPECT_EQ(client.finish(), 0);
  EXPECT_NE(client.stderr_text().find("list_conversations failed: "), std::string::npos);
}

// Calls still stuck behind a lock when the drain gives up must not keep the process alive
// nor make its end unsafe: it ends with status 0 right after the drain, without waiting for
// them and without a sanitizer report from threads that outlive the session.
TEST_F(ConcurrencyTest, TheProcessEndsCleanlyWhileACallIsStillStuck) {
  make_library(db_, "d", {.conversations = 2, .segments = 1});
  Client client({"--db-path", db_.string()});
  ASSERT_TRUE(client.initialize());
  ASSERT_FALSE(client.call("list_conversations").is_error);

  AppWriter writer(db_);
  writer.exec("BEGIN EXCLUSIVE; INSERT INTO lirk (id, title) VALUES (X'01', 'locked')");
  // Each call waits up to 5 s for the lock, one after the other: the second is still
  // waiting when the 5 s drain runs out.
  client.send(call_line(1, "get_conversation", {{"id", test_uuid(1)}}));
  client.send(call_line(2, "list_people"));
  const auto closed = Clock::now();
  const std::optional<int> status = client.finish(15s);
  const auto took = Clock::now() - closed;
  writer.exec("ROLLBACK");
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 9s);
  const std::string log = client.stderr_text();
  EXPECT_NE(log.find("timed out draining in-flight responses"), std::string::npos) << log;
}

}  // namespace
}  // namespace lirk_mcp::e2e
