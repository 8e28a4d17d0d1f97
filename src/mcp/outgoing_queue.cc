/*
 * Carries a session's output between threads. WriteTicket passes one write's Status to a waiting
 * sender. InFlight blocks acquire() while either the message count or the bytes held is at its
 * limit, and Permit returns its place and bytes when it is reset, moved over or destroyed.
 * OutgoingQueue moves lines from senders and finishing tasks to whichever thread holds the
 * writer's role, marked by writing_: take_queued() and finish_task() set it, and next_line()
 * clears it. Each class guards its state with its own mutex and notifies only after updating it.
 */
#include "mcp/outgoing_queue.h"

#include <utility>

namespace lirk_mcp::mcp {

void WriteTicket::complete(Status status) {
  {
    MutexLock lock(mutex_);
    status_ = std::move(status);
  }
  // Notifying after the lock is released means a woken waiter does not block at once on the mutex.
  // Every waiter sees the same stored status.
  done_.notify_all();
}

std::optional<Status> WriteTicket::wait(const CancelToken& stop) {
  UniqueLock lock(mutex_);
  // False means `stop` fired before a status was recorded. A status that is already there returns
  // without waiting.
  if (!stop.wait(lock.native(), done_, [this]() REQUIRES(mutex_) { return status_.has_value(); }))
    return std::nullopt;
  return status_;
}

bool InFlight::acquire(const CancelToken& stop) {
  UniqueLock lock(mutex_);
  if (!stop.wait(lock.native(), room_,
                 [this]() REQUIRES(mutex_) { return count_ < limit_ && bytes_ < byte_limit_; })) {
    return false;
  }
  // Only the place is taken here; the message's bytes are added later through hold().
  ++count_;
  return true;
}

void InFlight::hold(std::size_t bytes) {
  MutexLock lock(mutex_);
  bytes_ += bytes;
}

void InFlight::release(std::size_t bytes) {
  {
    MutexLock lock(mutex_);
    --count_;
    bytes_ -= bytes;
  }
  room_.notify_all();
}

Permit& Permit::operator=(Permit&& other) noexcept {
  // Without this guard, reset() would release this permit's own place and then take over its own
  // emptied pointer.
  if (this != &other) {
    reset();
    count_ = std::move(other.count_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void Permit::hold(std::size_t bytes) {
  count_->hold(bytes);
  bytes_ += bytes;
}

void Permit::reset() {
  // Gives back one place and every byte added by hold(): for example, hold(100) then hold(50)
  // releases 150.
  if (count_) count_->release(bytes_);
  count_.reset();
  bytes_ = 0;
}

bool OutgoingQueue::push(Outgoing item, const CancelToken& stop) {
  UniqueLock lock(mutex_);
  const bool room =
      stop.wait(lock.native(), changed_, [this]() REQUIRES(mutex_) { return has_room(); });
  // has_room() is true once closed_ is set, so close() wakes a blocked push, which then refuses
  // the item here.
  if (!room || closed_) return false;
  items_.push_back(std::move(item));
  // A role holder finds the new line through next_line(), so the writer thread is woken only when
  // nobody writes.
  if (!writing_) writer_wake_.notify_one();
  return true;
}

void OutgoingQueue::task_started() {
  MutexLock lock(mutex_);
  ++tasks_in_flight_;
}

std::optional<Outgoing> OutgoingQueue::finish_task(std::optional<Outgoing> reply) {
  UniqueLock lock(mutex_);
  // Someone writes: the reply queues behind the lines it will write, once there is room.
  if (reply)
    changed_.wait(lock.native(), [this]() REQUIRES(mutex_) { return !writing_ || has_room(); });
  // Decremented only after the wait, so wait_drained() keeps counting the task until its reply is
  // queued or dropped.
  --tasks_in_flight_;
  if (!reply || closed_) {
    changed_.notify_all();
    return std::nullopt;
  }
  if (!writing_) {
    // The drain keeps waiting: the line counts as unwritten until the role is given up.
    writing_ = true;
    // Nothing else is queued, so the reply goes straight back to the caller and never enters
    // items_.
    if (items_.empty()) return reply;
    items_.push_back(std::move(*reply));
    // Returns the oldest line so that output order is kept: with "e" queued, a reply "f" returns
    // "e", and "f" comes next from next_line().
    return pop_front_locked();
  }
  items_.push_back(std::move(*reply));
  return std::nullopt;
}

std::optional<Outgoing> OutgoingQueue::take_queued() {
  UniqueLock lock(mutex_);
  writer_wake_.wait(lock.native(), [this]() REQUIRES(mutex_) {
    return closed_ || (!writing_ && !items_.empty());
  });
  if (closed_) return std::nullopt;
  writing_ = true;
  return pop_front_locked();
}

std::optional<Outgoing> OutgoingQueue::next_line() {
  MutexLock lock(mutex_);
  if (closed_ || items_.empty()) {
    // Gives up the role. The notify lets wait_drained() and blocked finish_task() calls recheck.
    writing_ = false;
    changed_.notify_all();
    return std::nullopt;
  }
  return pop_front_locked();
}

Outgoing OutgoingQueue::pop_front_locked() {
  Outgoing item = std::move(items_.front());
  items_.pop_front();
  // notify_all rather than notify_one, because push(), finish_task() and wait_drained() all wait
  // on changed_.
  changed_.notify_all();  // room for a waiting sender
  return item;
}

bool OutgoingQueue::closed() {
  MutexLock lock(mutex_);
  return closed_;
}

void OutgoingQueue::start_draining() {
  MutexLock lock(mutex_);
  draining_ = true;
}

bool OutgoingQueue::draining() {
  MutexLock lock(mutex_);
  return draining_;
}

void OutgoingQueue::fail_drain() {
  MutexLock lock(mutex_);
  drain_failed_ = true;
  changed_.notify_all();
}

DrainOutcome OutgoingQueue::wait_drained(Clock::time_point deadline) {
  UniqueLock lock(mutex_);
  const auto drained = [this]() REQUIRES(mutex_) {
    return tasks_in_flight_ == 0 && items_.empty() && !writing_;
  };
  const bool ended = changed_.wait_until(lock.native(), deadline, [&]() REQUIRES(mutex_) {
    return drain_failed_ || closed_ || drained();
  });
  if (!ended) return DrainOutcome::TimedOut;
  // A failed write outranks closing. A closed queue with no task and no line left still counts as
  // Drained.
  if (drain_failed_) return DrainOutcome::SendFailed;
  return drained() ? DrainOutcome::Drained : DrainOutcome::Closed;
}

void OutgoingQueue::close() {
  std::deque<Outgoing> dropped;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    // The items are taken out under the lock, but their tickets complete after it is released.
    // Their Permits are released when `dropped` is destroyed.
    dropped.swap(items_);
    changed_.notify_all();
    // Wakes take_queued(), which then returns nothing.
    writer_wake_.notify_all();
  }
  for (Outgoing& item : dropped) {
    if (item.ticket) item.ticket->complete(Error("Transport is closed"));
  }
}

}  // namespace lirk_mcp::mcp
