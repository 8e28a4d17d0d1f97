#pragma once
// The path of a session's replies to its writer: the bounded queue of lines waiting to be
// written, the tickets through which a sender learns how its write ended, and the count of
// messages in flight that makes the receiver stop reading when the client reads no replies.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancellation.h"
#include "base/error.h"
#include "mcp/wire_message.h"

namespace lirk_mcp::mcp {

inline constexpr std::size_t kOutgoingCapacity = 64;
// How many messages may be read and not yet finished before the receiver stops reading: a
// client that writes and never reads then fills its pipe instead of the server's memory.
inline constexpr std::size_t kMessagesInFlight = 1024;

// Tells one waiter how the write of its line ended. Any thread.
class WriteTicket {
 public:
  // Records the outcome and wakes the waiter. Called once, by whoever ends the write.
  void complete(Status status);

  // The write's outcome, or nothing when `stop` fired first.
  std::optional<Status> wait(const CancelToken& stop);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Status> status_;
};

// The count of messages read and not yet finished, which the receiver waits on. Any thread.
class InFlight {
 public:
  explicit InFlight(std::size_t limit = kMessagesInFlight) : limit_(limit) {}

  // Waits for room for one more message and takes it. False when `stop` fired first.
  bool acquire(const CancelToken& stop);
  // Gives one place back.
  void release();

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t count_ = 0;
};

// One message's place in the count. It travels with the message (the event, the request
// task, the reply) and frees the place when the last holder drops it, so that every way a
// message can finish, written, dropped or ignored, frees it.
class Permit {
 public:
  Permit() = default;
  // Takes over a place already acquired from `count`.
  explicit Permit(std::shared_ptr<InFlight> count) : count_(std::move(count)) {}
  Permit(Permit&& other) noexcept : count_(std::move(other.count_)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { reset(); }

 private:
  void reset();
  std::shared_ptr<InFlight> count_;
};

// One line on its way to the output.
struct Outgoing {
  std::string frame;  // the encoded message with its line feed
  std::optional<MessageId> request_id;
  std::uint64_t request_serial = 0;     // which request with that id the reply answers
  std::shared_ptr<WriteTicket> ticket;  // set when someone waits for this write
  Permit permit;                        // the request's place in the in-flight count
};

enum class DrainOutcome { Drained, SendFailed, TimedOut };

// The bounded queue of replies between the request tasks and the writer, and the count of
// request tasks that still owe a reply, which the drain waits for. Any thread; pop() and
// written() belong to the single writer.
class OutgoingQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OutgoingQueue(std::size_t capacity = kOutgoingCapacity) : capacity_(capacity) {}

  // Waits for room. False, and the item dropped, when the queue closed or `stop` fired.
  bool push(Outgoing item, const CancelToken& stop);

  // Counts a request task that owes a reply; finish_task() ends it.
  void task_started();
  // Queues a request task's reply (waiting for room) and counts the task as done, in one
  // step so that the drain never sees neither. Without a reply the task only counts as done.
  // After close() the reply is dropped.
  void finish_task(std::optional<Outgoing> reply);

  bool closed();

  // The next line to write, or nothing once the queue is closed. Until written(), the
  // drain counts the line as still being written.
  std::optional<Outgoing> pop();
  // The line taken by pop() has been written (or failed).
  void written();

  // Marks the drain as begun: write failures from now on end it (fail_drain()).
  void start_draining();
  bool draining();
  void fail_drain();

  // Waits until every request task has delivered its reply and every reply is written, a
  // write failed during the drain, or `deadline` passed.
  DrainOutcome wait_drained(Clock::time_point deadline);

  // Ends the queue: what is still queued is dropped and its tickets complete with "Transport
  // is closed", the writer's pop() returns nothing and request tasks that finish later drop
  // their replies.
  void close();

 private:
  bool has_room() const { return closed_ || items_.size() < capacity_; }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Outgoing> items_;
  std::size_t tasks_in_flight_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool draining_ = false;
  bool drain_failed_ = false;
};

}  // namespace lirk_mcp::mcp
