#include "mcp/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread_annotations.h"

namespace lirk_mcp::mcp {

struct TaskPool::State {
  explicit State(std::size_t limit) : max_threads(limit == 0 ? 1 : limit) {}

  const std::size_t max_threads;
  Mutex mutex;
  std::condition_variable ready;     // a job queued, or stopping
  std::condition_variable finished;  // a thread ended
  std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
  std::size_t idle GUARDED_BY(mutex) = 0;
  std::size_t running_threads GUARDED_BY(mutex) = 0;  // started and not yet ended
  bool stopping GUARDED_BY(mutex) = false;
  // Once is enough: the system will not do better soon.
  bool start_failure_logged GUARDED_BY(mutex) = false;
  std::vector<std::thread> threads GUARDED_BY(mutex);
};

TaskPool::TaskPool(std::size_t max_threads) : state_(std::make_shared<State>(max_threads)) {}

TaskPool::~TaskPool() {
  if (!shut_down_) (void)stop(std::nullopt);
}

bool TaskPool::submit(std::function<void()>& job) {
  State& state = *state_;
  {
    MutexLock lock(state.mutex);
    // Every idle thread takes one queued job; only jobs beyond them need a new thread.
    if (state.idle <= state.jobs.size() && state.threads.size() < state.max_threads) {
      try {
        state.threads.emplace_back([shared = state_] { run(shared); });
        ++state.running_threads;
      } catch (const std::system_error& e) {
        if (!state.start_failure_logged) {
          log::get(log::kMcpTarget).error("could not start a worker thread: {}", e.what());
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

void TaskPool::run(const std::shared_ptr<State>& shared) {
  State& state = *shared;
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
  std::vector<std::thread> threads;
  bool all_ended = false;
  {
    UniqueLock lock(state.mutex);
    state.stopping = true;
    dropped.swap(state.jobs);
    state.ready.notify_all();
    const auto ended = [&state]() REQUIRES(state.mutex) { return state.running_threads == 0; };
    if (deadline) {
      all_ended = state.finished.wait_until(lock.native(), *deadline, ended);
    } else {
      state.finished.wait(lock.native(), ended);
      all_ended = true;
    }
    threads.swap(state.threads);
  }
  dropped.clear();  // outside the lock: a job's captures may do anything when destroyed
  for (std::thread& thread : threads) {
    if (all_ended) {
      thread.join();
    } else {
      thread.detach();  // it holds the pool's state and ends on its own
    }
  }
  return all_ended;
}

}  // namespace lirk_mcp::mcp
