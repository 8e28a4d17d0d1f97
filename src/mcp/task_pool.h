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

  // A pool of at most `max_threads` threads (at least one), each with a stack of
  // `stack_bytes`.
  TaskPool(std::size_t max_threads, std::size_t stack_bytes);
  // Shuts the pool down unless shut_down() did already, and joins every thread however long
  // it takes: no thread outlives the pool.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Moves `job` into the queue, to run on one of the pool's threads. False, and `job` left as
  // it was, when the pool has no thread and cannot start one (the system is out of threads or
  // memory): the caller then runs the job itself. A job that throws loses the exception,
  // never the thread. Any thread.
  [[nodiscard]] bool submit(std::function<void()>& job);

  // Drops the jobs still queued, lets no new job in, and waits until `deadline` for the
  // running ones. True, with every thread joined, when they all ended in time; false when one
  // still runs, which only ending the process (or the destructor's wait) can then settle.
  // The jobs themselves must be made to end: the pool cannot stop them. Once only.
  bool shut_down(Clock::time_point deadline);

 private:
  struct State;
  void run();
  // shut_down(), or without a time limit when `deadline` is empty.
  bool stop(std::optional<Clock::time_point> deadline);

  std::unique_ptr<State> state_;
  bool shut_down_ = false;
};

}  // namespace lirk_mcp::mcp
