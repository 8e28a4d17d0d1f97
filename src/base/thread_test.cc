/*
 * Tests for Thread. They check that the body runs on a stack at least the size asked, and near it
 * outside sanitizer builds. They check that join_until gives false and leaves the thread joinable
 * while the body is blocked, then joins once it returns. They check that ending the owning object
 * waits for the body.
 */
#include "base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

namespace lirk_mcp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stack size of the calling thread, where the system tells it.
std::optional<std::size_t> own_stack_size() {
#if defined(__APPLE__)
  // On macOS the system reports the calling thread's stack size directly.
  return pthread_get_stacksize_np(pthread_self());
#elif defined(__GLIBC__)
  pthread_attr_t attributes;
  // On glibc the size is read from the running thread's attributes; failure gives nullopt.
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::nullopt;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
#else
  return std::nullopt;
#endif
}

TEST(ThreadTest, RunsItsBodyOnAStackOfTheSizeAsked) {
  struct Case {
    const char* name;
    std::size_t asked;
  };
  // 256 KiB plus one byte is not a whole number of pages, so it has to be rounded up.
  const Case cases[] = {
      {"small", 64 << 10}, {"not whole pages", (256 << 10) + 1}, {"large", 4 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::size_t> size;
    // `size` is written on the new thread and read only after join, which orders the write before
    // the read.
    Result<Thread> thread = Thread::start(c.asked, [&size] { size = own_stack_size(); });
    ASSERT_TRUE(thread.ok()) << thread.error().message();
    thread->join();
    // Where own_stack_size gives nullopt the size cannot be checked, so the test is skipped.
    if (!size) GTEST_SKIP() << "this system does not tell a thread's stack size";
    EXPECT_GE(*size, c.asked);
    // Far below the system's default of several MiB: the size asked is what it got. A
    // sanitizer's runtime starts threads its own way and may give them more.
    if (kStackScale == 1) {
      EXPECT_LT(*size, c.asked + (64 << 10));
    }
  }
}

TEST(ThreadTest, JoinsOnlyOnceTheBodyHasReturned) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::atomic<bool> returned{false};
  // The body blocks until `release` is set under the mutex, so it cannot return before the first
  // join_until.
  Result<Thread> started = Thread::start(64 << 10, [&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
    returned = true;
  });
  ASSERT_TRUE(started.ok());
  Thread thread = std::move(started).value();
  // The 50 ms deadline passes while the body is still waiting, so join_until gives false.
  EXPECT_FALSE(thread.join_until(Clock::now() + 50ms));
  EXPECT_TRUE(thread.joinable()) << "a thread still running stays joinable";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // After the release, the body returns and marks its end, so join_until joins well before the
  // deadline.
  EXPECT_TRUE(thread.join_until(Clock::now() + 10s));
  EXPECT_TRUE(returned);
  EXPECT_FALSE(thread.joinable());
  // With no thread left, join_until gives true at once even with a deadline already reached.
  EXPECT_TRUE(thread.join_until(Clock::now())) << "no thread is left to wait for";
}

TEST(ThreadTest, NeverOutlivesItsOwner) {
  std::atomic<bool> returned{false};
  {
    // The 50 ms sleep leaves `returned` false at the end of the scope unless something waits for
    // the body.
    Result<Thread> thread = Thread::start(64 << 10, [&returned] {
      std::this_thread::sleep_for(50ms);
      returned = true;
    });
    ASSERT_TRUE(thread.ok());
    // The thread now belongs to `moved`, whose destructor joins it at the closing brace.
    Thread moved = std::move(thread).value();
    EXPECT_FALSE(thread->joinable()) << "the moved-from object owns no thread";
  }
  // The owner's end waited for the body.
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace lirk_mcp
