#pragma once
// The worker threads that run the session's tasks. A pool grows a thread whenever a task
// finds no idle one, up to its limit; threads then stay for later tasks.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lirk_mcp::mcp {

class TaskPool {
 public:
  // A pool of at most `max_threads` threads (at least one).
  explicit TaskPool(std::size_t max_threads);
  // Lets the running tasks finish, drops the queued ones and joins every thread.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `job` to run on one of the pool's threads. Any thread. A job that throws loses
  // the exception, never the thread.
  void submit(std::function<void()> job);

  // The process-wide pools. They are never destroyed: a tool call or a write that blocks
  // past the end of its session keeps its thread until it returns or the process ends, and
  // nothing ever waits for it.
  static TaskPool& requests();  // tool calls, at most kMaxRequestThreads at once
  static TaskPool& writers();   // one long-running writer per session, no limit

  static constexpr std::size_t kMaxRequestThreads = 64;

 private:
  void run();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lirk_mcp::mcp
