#include "base/thread.h"

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "base/thread_annotations.h"

namespace lirk_mcp {

struct Thread::Finished {
  Mutex mutex;
  std::condition_variable ended;
  bool done GUARDED_BY(mutex) = false;

  void mark() EXCLUDES(mutex) {
    {
      MutexLock lock(mutex);
      done = true;
    }
    ended.notify_all();
  }

  bool wait_until(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex) {
    UniqueLock lock(mutex);
    return ended.wait_until(lock.native(), deadline, [this]() REQUIRES(mutex) { return done; });
  }
};

// What the new thread runs: the body, then the mark of its end.
struct Thread::Start {
  std::function<void()> body;
  std::shared_ptr<Finished> finished;
};

namespace {

std::size_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
}

// The size pthread_attr_setstacksize accepts for `wanted`: at least the system's minimum, in
// whole pages (macOS refuses anything else).
std::size_t stack_size_for(std::size_t wanted) {
  const std::size_t minimum = PTHREAD_STACK_MIN;
  const std::size_t page = page_size();
  const std::size_t size = wanted < minimum ? minimum : wanted;
  return (size + page - 1) / page * page;
}

Error start_failure(int error_number) {
  return Error(std::error_code(error_number, std::generic_category()).message());
}

}  // namespace

// The start routine: owns the body from here on. An exception leaving it ends the process,
// as one leaving a std::thread's function does.
void* Thread::run(void* raw) noexcept {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  start->body();
  start->body = nullptr;  // what it captured goes before its end is marked
  start->finished->mark();
  return nullptr;
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)),
      finished_(std::move(other.finished_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
    finished_ = std::move(other.finished_);
  }
  return *this;
}

Result<Thread> Thread::start(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int rc = pthread_attr_init(&attributes); rc != 0) return start_failure(rc);
  struct DestroyAttributes {
    pthread_attr_t& attributes;
    ~DestroyAttributes() { pthread_attr_destroy(&attributes); }
  } destroy_attributes{attributes};
  if (const int rc = pthread_attr_setstacksize(&attributes, stack_size_for(stack_bytes)); rc != 0) {
    return start_failure(rc);
  }
  Thread thread;
  std::unique_ptr<Start> start;
  try {
    thread.finished_ = std::make_shared<Finished>();
    start = std::make_unique<Start>(Start{std::move(body), thread.finished_});
  } catch (const std::bad_alloc&) {
    return start_failure(ENOMEM);
  }
  if (const int rc = pthread_create(&thread.handle_, &attributes, &Thread::run, start.get());
      rc != 0) {
    return start_failure(rc);
  }
  (void)start.release();  // the new thread owns it now
  thread.joinable_ = true;
  return thread;
}

void Thread::join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(handle_, nullptr);
}

bool Thread::join_until(std::chrono::steady_clock::time_point deadline) {
  if (!joinable_) return true;
  if (!finished_->wait_until(deadline)) return false;
  join();  // the body has returned: the thread is ending
  return true;
}

}  // namespace lirk_mcp
