#include "mcp/task_pool.h"

#include <limits>
#include <system_error>

#include "base/log.h"

namespace lirk_mcp::mcp {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TaskPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Every idle thread takes one queued job; only jobs beyond them need a new thread.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { run(); });
        return;
      } catch (const std::system_error& e) {
        // The job stays queued for a thread that is already there.
        log::get(log::kMcpTarget).error("could not start a worker thread: {}", e.what());
      }
    }
  }
  // Outside the lock: the woken thread need not wait for this one to let go of it.
  ready_.notify_one();
}

void TaskPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      log::get(log::kMcpTarget).error("a session task ended with an exception");
    }
  }
}

TaskPool& TaskPool::requests() {
  static TaskPool* pool = new TaskPool(kMaxRequestThreads);  // never destroyed, see header
  return *pool;
}

TaskPool& TaskPool::writers() {
  static TaskPool* pool = new TaskPool(std::numeric_limits<std::size_t>::max());  // never destroyed
  return *pool;
}

}  // namespace lirk_mcp::mcp
