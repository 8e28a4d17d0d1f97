// A client that floods requests and never reads its replies, or sends large requests faster
// than a busy store can serve them: the server stops taking lines while what it holds is at
// its bound, in number or in bytes, so the flood waits in the pipe rather than in the server's
// memory, and every request is still answered.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "e2e/app_writer.h"
#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/fixture_db.h"
#include "fixture/temp_dir.h"

namespace lirk_mcp::e2e {
namespace {

using testing::TempDir;
using testing::test_uuid;

TEST(BackPressureTest, AFloodWithNoReaderStaysInThePipeAndIsAnsweredInFullOnceRead) {
  TempDir dir;
  const fs::path db = dir / "lirk.sqlite";
  make_library(db, "alpha");
  Client client({"--db-path", db.string()});
  ASSERT_TRUE(client.initialize());

  // About 100 MB of pings, padded so that taking them all in would show in the server's
  // memory, with a tool call among every 50 so that replies come from the task pool too.
  constexpr int kPings = 100000;
  const std::string padding(1000, 'p');
  std::string lines;
  std::set<int> expected;
  for (int i = 0; i < kPings; ++i) {
    lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"ping","params":{"_meta":{"pad":")" + padding + "\"}}}\n";
    expected.insert(i);
    if (i % 50 == 0) {
      lines += call_line(kPings + i, "get_summary", {{"id", test_uuid(1)}}) + "\n";
      expected.insert(kPings + i);
    }
  }
  const auto started = std::chrono::steady_clock::now();
  std::future<bool> sent =
      std::async(std::launch::async, [&] { return client.process().write(lines); });
  // Nobody reads: the writer must get stuck once the pipes and the server's bound are full.
  EXPECT_EQ(sent.wait_for(3s), std::future_status::timeout)
      << "the server took the whole flood while no reply was read";
  const std::optional<long> peak = peak_memory_of(client.process().pid());
  // A sanitizer's shadow memory and quarantine make the resident size say nothing of ours.
  if (peak && !kSanitized) {
    EXPECT_LT(*peak, 30L * 1024) << "peak resident memory in KiB with the replies unread";
  }

  std::set<int> answered;
  while (answered.size() < expected.size()) {
    const std::optional<nlohmann::json> reply = client.read_json(60s);
    ASSERT_TRUE(reply) << "after " << answered.size() << " replies: " << client.last_line();
    ASSERT_TRUE(reply->contains("id") && (*reply)["id"].is_number_integer()) << *reply;
    answered.insert((*reply)["id"].get<int>());
  }
  EXPECT_EQ(answered, expected);
  ASSERT_EQ(sent.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  std::printf("flood of %zu MB in %zu requests: peak %ld KiB, all answered in %lld ms\n",
              lines.size() >> 20, expected.size(), peak.value_or(-1),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

TEST(BackPressureTest, LargeCallsQueuedBehindABusyStoreAreHeldToABoundInBytes) {
  TempDir dir;
  const fs::path db = dir / "lirk.sqlite";
  make_library(db, "alpha");
  {
    AppWriter app(db);
    app.exec(kRunawayListingSql);
  }
  Client client({"--db-path", db.string()});
  ASSERT_TRUE(client.initialize());

  // One listing holds the store for its whole time budget; 1,000 calls of 1 MiB each (which
  // read no conversation listing) queue behind it: few in number, but 1 GB if all were taken
  // in. A sanitizer build only shows that all are answered, which fewer show as well.
  const int calls = kSanitized ? 200 : 1000;
  nlohmann::json call = nlohmann::json::parse(call_line(0, "get_summary", {{"id", test_uuid(1)}}));
  call["params"]["_meta"] = {{"pad", std::string(std::size_t{1} << 20, 'p')}};
  const std::string padded = call.dump();  // the id comes first: {"id":0,...
  const std::string after_id = padded.substr(padded.find(','));
  ASSERT_TRUE(client.send(call_line(0, "list_conversations")));
  const auto started = std::chrono::steady_clock::now();
  std::future<bool> sent = std::async(std::launch::async, [&] {
    for (int id = 1; id <= calls; ++id) {
      if (!client.send(R"({"id":)" + std::to_string(id) + after_id)) return false;
    }
    return true;
  });

  std::set<int> answered;
  while (answered.size() < static_cast<std::size_t>(calls) + 1) {
    const std::optional<nlohmann::json> reply = client.read_json(60s);
    ASSERT_TRUE(reply) << "after " << answered.size() << " replies: " << client.last_line();
    const int id = (*reply)["id"].get<int>();
    if (id > 0) {
      EXPECT_FALSE(outcome_of(*reply).is_error) << *reply;
    }
    answered.insert(id);
  }
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  const std::optional<long> peak = peak_memory_of(client.process().pid());
  std::printf("%d calls of 1 MiB behind a busy store: peak %ld KiB, all answered in %lld ms\n",
              calls, peak.value_or(-1),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  if (peak && !kSanitized) {
    EXPECT_LT(*peak, 256L * 1024) << "peak resident memory in KiB";
  }
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

}  // namespace
}  // namespace lirk_mcp::e2e
