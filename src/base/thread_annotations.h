#pragma once
// Locks the compiler checks: Clang's thread-safety analysis (-Wthread-safety) proves that
// every member marked GUARDED_BY is touched only with its mutex held, and that functions
// marked REQUIRES or EXCLUDES are called with or without it. Other compilers see plain
// mutexes. std::mutex carries no such marks in libstdc++, hence the small wrappers here.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define LIRK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LIRK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) LIRK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY LIRK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) LIRK_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) LIRK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LIRK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) LIRK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LIRK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// For helpers that take a held lock as a std::unique_lock, which the analysis cannot follow
// into: the caller's marks still hold for what it passes in.
#define NO_THREAD_SAFETY_ANALYSIS LIRK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace lirk_mcp {

// A std::mutex the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class UniqueLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope, as std::lock_guard does.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds a Mutex for its scope and lends it to condition-variable waits, which let go of it
// while they sleep and hold it again when they return, as the analysis assumes.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

  // What std::condition_variable and the cancellation waits take.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace lirk_mcp
