#include "mcp/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "base/thread_annotations.h"

namespace lirk_mcp::mcp {

struct TaskPool::State {
  State(std::size_t limit, std::size_t stack)
      : max_threads(limit == 0 ? 1 : limit), stack_bytes(stack) {}

  const std::size_t max_threads;
  const std::size_t stack_bytes;
  Mutex mutex;
  std::condition_variable ready;     // a job queued, or stopping
  std::condition_variable finished;  // a thread ended
  std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
  std::size_t idle GUARDED_BY(mutex) = 0;
  std::size_t running_threads GUARDED_BY(mutex) = 0;  // started and not yet ended
  bool stopping GUARDED_BY(mutex) = false;
  // Once is enough: the system will not do better soon.
  bool start_failure_logged GUARDED_BY(mutex) = false;
  std::vector<Thread> threads GUARDED_BY(mutex);
};

TaskPool::TaskPool(std::size_t max_threads, std::size_t stack_bytes)
    : state_(std::make_unique<State>(max_threads, stack_bytes)) {}

TaskPool::~TaskPool() {
  if (!shut_down_) (void)stop(std::nullopt);
  // Threads that outlived shut_down()'s deadline are waited for here: they use the state.
  std::vector<Thread> threads;
  {
    MutexLock lock(state_->mutex);
    threads.swap(state_->threads);
  }
  for (Thread& thread : threads) thread.join();
}

bool TaskPool::submit(std::function<void()>& job) {
  State& state = *state_;
  {
    MutexLock lock(state.mutex);
    if (state.stopping) return false;
    // Every idle thread takes one queued job; only jobs beyond them need a new thread.
    if (state.idle <= state.jobs.size() && state.threads.size() < state.max_threads) {
      Result<Thread> started = Thread::start(state.stack_bytes, [this] { run(); });
      if (started) {
        state.threads.push_back(std::move(started).value());
        ++state.running_threads;
      } else {
        if (!state.start_failure_logged) {
          log::get(log::kMcpTarget)
              .error("could not start a worker thread: {}", started.error().message());
          state.start_failure_logged = true;
        }
        // With a thread already there the job waits for it; with none it would wait forever.
        if (state.threads.empty()) return false;
      }
    }
    state.jobs.push_back(std::move(job));
  }
  // Outside the lock: the woken thread need not wait for this one to let go of it.
  state.ready.notify_one();
  return true;
}

void TaskPool::run() {
  State& state = *state_;
  for (;;) {
    std::function<void()> job;
    {
      UniqueLock lock(state.mutex);
      ++state.idle;
      state.ready.wait(lock.native(), [&state]() REQUIRES(state.mutex) {
        return state.stopping || !state.jobs.empty();
      });
      --state.idle;
      if (state.stopping) break;
      job = std::move(state.jobs.front());
      state.jobs.pop_front();
    }
    try {
      job();
    } catch (...) {
      log::get(log::kMcpTarget).error("a session task ended with an exception");
    }
  }
  {
    MutexLock lock(state.mutex);
    --state.running_threads;
  }
  state.finished.notify_all();
}

bool TaskPool::shut_down(Clock::time_point deadline) { return stop(deadline); }

bool TaskPool::stop(std::optional<Clock::time_point> deadline) {
  shut_down_ = true;
  State& state = *state_;
  std::deque<std::function<void()>> dropped;
  std::vector<Thread> threads;
  {
    UniqueLock lock(state.mutex);
    state.stopping = true;
    dropped.swap(state.jobs);
    state.ready.notify_all();
    const auto ended = [&state]() REQUIRES(state.mutex) { return state.running_threads == 0; };
    if (deadline) {
      if (!state.finished.wait_until(lock.native(), *deadline, ended)) return false;
    } else {
      state.finished.wait(lock.native(), ended);
    }
    threads.swap(state.threads);
  }
  dropped.clear();  // outside the lock: a job's captures may do anything when destroyed
  for (Thread& thread : threads) thread.join();  // each has left run(): this takes no time
  return true;
}

}  // namespace lirk_mcp::mcp
