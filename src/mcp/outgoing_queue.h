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
#include <optional>
#include <string>
#include <utility>

#include "base/cancellation.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "mcp/wire_message.h"

namespace lirk_mcp::mcp {

inline constexpr std::size_t kOutgoingCapacity = 64;
// How many messages may be read and not yet finished before the receiver stops reading: a
// client that writes and never reads then fills its pipe instead of the server's memory.
inline constexpr std::size_t kMessagesInFlight = 1024;
// How much memory the messages read and not yet finished may hold before the receiver stops
// reading, whatever their number. A real client's requests are a few hundred bytes and come a
// few at a time, so only requests of megabytes each ever reach it; they then wait in the
// client's pipe rather than here. Measured with 1,000 calls of 1 MiB behind a store busy for
// 10 s: the peak memory follows the bound (27 MB at 16 MiB, 77 MB at 64 MiB) while the time to
// answer them all does not (about 20 s from 8 to 64 MiB). Taking all of them in answers them
// in half that, at 1 GB, only because it decodes them while the store is busy: not worth a
// gigabyte in a server that lives inside an editor. It bounds what waits, not one message: a
// line of the largest size the transport takes is still read whenever less than this is held.
inline constexpr std::size_t kBytesInFlight = std::size_t{16} << 20;

// Tells one waiter how the write of its line ended. Any thread.
class WriteTicket {
 public:
  // Records the outcome and wakes the waiter. Called once, by whoever ends the write.
  void complete(Status status) EXCLUDES(mutex_);

  // The write's outcome, or nothing when `stop` fired first.
  std::optional<Status> wait(const CancelToken& stop) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::condition_variable done_;
  std::optional<Status> status_ GUARDED_BY(mutex_);
};

// The count of messages read and not yet finished, and the bytes they hold, which the
// receiver waits on. Any thread.
class InFlight {
 public:
  explicit InFlight(std::size_t limit = kMessagesInFlight, std::size_t byte_limit = kBytesInFlight)
      : limit_(limit), byte_limit_(byte_limit) {}

  // Waits until fewer than the limit's messages are in flight and they hold less than the
  // byte limit, and takes a place for one more. False when `stop` fired first.
  bool acquire(const CancelToken& stop) EXCLUDES(mutex_);
  // Counts `bytes` more as held by the messages in flight.
  void hold(std::size_t bytes) EXCLUDES(mutex_);
  // Gives one place back, and the `bytes` its message held.
  void release(std::size_t bytes) EXCLUDES(mutex_);

 private:
  const std::size_t limit_;
  const std::size_t byte_limit_;
  Mutex mutex_;
  std::condition_variable room_;
  std::size_t count_ GUARDED_BY(mutex_) = 0;
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

// One message's place in the count. It travels with the message (the event, the request
// task, the reply) and frees the place when the last holder drops it, so that every way a
// message can finish, written, dropped or ignored, frees it.
class Permit {
 public:
  Permit() = default;
  // Takes over a place already acquired from `count`.
  explicit Permit(std::shared_ptr<InFlight> count) : count_(std::move(count)) {}
  Permit(Permit&& other) noexcept
      : count_(std::move(other.count_)), bytes_(std::exchange(other.bytes_, 0)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { reset(); }

  // Counts `bytes` as held by this message until the permit is dropped. Not on an empty one.
  void hold(std::size_t bytes);

 private:
  void reset();
  std::shared_ptr<InFlight> count_;
  std::size_t bytes_ = 0;
};

// One line on its way to the output.
struct Outgoing {
  std::string frame;  // the encoded message with its line feed
  std::optional<MessageId> request_id;
  std::uint64_t request_serial = 0;     // which request with that id the reply answers
  std::shared_ptr<WriteTicket> ticket;  // set when someone waits for this write
  Permit permit;                        // the request's place in the in-flight count
  // Set for a reply that must not be written once this fires (a cancelled stateless request).
  std::optional<CancelToken> withdrawn;
};

// Closed: the queue was closed before the drain ended, so nothing more can be written.
enum class DrainOutcome { Drained, SendFailed, Closed, TimedOut };

// The bounded queue of lines between the threads that produce them and the output, and the
// count of request tasks that still owe a reply, which the drain waits for.
//
// One thread at a time holds the writer's role and writes; it keeps the role until the queue
// is empty, so a line queued meanwhile is written by it. A request task that finishes while
// nobody writes takes the role itself and writes its own reply, with no hand-off; lines
// pushed while nobody writes wake the session's writer thread (take_queued()), since their
// senders must not block on the output. Any thread.
class OutgoingQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OutgoingQueue(std::size_t capacity = kOutgoingCapacity) : capacity_(capacity) {}

  // Queues a line for whoever writes, waiting for room. False, and the item dropped, when the
  // queue closed or `stop` fired. Never writes on the calling thread.
  bool push(Outgoing item, const CancelToken& stop) EXCLUDES(mutex_);

  // Counts a request task that owes a reply; finish_task() ends it.
  void task_started() EXCLUDES(mutex_);
  // Counts the task as done and delivers its reply, in one step so that the drain never sees
  // neither. When nobody writes, the caller takes the writer's role: the line it must write
  // now comes back (the oldest queued one, its own reply queued behind), and it goes on with
  // next_line(). Otherwise the reply is queued (waiting for room) and nothing comes back.
  // After close() the reply is dropped. Without a reply the task only counts as done.
  std::optional<Outgoing> finish_task(std::optional<Outgoing> reply) EXCLUDES(mutex_);

  // The writer thread: waits until lines are queued and nobody writes, takes the role and
  // returns the first line; nothing once the queue is closed.
  std::optional<Outgoing> take_queued() EXCLUDES(mutex_);

  // The role's holder, after writing a line: the next queued line, or nothing, the role then
  // given up. Nothing too once the queue is closed.
  std::optional<Outgoing> next_line() EXCLUDES(mutex_);

  bool closed() EXCLUDES(mutex_);

  // Marks the drain as begun: write failures from now on end it (fail_drain()).
  void start_draining() EXCLUDES(mutex_);
  bool draining() EXCLUDES(mutex_);
  void fail_drain() EXCLUDES(mutex_);

  // Waits until every request task has delivered its reply and every line is written, a
  // write failed during the drain, the queue is closed, or `deadline` passed.
  DrainOutcome wait_drained(Clock::time_point deadline) EXCLUDES(mutex_);

  // Ends the queue: what is still queued is dropped and its tickets complete with "Transport
  // is closed", take_queued() returns nothing, the role's holder stops after its current line
  // and request tasks that finish later drop their replies.
  void close() EXCLUDES(mutex_);

 private:
  bool has_room() const REQUIRES(mutex_) { return closed_ || items_.size() < capacity_; }
  // Pops the oldest line for the role's holder.
  Outgoing pop_front_locked() REQUIRES(mutex_);

  const std::size_t capacity_;
  Mutex mutex_;
  std::condition_variable changed_;      // room, the drain's end
  std::condition_variable writer_wake_;  // lines queued while nobody writes, or closed
  std::deque<Outgoing> items_ GUARDED_BY(mutex_);
  std::size_t tasks_in_flight_ GUARDED_BY(mutex_) = 0;
  bool writing_ GUARDED_BY(mutex_) = false;  // someone holds the writer's role
  bool closed_ GUARDED_BY(mutex_) = false;
  bool draining_ GUARDED_BY(mutex_) = false;
  bool drain_failed_ GUARDED_BY(mutex_) = false;
};

}  // namespace lirk_mcp::mcp
