#include "mcp/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "support/pipe_session.h"

namespace lirk_mcp::mcp {
namespace {

using namespace std::chrono_literals;
using testing::Counter;
using testing::Gate;

TEST(TaskPoolTest, RunsJobsBeyondItsThreadsInTurn) {
  TaskPool pool(2);
  Counter done;
  for (int i = 0; i < 20; ++i) {
    std::function<void()> job = [&done] { done.add(); };
    ASSERT_TRUE(pool.submit(job));
  }
  EXPECT_TRUE(done.wait_for(20));
  EXPECT_TRUE(pool.shut_down(TaskPool::Clock::now() + 10s));
}

TEST(TaskPoolTest, ShutDownDropsQueuedJobsAndLetsAStuckOneGoAtItsDeadline) {
  auto gate = std::make_shared<Gate>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<Counter>();
  {
    TaskPool pool(1);
    auto started = std::make_shared<Counter>();  // the job outlives this scope
    std::function<void()> stuck = [gate, ran, finished, started] {
      ++*ran;
      started->add();
      gate->wait();
      finished->add();
    };
    ASSERT_TRUE(pool.submit(stuck));
    std::function<void()> queued = [ran] { ++*ran; };
    ASSERT_TRUE(pool.submit(queued));
    ASSERT_TRUE(started->wait_for(1));
    const auto begin = TaskPool::Clock::now();
    EXPECT_FALSE(pool.shut_down(begin + 200ms));
    EXPECT_LT(TaskPool::Clock::now() - begin, 5s);
  }
  // The pool is gone; the job it let go of ends on its own, and the queued one never ran.
  gate->open();
  EXPECT_TRUE(finished->wait_for(1));
  EXPECT_EQ(ran->load(), 1);
}

}  // namespace
}  // namespace lirk_mcp::mcp
