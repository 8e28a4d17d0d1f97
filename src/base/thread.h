#pragma once
// Threads started with a stack of the size their work needs. std::thread cannot choose one:
// every thread then gets the system's default (8 MiB on Linux, 512 KiB on macOS), which a
// process reserves in its address space whole, so a handful of idle threads can use up a
// tight address-space limit before the first request arrives.

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"

namespace lirk_mcp {

// How much more stack the same code needs in a sanitizer build: instrumented frames carry
// red zones and shadow bookkeeping, several times an optimised frame.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kStackScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif
#else
inline constexpr std::size_t kStackScale = 1;
#endif

// A joinable thread with a stack of a chosen size. Move-only; destroying or assigning over
// one that still runs joins it first, so a thread never outlives the object that owns it.
class Thread {
 public:
  Thread() = default;  // no thread
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  // Starts `body` on a new thread whose stack holds at least `stack_bytes` (rounded up to
  // whole pages and to the system's minimum). Fails with the system's reason when no thread
  // can be started (out of threads, memory or address space); `body` is then not run. `body`
  // must not throw: an exception that leaves it ends the process. Any thread.
  static Result<Thread> start(std::size_t stack_bytes, std::function<void()> body);

  bool joinable() const { return joinable_; }
  // Waits for the thread to end; does nothing when there is none. Not from the thread itself.
  void join();
  // Waits until the thread's body has returned, then joins it, or until `deadline`. True when
  // there is no thread (any more); false when it still runs, and stays joinable.
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct Finished;
  struct Start;
  static void* run(void* start) noexcept;

  pthread_t handle_{};
  bool joinable_ = false;
  std::shared_ptr<Finished> finished_;  // shared with the thread, which marks its end
};

}  // namespace lirk_mcp
