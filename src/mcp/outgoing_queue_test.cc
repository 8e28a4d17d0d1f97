/*
 * Tests OutgoingQueue's hand-off of the writer role, blocking and closing, its drain outcomes, and
 * InFlight's message and byte limits as Permits hold them. Each blocking call runs on a std::async
 * thread. still_waiting() shows that the call has not returned after 50 ms, and ends() gives it 10
 * s to return once something releases it. So each test shows both that a call blocks and what
 * unblocks it.
 */
#include "mcp/outgoing_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace lirk_mcp::mcp {
namespace {

using namespace std::chrono_literals;

Outgoing line(std::string text, std::shared_ptr<WriteTicket> ticket = nullptr) {
  // Only the frame and the ticket vary. The request id is empty, the serial is 0, the permit is
  // empty and no withdrawal token is set.
  return Outgoing{std::move(text) + "\n", std::nullopt, 0, std::move(ticket), {}, std::nullopt};
}

// True when `future` is still waiting after a short while: shows a call blocks.
template <typename T>
bool still_waiting(std::future<T>& future) {
  // A call that returns within 50 ms makes this false, so a call that is meant to block must stay
  // blocked.
  return future.wait_for(50ms) == std::future_status::timeout;
}

template <typename T>
bool ends(std::future<T>& future) {
  // The long limit means only a call that never returns fails the test.
  return future.wait_for(10s) == std::future_status::ready;
}

// Maps absence to "none" so that EXPECT_EQ compares lines and their absence alike.
std::string frame_of(const std::optional<Outgoing>& item) { return item ? item->frame : "none"; }

TEST(OutgoingQueueTest, OneHolderWritesEveryLineInTheOrderQueued) {
  OutgoingQueue queue;
  ASSERT_TRUE(queue.push(line("a"), {}));
  ASSERT_TRUE(queue.push(line("b"), {}));
  queue.task_started();
  // Lines are queued and nobody writes, so take_queued() returns at once and takes the role.
  EXPECT_EQ(frame_of(queue.take_queued()), "a\n");
  // A task that finishes while someone writes queues its reply behind.
  EXPECT_EQ(frame_of(queue.finish_task(line("c"))), "none");
  EXPECT_EQ(frame_of(queue.next_line()), "b\n");
  EXPECT_EQ(frame_of(queue.next_line()), "c\n");
  EXPECT_EQ(frame_of(queue.next_line()), "none");  // the role is given up

  // With nobody writing, a finishing task writes its own reply; what was queued goes first.
  queue.task_started();
  // The queue is empty and nobody writes, so the task gets its own reply back and holds the role
  // until next_line() gives it up.
  EXPECT_EQ(frame_of(queue.finish_task(line("d"))), "d\n");
  EXPECT_EQ(frame_of(queue.next_line()), "none");
  ASSERT_TRUE(queue.push(line("e"), {}));
  queue.task_started();
  // The pushed "e" is queued while nobody writes, so it is returned first and "f" waits behind it.
  EXPECT_EQ(frame_of(queue.finish_task(line("f"))), "e\n");
  EXPECT_EQ(frame_of(queue.next_line()), "f\n");
  EXPECT_EQ(frame_of(queue.next_line()), "none");
}

TEST(OutgoingQueueTest, TheWriterThreadWaitsWhileATaskWrites) {
  OutgoingQueue queue;
  queue.task_started();
  // The caller now holds the role, which keeps take_queued() blocked even after "queued" is
  // pushed.
  ASSERT_TRUE(queue.finish_task(line("own")));
  auto writer = std::async(std::launch::async, [&] { return frame_of(queue.take_queued()); });
  ASSERT_TRUE(queue.push(line("queued"), {}));
  ASSERT_TRUE(still_waiting(writer));
  EXPECT_EQ(frame_of(queue.next_line()), "queued\n");  // the holder writes it
  EXPECT_EQ(frame_of(queue.next_line()), "none");
  ASSERT_TRUE(still_waiting(writer));
  // next_line() gave up the role on the line above, so this push wakes the writer thread.
  ASSERT_TRUE(queue.push(line("later"), {}));  // nobody writes now: the writer thread does
  ASSERT_TRUE(ends(writer));
  EXPECT_EQ(writer.get(), "later\n");
}

TEST(OutgoingQueueTest, AReplyWaitsForRoomWhileSomeoneWrites) {
  OutgoingQueue queue(1);
  ASSERT_TRUE(queue.push(line("first"), {}));
  // Pops "first" and holds the role, which leaves room for exactly one more line.
  ASSERT_TRUE(queue.take_queued());
  ASSERT_TRUE(queue.push(line("second"), {}));  // full
  queue.task_started();
  auto finished =
      std::async(std::launch::async, [&] { return frame_of(queue.finish_task(line("reply"))); });
  ASSERT_TRUE(still_waiting(finished));
  // Popping "second" frees the slot. finish_task() queues "reply" behind it and returns nothing,
  // because the role is held.
  EXPECT_EQ(frame_of(queue.next_line()), "second\n");
  ASSERT_TRUE(ends(finished));
  EXPECT_EQ(finished.get(), "none");
  EXPECT_EQ(frame_of(queue.next_line()), "reply\n");
  EXPECT_EQ(frame_of(queue.next_line()), "none");
}

TEST(OutgoingQueueTest, PushWaitsForRoomAndGivesUpOnCancelOrClose) {
  enum class End { Pop, Cancel, Close };
  struct Case {
    const char* name;
    End end;
    bool queued;
  };
  const Case cases[] = {
      {"room made by the writer", End::Pop, true},
      {"sender's signal fired", End::Cancel, false},
      {"queue closed", End::Close, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutgoingQueue queue(1);
    ASSERT_TRUE(queue.push(line("first"), {}));
    CancelSource stop;
    auto pushed =
        std::async(std::launch::async, [&] { return queue.push(line("second"), stop.token()); });
    ASSERT_TRUE(still_waiting(pushed));
    switch (c.end) {
      case End::Pop:
        // Popping "first" frees the slot, so the blocked push succeeds.
        ASSERT_TRUE(queue.take_queued());
        break;
      case End::Cancel:
        stop.cancel();
        break;
      case End::Close:
        // has_room() turns true on close, so the push wakes and then returns false.
        queue.close();
        break;
    }
    ASSERT_TRUE(ends(pushed));
    EXPECT_EQ(pushed.get(), c.queued);
  }
}

TEST(OutgoingQueueTest, CloseDropsQueuedLinesAndTellsTheirSenders) {
  OutgoingQueue queue;
  auto ticket = std::make_shared<WriteTicket>();
  ASSERT_TRUE(queue.push(line("dropped", ticket), {}));
  queue.task_started();
  queue.close();
  // close() already completed the ticket, so this returns without waiting.
  const std::optional<Status> status = ticket->wait({});
  ASSERT_TRUE(status);
  ASSERT_FALSE(status->ok());
  EXPECT_EQ(status->error().message(), "Transport is closed");

  // Later lines are dropped, and their tasks still count as done.
  EXPECT_TRUE(queue.closed());
  EXPECT_FALSE(queue.take_queued());
  EXPECT_FALSE(queue.push(line("late"), {}));
  // The reply is dropped, but the task still counts as done, which lets the drain below end.
  EXPECT_FALSE(queue.finish_task(line("late reply")));
  // With no task left the drain condition already holds at the deadline. drained() outranks
  // closed_, so the result is Drained.
  EXPECT_EQ(queue.wait_drained(OutgoingQueue::Clock::now()), DrainOutcome::Drained);
}

TEST(OutgoingQueueTest, CloseEndsAWriterWaitingForALine) {
  OutgoingQueue queue;
  auto writer = std::async(std::launch::async, [&] { return queue.take_queued(); });
  ASSERT_TRUE(still_waiting(writer));
  queue.close();
  ASSERT_TRUE(ends(writer));
  EXPECT_FALSE(writer.get());
}

TEST(OutgoingQueueTest, DrainWaitsForTasksAndWritesInFlight) {
  OutgoingQueue queue;
  queue.task_started();
  queue.start_draining();
  EXPECT_TRUE(queue.draining());
  // A task still owes its reply.
  EXPECT_EQ(queue.wait_drained(OutgoingQueue::Clock::now() + 20ms), DrainOutcome::TimedOut);

  auto drained = std::async(std::launch::async,
                            [&] { return queue.wait_drained(OutgoingQueue::Clock::now() + 10s); });
  ASSERT_TRUE(queue.push(line("queued"), {}));
  // "queued" is waiting and nobody writes, so the task takes the role and gets "queued"; its reply
  // is queued behind.
  ASSERT_TRUE(queue.finish_task(line("reply")));
  ASSERT_TRUE(still_waiting(drained));  // being written
  // Returns "reply". The queue is now empty, but the role stays held until the next call.
  ASSERT_TRUE(queue.next_line());
  ASSERT_TRUE(still_waiting(drained));  // being written
  // Gives up the role, and with it the last condition the drain waits for.
  ASSERT_FALSE(queue.next_line());
  ASSERT_TRUE(ends(drained));
  EXPECT_EQ(drained.get(), DrainOutcome::Drained);
}

// A drain waiting for a task's reply ends early when nothing it owes can be written any more.
TEST(OutgoingQueueTest, AFailedWriteOrClosingEndsTheDrainWhileTasksStillRun) {
  struct Case {
    const char* name;
    // fail_drain and close share the signature void(), so either can be called through one
    // pointer.
    void (OutgoingQueue::*end)();
    DrainOutcome want;
  };
  const Case cases[] = {
      {"a write failed", &OutgoingQueue::fail_drain, DrainOutcome::SendFailed},
      {"the output is gone", &OutgoingQueue::close, DrainOutcome::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutgoingQueue queue;
    queue.task_started();
    queue.start_draining();
    auto drained = std::async(
        std::launch::async, [&] { return queue.wait_drained(OutgoingQueue::Clock::now() + 10s); });
    ASSERT_TRUE(still_waiting(drained));
    (queue.*c.end)();
    ASSERT_TRUE(ends(drained));
    // For close, the task still counts, so drained() is false and the result is Closed.
    EXPECT_EQ(drained.get(), c.want);
  }
}

TEST(InFlightTest, PermitsHoldPlacesUntilDropped) {
  // Limit of two messages, with the default byte limit.
  auto count = std::make_shared<InFlight>(2);
  std::optional<Permit> first;
  Permit second;
  ASSERT_TRUE(count->acquire({}));
  first.emplace(count);
  ASSERT_TRUE(count->acquire({}));
  // Two places are now taken. The move on the next line leaves `second` empty, so only `moved`
  // gives its place back.
  second = Permit(count);
  Permit moved = std::move(second);  // a moved permit still holds its one place

  auto third = std::async(std::launch::async, [&] { return count->acquire({}); });
  ASSERT_TRUE(still_waiting(third));
  // Dropping the first permit frees one place and wakes the blocked acquire.
  first.reset();
  ASSERT_TRUE(ends(third));
  EXPECT_TRUE(third.get());
  // Takes over the third acquire's place, so the count is back at its limit of two.
  Permit held(count);

  CancelSource stop;
  auto fourth = std::async(std::launch::async, [&] { return count->acquire(stop.token()); });
  ASSERT_TRUE(still_waiting(fourth));
  stop.cancel();
  ASSERT_TRUE(ends(fourth));
  // A cancelled acquire takes no place.
  EXPECT_FALSE(fourth.get());
}

TEST(InFlightTest, TheBytesHeldStopTheReaderToo) {
  // Room for many messages, but only 100 bytes.
  auto count = std::make_shared<InFlight>(10, 100);
  ASSERT_TRUE(count->acquire({}));
  Permit large(count);
  // hold() adds 150 bytes unchecked, so bytes_ is now past the 100-byte limit.
  large.hold(150);  // one message may be larger than the bound: it is already read
  auto next = std::async(std::launch::async, [&] { return count->acquire({}); });
  // Only one of ten places is used, but the 150 bytes held block the next acquire.
  ASSERT_TRUE(still_waiting(next));
  Permit moved = std::move(large);  // the bytes travel with the message
  ASSERT_TRUE(still_waiting(next));
  // Replacing it with an empty permit releases one place and the 150 bytes.
  moved = Permit();
  ASSERT_TRUE(ends(next));
  EXPECT_TRUE(next.get());
  Permit small(count);
  small.hold(99);  // below the bound: one more may be read
  // One message holds 99 bytes, under 100, and uses one of ten places, so acquire returns at once.
  EXPECT_TRUE(count->acquire({}));
}

}  // namespace
}  // namespace lirk_mcp::mcp
