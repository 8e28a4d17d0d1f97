#pragma once
// Cooperative cancellation between threads: a source that fires once, the tokens that see it,
// condition-variable waits that also end when it fires, and callbacks run when it fires.
// std::stop_token and its companions would do the same, but libc++ up to 19 hides them
// behind -fexperimental-library, and the program builds with the stock macOS toolchain.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/thread_annotations.h"

namespace lirk_mcp {

namespace cancellation_detail {
class State;
}

// A view of one cancellation. Cheap to copy; every copy sees the same signal. Any thread.
class CancelToken {
 public:
  // A token that never fires.
  CancelToken() = default;

  // True once the source has fired.
  bool cancelled() const;

  // Waits on `cv` until `done()` holds or the token fires; `lock` holds `cv`'s mutex on
  // entry and on return, and guards whatever `done` reads. Returns done(), as
  // std::condition_variable::wait with a predicate would; false therefore means cancelled.
  template <typename Predicate>
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Predicate done) const;

  // The same, also ending at `deadline`.
  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  const std::chrono::time_point<Clock, Duration>& deadline, Predicate done) const;

 private:
  friend class CancelSource;
  friend class OnCancel;
  explicit CancelToken(std::shared_ptr<cancellation_detail::State> state)
      : state_(std::move(state)) {}

  // Registers a wake-up of `cv` for when the token fires; 0 when it has fired already.
  std::uint64_t add_waker(std::mutex& mutex, std::condition_variable& cv) const;
  // Unregisters it; called without the mutex held, since a running wake-up takes it.
  void remove_waker(std::uint64_t id) const;
  // Ends a wait: unregisters the wake-up with the lock released, then takes the lock again.
  void end_wait(std::unique_lock<std::mutex>& lock, std::uint64_t waker) const;

  std::shared_ptr<cancellation_detail::State> state_;
};

// The side that fires. Cheap to copy; copies fire the same signal. Any thread.
class CancelSource {
 public:
  CancelSource();

  // Fires the signal: every token sees it, every waiting wait() returns, and the registered
  // callbacks run on this thread, before this returns. Only the first call does anything.
  void cancel() const;
  bool cancelled() const;
  CancelToken token() const { return CancelToken(state_); }

 private:
  std::shared_ptr<cancellation_detail::State> state_;
};

// Runs `callback` once when `token` fires, on the thread that fires it; at once, on this
// thread, when it has fired already. Once the destructor returns, the callback is not
// running and never will (unless the callback itself is what destroys this). The callback
// must not throw.
class OnCancel {
 public:
  OnCancel(const CancelToken& token, std::function<void()> callback);
  ~OnCancel();
  OnCancel(const OnCancel&) = delete;
  OnCancel& operator=(const OnCancel&) = delete;

 private:
  std::shared_ptr<cancellation_detail::State> state_;
  std::uint64_t id_ = 0;
};

// The predicate runs with `lock` held, which the analysis cannot see through unique_lock.
template <typename Predicate>
bool CancelToken::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       Predicate done) const NO_THREAD_SAFETY_ANALYSIS {
  if (!state_) {
    cv.wait(lock, done);
    return true;
  }
  // Unregistering the wake-up lets go of the lock, and another thread may undo `done` in that
  // moment: only a fired token ends the wait without it.
  for (;;) {
    const std::uint64_t waker = add_waker(*lock.mutex(), cv);
    while (!done() && !cancelled()) cv.wait(lock);
    end_wait(lock, waker);
    if (done()) return true;
    if (cancelled()) return false;
  }
}

template <typename Clock, typename Duration, typename Predicate>
bool CancelToken::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             const std::chrono::time_point<Clock, Duration>& deadline,
                             Predicate done) const NO_THREAD_SAFETY_ANALYSIS {
  if (!state_) return cv.wait_until(lock, deadline, done);
  for (;;) {
    const std::uint64_t waker = add_waker(*lock.mutex(), cv);
    bool timed_out = false;
    while (!done() && !cancelled()) {
      if (cv.wait_until(lock, deadline) == std::cv_status::timeout) {
        timed_out = true;
        break;
      }
    }
    end_wait(lock, waker);
    if (done()) return true;
    if (cancelled() || timed_out) return false;
  }
}

}  // namespace lirk_mcp
