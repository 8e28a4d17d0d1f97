// Following the active profile under load: many calls in flight while the app flips the
// registry between two profiles whose databases hold different data. No reply may carry
// data of a profile that was not active during its call, nor mix the two; a call made while
// one profile stays active gets that profile's data.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/temp_dir.h"

namespace lirk_mcp::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;
using testing::test_uuid;

// One write of the registry: the profile it names is active from some moment in
// [before, after] until the next write. `after` is the far future while the write runs.
struct Flip {
  Clock::time_point before;
  Clock::time_point after;
  int profile = 0;
};

enum class Answer { Alpha, Beta, Generic, Mixed, Other };

Answer classify(const ToolOutcome& outcome) {
  if (outcome.is_error) return outcome.text == kGenericFailure ? Answer::Generic : Answer::Other;
  const bool alpha = outcome.text.find("alpha") != std::string::npos;
  const bool beta = outcome.text.find("beta") != std::string::npos;
  if (alpha && beta) return Answer::Mixed;
  if (alpha) return Answer::Alpha;
  if (beta) return Answer::Beta;
  return Answer::Other;
}

TEST(ProfileSwitchTest, NoReplyCarriesDataOfAProfileThatWasNotActive) {
  TempDir home;
  const std::string profiles[2] = {test_uuid(0xA), test_uuid(0xB)};
  // The same ids in both; only the texts differ. Long transcripts make reads take a while.
  make_library(profile_db_path(home.path(), profiles[0]), "alpha",
               {.conversations = 4, .segments = 600});
  make_library(profile_db_path(home.path(), profiles[1]), "beta",
               {.conversations = 4, .segments = 600});
  const std::vector<std::string> both(std::begin(profiles), std::end(profiles));
  write_registry(home.path(), profiles[0], both);

  constexpr int kInFlight = 16;
  std::mutex timeline_mutex;
  std::vector<Flip> timeline{{Clock::now(), Clock::now(), 0}};
  // The replies read so far, which pace the app: it flips after so many replies rather than
  // after so much time, so that the pattern is the same on a fast machine and a loaded one.
  std::mutex progress_mutex;
  std::condition_variable progress;
  int replies_seen = 0;
  bool done = false;
  const auto await_replies = [&](int count) {
    std::unique_lock lock(progress_mutex);
    const int target = replies_seen + count;
    progress.wait(lock, [&] { return done || replies_seen >= target; });
    return !done;
  };
  // The app: holds a profile while two rounds of calls run start to end, then flips after
  // every reply or two, over and over.
  std::thread app([&] {
    std::mt19937 random(7);
    int active = 0;
    for (int round = 0; round < 10000; ++round) {
      const bool steady = round % 25 == 0;
      if (!await_replies(steady ? 2 * kInFlight : static_cast<int>(random() % 3))) break;
      active = 1 - active;
      // The flip is on the timeline before the file changes, so a reply checked meanwhile
      // already counts with it; its end is set once the new file is in place.
      {
        std::lock_guard lock(timeline_mutex);
        timeline.push_back({Clock::now(), Clock::time_point::max(), active});
      }
      write_registry(home.path(), profiles[active], both);
      std::lock_guard lock(timeline_mutex);
      timeline.back().after = Clock::now();
    }
  });

  Client client({}, {{"HOME", home.path().string()}});
  ASSERT_TRUE(client.initialize());
  const std::vector<std::pair<std::string, nlohmann::json>> kinds = {
      {"list_conversations", nlohmann::json::object()},
      {"search_transcripts", {{"query", "budget"}}},
      {"get_conversation", {{"id", test_uuid(2)}}},
      {"get_summary", {{"id", test_uuid(3)}}},
      {"list_people", nlohmann::json::object()},
      {"summarize_conversation", {{"id", test_uuid(1)}}},
  };
  // Calls go on until the app has flipped often enough, whatever the speed of the machine.
  constexpr int kMinCalls = 600;
  constexpr std::size_t kMinWrites = 150;
  constexpr int kMaxCalls = 100000;
  std::map<int, Clock::time_point> sent_at;
  int next = 0;
  const auto send_next = [&] {
    const auto& [tool, arguments] = kinds[next % kinds.size()];
    sent_at[next] = Clock::now();
    client.send(call_line(next, tool, arguments));
    ++next;
  };
  const auto enough = [&] {
    std::lock_guard lock(timeline_mutex);
    return next >= kMinCalls && timeline.size() > kMinWrites;
  };
  for (int i = 0; i < kInFlight; ++i) send_next();

  int counts[5] = {};
  int steady_calls = 0;
  int received = 0;
  for (; received < next; ++received) {
    const std::optional<nlohmann::json> reply = client.read_json(30s);
    ASSERT_TRUE(reply) << client.last_line() << "\n" << client.stderr_text();
    const auto arrived = Clock::now();
    const int id = reply->value("id", -1);
    ASSERT_TRUE(sent_at.contains(id)) << client.last_line();
    const auto sent = sent_at[id];
    if (next < kMaxCalls && !enough()) send_next();
    {
      std::lock_guard lock(progress_mutex);
      ++replies_seen;
    }
    progress.notify_all();

    const Answer answer = classify(outcome_of(*reply));
    ++counts[static_cast<int>(answer)];
    ASSERT_NE(answer, Answer::Mixed) << client.last_line().substr(0, 300);
    ASSERT_NE(answer, Answer::Other) << client.last_line().substr(0, 300);

    std::lock_guard lock(timeline_mutex);
    // Which profiles may have been active at some moment of the call, and whether one
    // surely was for all of it.
    bool possible[2] = {false, false};
    std::optional<int> surely;
    for (std::size_t i = 0; i < timeline.size(); ++i) {
      const auto from_possible = timeline[i].before;
      const auto from_sure = timeline[i].after;
      const bool last = i + 1 == timeline.size();
      const auto to_possible = last ? Clock::time_point::max() : timeline[i + 1].after;
      const auto to_sure = last ? Clock::time_point::max() : timeline[i + 1].before;
      if (from_possible <= arrived && sent <= to_possible) possible[timeline[i].profile] = true;
      if (from_sure <= sent && arrived <= to_sure) surely = timeline[i].profile;
    }
    if (answer == Answer::Alpha || answer == Answer::Beta) {
      EXPECT_TRUE(possible[answer == Answer::Alpha ? 0 : 1])
          << "data of a profile that was not active during call " << id;
    }
    if (surely) {
      ++steady_calls;
      EXPECT_EQ(answer, *surely == 0 ? Answer::Alpha : Answer::Beta)
          << "call " << id << " ran while one profile stayed active";
    }
  }
  {
    std::lock_guard lock(progress_mutex);
    done = true;
  }
  progress.notify_all();
  app.join();
  std::printf(
      "%d calls across %zu registry writes: %d alpha, %d beta, %d generic (%d while one "
      "profile stayed active)\n",
      received, timeline.size() - 1, counts[0], counts[1], counts[2], steady_calls);
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
  const std::string log = client.stderr_text();
  EXPECT_NE(log.find("Lirk MCP active profile changed: "), std::string::npos);
}

}  // namespace
}  // namespace lirk_mcp::e2e
