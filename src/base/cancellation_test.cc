/*
 * Tests the waits and callbacks of the cancellation header. Waiters starts threads that each wait
 * on one condition variable until a work flag is set or the token fires, and counts which of the
 * two ended each wait. Each test case cancels or posts work before the waiters start, or while
 * they sleep, then joins the threads and checks the counts. A second condition variable, arrived_,
 * tells the test thread when all waiters have counted themselves in.
 */
#include "base/cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lirk_mcp {
namespace {

using namespace std::chrono_literals;

enum class Step { Nothing, Cancel, Work };

// Waiters blocked on one condition variable, for work or the token, whichever comes first.
class Waiters {
 public:
  // Each thread copies the token into its lambda, and every copy sees the same signal. A thread
  // holds mutex_ from its increment of waiting_ until its wait releases it.
  Waiters(const CancelToken& token, int count, bool timed) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, token, timed] {
        std::unique_lock lock(mutex_);
        ++waiting_;
        arrived_.notify_all();
        const auto done = [this] { return work_; };
        // The deadline is far: only work or the token end these waits.
        const bool outcome =
            timed ? token.wait_until(lock, cv_, std::chrono::steady_clock::now() + 60s, done)
                  : token.wait(lock, cv_, done);
        // The counters are written with lock held, because the wait returns holding it. A wait
        // that returns false counts as ended without work, whether the token fired or the deadline
        // passed.
        outcome ? ++woken_by_work_ : ++ended_without_work_;
      });
    }
  }
  ~Waiters() { join(); }

  // Returns once every waiter is asleep in its wait: each holds the mutex from its count
  // until the wait releases it.
  void until_all_wait(int count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return waiting_ == count; });
  }
  void post_work() {
    {
      std::lock_guard lock(mutex_);
      work_ = true;
    }
    cv_.notify_all();
  }
  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  // Read without the mutex, and only after join(), which orders every thread's writes before the
  // read.
  int woken_by_work() const { return woken_by_work_; }
  int ended_without_work() const { return ended_without_work_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable arrived_;
  int waiting_ = 0;
  bool work_ = false;
  int woken_by_work_ = 0;
  int ended_without_work_ = 0;
  std::vector<std::thread> threads_;
};

TEST(CancellationTest, WaitsEndOnWorkOrCancellation) {
  struct Case {
    const char* name;
    Step before_wait;
    Step during_wait;
    int waiters;
    bool timed;
    bool want_work;
  };
  const Case cases[] = {
      {"cancel before wait", Step::Cancel, Step::Nothing, 1, false, false},
      {"cancel before timed wait", Step::Cancel, Step::Nothing, 1, true, false},
      {"cancel during wait", Step::Nothing, Step::Cancel, 1, false, false},
      {"cancel during timed wait", Step::Nothing, Step::Cancel, 1, true, false},
      {"wake on work", Step::Nothing, Step::Work, 1, false, true},
      {"wake on work, timed", Step::Nothing, Step::Work, 1, true, true},
      {"work wins over an earlier cancel", Step::Work, Step::Cancel, 1, false, true},
      {"many waiters cancelled", Step::Nothing, Step::Cancel, 16, false, false},
      {"many waiters woken by work", Step::Nothing, Step::Work, 16, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancelSource source;
    if (c.before_wait == Step::Cancel) source.cancel();
    Waiters waiters(source.token(), c.waiters, c.timed);
    // Work posted before the waiters sleep makes done() true from the start. The wait then returns
    // true even though the token fires later, since done() is checked before cancelled().
    if (c.before_wait == Step::Work) waiters.post_work();
    waiters.until_all_wait(c.waiters);
    // Every waiter is asleep in its wait by now, so the cancel must wake them through their
    // registered wake-ups.
    if (c.during_wait == Step::Cancel) source.cancel();
    if (c.during_wait == Step::Work) waiters.post_work();
    waiters.join();
    EXPECT_EQ(waiters.woken_by_work(), c.want_work ? c.waiters : 0);
    EXPECT_EQ(waiters.ended_without_work(), c.want_work ? 0 : c.waiters);
    EXPECT_TRUE(source.cancelled() ==
                (c.before_wait == Step::Cancel || c.during_wait == Step::Cancel));
  }
}

TEST(CancellationTest, WaitsWithoutASourceEndOnlyOnWorkOrDeadline) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  // A default token has no state, so both waits fall through to the plain condition-variable
  // calls.
  const CancelToken never;
  EXPECT_FALSE(never.cancelled());
  // No other thread exists here and the predicate stays false, so only the 10ms deadline can end
  // this wait.
  EXPECT_FALSE(
      never.wait_until(lock, cv, std::chrono::steady_clock::now() + 10ms, [] { return false; }));
  EXPECT_TRUE(never.wait(lock, cv, [] { return true; }));
  // A timed wait with a source also ends at its deadline.
  CancelSource source;
  // With a source that never fires, this takes the timed_out branch and returns false.
  EXPECT_FALSE(source.token().wait_until(lock, cv, std::chrono::steady_clock::now() + 10ms,
                                         [] { return false; }));
}

TEST(CancellationTest, RunsCallbacksOnceWhenCancelled) {
  struct Case {
    const char* name;
    bool cancel_before_register;
    bool unregister_before_cancel;
    int want_runs;
  };
  const Case cases[] = {
      {"registered, then cancelled", false, false, 1},
      {"cancelled, then registered: runs at once", true, false, 1},
      {"unregistered before the cancel", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancelSource source;
    int runs = 0;
    if (c.cancel_before_register) source.cancel();
    {
      // The destructor at the end of this block unregisters the callback.
      const OnCancel callback(source.token(), [&runs] { ++runs; });
      if (c.cancel_before_register) {
        EXPECT_EQ(runs, 1);
      }
      if (!c.unregister_before_cancel) {
        source.cancel();
        source.cancel();  // only the first cancel fires
      }
    }
    // In the third case this is the first cancel, but the callback is already unregistered, so
    // runs stays 0. In the other cases the source has already fired, so this cancel does nothing.
    source.cancel();
    EXPECT_EQ(runs, c.want_runs);
  }
}

}  // namespace
}  // namespace lirk_mcp
