#include "base/cancellation.h"

#include <atomic>
#include <map>
#include <thread>
#include <utility>

#include "base/thread_annotations.h"

namespace lirk_mcp {
namespace cancellation_detail {

// The shared signal. The callbacks run without the state's mutex held, one at a time, so
// that a callback may take its owner's locks (a waiter's wake-up takes the waiter's mutex,
// whose holder may be registering here at that moment).
class State {
 public:
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  void cancel() EXCLUDES(mutex_) {
    UniqueLock lock(mutex_);
    if (cancelled_.load(std::memory_order_relaxed)) return;
    cancelled_.store(true, std::memory_order_release);
    firing_thread_ = std::this_thread::get_id();
    while (!callbacks_.empty()) {
      auto node = callbacks_.extract(callbacks_.begin());
      running_ = node.key();
      lock.unlock();
      run(node.mapped());
      lock.lock();
      running_ = 0;
      callback_done_.notify_all();
    }
  }

  // Keeps `callback` for the firing and returns its id; once fired, runs it here when
  // `run_if_fired` (and returns 0), or drops it.
  std::uint64_t add(std::function<void()> callback, bool run_if_fired) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      if (!cancelled_.load(std::memory_order_relaxed)) {
        const std::uint64_t id = next_id_++;
        callbacks_.emplace(id, std::move(callback));
        return id;
      }
    }
    if (run_if_fired) run(callback);
    return 0;
  }

  // Drops the callback, or waits until it has run when another thread runs it right now.
  void remove(std::uint64_t id) EXCLUDES(mutex_) {
    if (id == 0) return;
    UniqueLock lock(mutex_);
    if (callbacks_.erase(id) > 0) return;
    if (firing_thread_ == std::this_thread::get_id()) return;  // removed from its own callback
    callback_done_.wait(lock.native(), [&]() REQUIRES(mutex_) { return running_ != id; });
  }

 private:
  static void run(const std::function<void()>& callback) noexcept { callback(); }

  Mutex mutex_;
  std::condition_variable callback_done_;
  std::atomic<bool> cancelled_{false};
  std::map<std::uint64_t, std::function<void()>> callbacks_ GUARDED_BY(mutex_);
  std::uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  std::uint64_t running_ GUARDED_BY(mutex_) = 0;  // the callback running now, 0 for none
  std::thread::id firing_thread_ GUARDED_BY(mutex_);
};

}  // namespace cancellation_detail

bool CancelToken::cancelled() const { return state_ && state_->cancelled(); }

std::uint64_t CancelToken::add_waker(std::mutex& mutex, std::condition_variable& cv) const {
  // Taking the waiter's mutex before notifying closes the gap between its last look at the
  // flag and its sleep: the wake-up cannot fall into it.
  return state_->add(
      [&mutex, &cv] {
        { std::lock_guard lock(mutex); }
        cv.notify_all();
      },
      false);
}

void CancelToken::remove_waker(std::uint64_t id) const { state_->remove(id); }

void CancelToken::end_wait(std::unique_lock<std::mutex>& lock, std::uint64_t waker) const {
  if (waker == 0) return;
  lock.unlock();
  remove_waker(waker);
  lock.lock();
}

CancelSource::CancelSource() : state_(std::make_shared<cancellation_detail::State>()) {}

void CancelSource::cancel() const { state_->cancel(); }

bool CancelSource::cancelled() const { return state_->cancelled(); }

OnCancel::OnCancel(const CancelToken& token, std::function<void()> callback)
    : state_(token.state_) {
  if (state_) id_ = state_->add(std::move(callback), true);
}

OnCancel::~OnCancel() {
  if (state_) state_->remove(id_);
}

}  // namespace lirk_mcp
