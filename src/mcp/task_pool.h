#pragma once
// The worker threads that run a session's tool calls. A pool grows a thread whenever a job
// finds no idle one, up to its limit; threads then stay for later jobs. Jobs beyond the
// limit wait in the pool's queue.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace lirk_mcp::mcp {

class TaskPool {
 public:
  using Clock = std::chrono::steady_clock;

  // A pool of at most `max_threads` threads (at least one).
  explicit TaskPool(std::size_t max_threads);
  // Shuts the pool down without a time limit unless shut_down() did already.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Moves `job` into the queue, to run on one of the pool's threads. False, and `job` left as
  // it was, when the pool has no thread and cannot start one (the system is out of threads or
  // memory): the caller then runs the job itself. A job that throws loses the exception,
  // never the thread. Any thread.
  [[nodiscard]] bool submit(std::function<void()>& job);

  // Drops the jobs still queued and waits until `deadline` for the running ones. Threads that
  // ended are joined; any still running then is let go, to end on its own (its job must
  // not outlive what it uses). True when every thread ended in time. Once only.
  bool shut_down(Clock::time_point deadline);

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);
  // shut_down(), or without a time limit when `deadline` is empty.
  bool stop(std::optional<Clock::time_point> deadline);

  std::shared_ptr<State> state_;  // shared with the threads, which may outlive the pool
  bool shut_down_ = false;
};

}  // namespace lirk_mcp::mcp
