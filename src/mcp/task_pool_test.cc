/*
 * Checks that a two-thread pool still runs all twenty jobs by queueing the rest, and that
 * shut_down gives up at its deadline, drops queued jobs, refuses later ones, while the pool's
 * destruction waits for the blocked job.
 */
#include "mcp/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "support/pipe_session.h"

namespace lirk_mcp::mcp {
namespace {

using namespace std::chrono_literals;
using testing::Counter;
using testing::Gate;

// 256 << 10 is 262144 bytes of stack for each worker.
constexpr std::size_t kStack = 256 << 10;

TEST(TaskPoolTest, RunsJobsBeyondItsThreadsInTurn) {
  TaskPool pool(2, kStack);
  Counter done;
  for (int i = 0; i < 20; ++i) {
    std::function<void()> job = [&done] { done.add(); };
    ASSERT_TRUE(pool.submit(job));
  }
  EXPECT_TRUE(done.wait_for(20));
  EXPECT_TRUE(pool.shut_down(TaskPool::Clock::now() + 10s));
}

TEST(TaskPoolTest, ShutDownDropsQueuedJobsAndNeverLetsAThreadGo) {
  Gate gate;
  std::atomic<int> ran{0};
  Counter started;
  Counter finished;
  std::future<void> opener;
  {
    TaskPool pool(1, kStack);
    std::function<void()> stuck = [&] {
      ++ran;
      started.add();
      gate.wait();
      finished.add();
    };
    ASSERT_TRUE(pool.submit(stuck));
    std::function<void()> queued = [&ran] { ++ran; };
    ASSERT_TRUE(pool.submit(queued));
    // Once the only thread is inside stuck, queued can only be waiting in the queue, so shut_down
    // drops it.
    ASSERT_TRUE(started.wait_for(1));
    const auto begin = TaskPool::Clock::now();
    EXPECT_FALSE(pool.shut_down(begin + 200ms));
    EXPECT_LT(TaskPool::Clock::now() - begin, 5s);
    // No new job gets in: its caller runs it, or drops it.
    std::function<void()> late = [&ran] { ++ran; };
    EXPECT_FALSE(pool.submit(late));
    // Opens the gate after 100 ms, leaving the pool's destructor a stuck worker to wait for.
    opener = std::async(std::launch::async, [&gate] {
      std::this_thread::sleep_for(100ms);
      gate.open();
    });
  }
  // The pool's end waited for the job that was still running; the queued one never ran.
  EXPECT_EQ(finished.value(), 1);
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace lirk_mcp::mcp
