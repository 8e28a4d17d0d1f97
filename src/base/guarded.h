#pragma once
// State shared between threads, reachable only with its lock held.

#include <utility>

#include "base/thread_annotations.h"

namespace lirk_mcp {

template <typename T>
class Guarded {
 public:
  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Runs `fn(value)` with the lock held and returns what it returns. Never call
  // with_lock on the same object from inside `fn`.
  template <typename Fn>
  decltype(auto) with_lock(Fn&& fn) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  Mutex mutex_;
  T value_ GUARDED_BY(mutex_);
};

}  // namespace lirk_mcp
