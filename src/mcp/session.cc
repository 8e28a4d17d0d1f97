#include "mcp/session.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/cancellation.h"
#include "base/guarded.h"
#include "base/json_value.h"
#include "base/log.h"
#include "base/thread.h"
#include "base/thread_annotations.h"
#include "mcp/dispatcher.h"
#include "mcp/line_transport.h"
#include "mcp/modern_era.h"
#include "mcp/outgoing_queue.h"
#include "mcp/task_pool.h"
#include "mcp/wire_message.h"

namespace lirk_mcp::mcp {
namespace {

using Clock = std::chrono::steady_clock;

spdlog::logger& logger() { return log::get(log::kMcpTarget); }

// Why the handshake failed; each reason renders as the text the caller logs.
enum class SessionInitError { InputClosed, NotInitializeFirst, WriteFailed };

Error init_error(SessionInitError reason, std::string_view detail = {}) {
  switch (reason) {
    case SessionInitError::InputClosed:
      return Error("connection closed: initialize request");
    case SessionInitError::NotInitializeFirst:
      return Error("expect initialized request, but received: " + std::string(detail));
    case SessionInitError::WriteFailed:
      break;
  }
  return Error("Send message error " + std::string(detail));
}

std::string_view reason_name(SessionEndReason reason) {
  switch (reason) {
    case SessionEndReason::InputEnded:
      return "input ended";
    case SessionEndReason::SessionCancelled:
      return "cancelled";
    case SessionEndReason::SendTaskFailed:
      return "send task failed";
  }
  return "unknown";
}

std::string render_error(const ErrorObject& error) {
  std::string out;
  JsonWriter writer(out);
  write_json(writer, error);
  return out;
}

struct Event {
  // HandshakeFailed: the handshake-era rules end the process; OutputGone: nobody will ever
  // read a reply again. `error` says why.
  enum class Kind { InputEnded, SendTaskFailed, HandshakeFailed, OutputGone };
  Kind kind = Kind::InputEnded;
  std::string failure;
  std::optional<Error> error;
};

// What the session loop waits on: the end of input from the receiving thread and the failure
// of a writer. Unbounded, so that neither waits for the loop.
class EventChannel {
 public:
  void push(Event event) {
    {
      MutexLock lock(mutex_);
      events_.push_back(std::move(event));
    }
    ready_.notify_one();
  }

  // The next event, or nothing once `cancel` fired (which wins over pending events).
  std::optional<Event> pop(const CancelToken& cancel) {
    UniqueLock lock(mutex_);
    cancel.wait(lock.native(), ready_, [this]() REQUIRES(mutex_) { return !events_.empty(); });
    if (cancel.cancelled()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  Mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_ GUARDED_BY(mutex_);
};

struct CancelEntry {
  std::uint64_t serial = 0;
  CancelSource source;
};

// What the receiver has seen of the two protocol eras. Receiving thread only.
struct EraState {
  bool legacy_session = false;  // a handshake-era "initialize" was answered
  bool stateless_seen = false;  // a request meant for the stateless era arrived

  // Before either era began, the handshake-era rules hold: only "ping" and "initialize".
  bool undecided() const { return !legacy_session && !stateless_seen; }

  // The era a request is answered in. Inside a handshake session only the full envelope
  // switches eras; outside one any sign of the stateless era does, so that a malformed
  // stateless request is answered rather than ending the process.
  Era era_of(const RequestMessage& request) const {
    const bool stateless =
        legacy_session ? carries_protocol_version(request) : meant_for_stateless_era(request);
    return stateless ? Era::Modern : Era::Legacy;
  }
};

// Tool calls wait for one lock on the store, so only a few run at once: one holding it, and a
// few that can answer without it (arguments that do not decode, a call cancelled while
// queued) meanwhile. The rest wait in the pool's queue.
constexpr std::size_t kRequestWorkers = 4;

// The writer only writes, logs, and ends the cancellation of the request it answered.
constexpr std::size_t kWriterStackBytes = (std::size_t{64} << 10) * kStackScale;

// Everything the session's threads share. Request tasks and the writer hold it too; every one
// of them has ended when serve_session returns, and the session with them.
struct Session {
  std::shared_ptr<ServerHandler> server;
  std::unique_ptr<LineTransport> transport;
  OutgoingQueue outgoing;
  EventChannel events;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
  // Request id -> the cancellation signal of the request in progress with that id.
  Guarded<std::map<MessageId, CancelEntry>> cancellations;
  // The params of the client's latest "initialize".
  Guarded<std::optional<nlohmann::json>> client_info;
  // Ends the receiving side: its reads and its waits for parse-error answers.
  CancelSource stop_receiving;
  std::uint64_t last_serial = 0;  // receiving thread only
  TaskPool* requests = nullptr;   // the tool-call workers, owned by serve_session
  std::atomic<bool> output_gone_reported{false};
  // Why the output is gone, once it is: what the session ends with.
  Guarded<std::optional<Error>> output_gone;
};

std::string frame_of(const WireMessage& message) {
  std::string frame = encode_message(message);
  frame.push_back('\n');
  return frame;
}

// Queues a line and waits until it is written. Fails when it could not be written or when
// `stop` fired first.
Status send_and_wait(Session& session, std::string frame, const CancelToken& stop) {
  auto ticket = std::make_shared<WriteTicket>();
  if (!session.outgoing.push(Outgoing{std::move(frame), std::nullopt, 0, ticket, {}, std::nullopt},
                             stop)) {
    return Error("Transport is closed");
  }
  std::optional<Status> status = ticket->wait(stop);
  if (!status) return Error("Transport is closed");
  return std::move(*status);
}

void release_cancellation(Session& session, const MessageId& id, std::uint64_t serial) {
  session.cancellations.with_lock([&](std::map<MessageId, CancelEntry>& table) {
    const auto found = table.find(id);
    // A later request may have reused the id; its entry stays.
    if (found == table.end() || found->second.serial != serial) return;
    found->second.source.cancel();
    table.erase(found);
  });
}

// Ends the session once nobody can read a reply any more; only the first report counts.
void report_output_gone(Session& session, const Error& failure) {
  if (session.output_gone_reported.exchange(true)) return;
  Error gone = Error(failure.message()).context("the output is closed");
  session.output_gone.with_lock([&](std::optional<Error>& slot) { slot = gone; });
  // Closing the queue ends a drain in progress too: the loop may have quit already.
  session.outgoing.close();
  session.events.push(Event{Event::Kind::OutputGone, {}, std::move(gone)});
}

// Writes one line and tells whoever waits for it how that went.
void write_line(Session& session, Outgoing& item) {
  if (item.withdrawn && item.withdrawn->cancelled()) {
    // A stateless request cancelled by its client gets no further message.
    logger().debug("response withdrawn id={}", render_message_id(*item.request_id));
    return;
  }
  Status sent = session.transport->send_frame(item.frame);
  if (item.request_id) release_cancellation(session, *item.request_id, item.request_serial);
  if (!sent && session.transport->output_gone()) {
    // No reply can ever be written again: the session ends. A waiting sender (the handshake,
    // a parse-error answer) reports it in its own way.
    if (!item.ticket) report_output_gone(session, sent.error());
  } else if (!sent && !session.outgoing.closed()) {
    if (session.outgoing.draining()) {
      logger().error("failed to send pending response during drain: {}", sent.error().chain());
      session.outgoing.fail_drain();
    } else if (!item.ticket) {
      logger().error("fail to response message: {}", sent.error().chain());
    }
  }
  if (item.ticket) item.ticket->complete(std::move(sent));
}

// Holds the writer's role from `first` on: writes it and every line queued meanwhile, in
// order, until the queue is empty or closed.
void write_lines(Session& session, Outgoing first) {
  try {
    std::optional<Outgoing> item = std::move(first);
    while (item) {
      write_line(session, *item);
      item.reset();  // frees the message's place before the next write may block
      item = session.outgoing.next_line();
    }
  } catch (const std::exception& e) {
    if (session.outgoing.draining()) {
      logger().error("response send task failed during drain: {}", e.what());
      session.outgoing.fail_drain();
    }
    session.outgoing.close();
    session.events.push(Event{Event::Kind::SendTaskFailed, e.what(), std::nullopt});
  }
}

// The writer thread: writes the lines queued by threads that must not block on the output
// (the receiver's answers, the handshake) when no request task is writing. Runs on the
// writer pool until the queue closes.
void run_writer(const std::shared_ptr<Session>& session) {
  while (std::optional<Outgoing> item = session->outgoing.take_queued()) {
    write_lines(*session, std::move(*item));
  }
}

Outgoing reply_line(const MessageId& id, std::uint64_t serial, Reply reply) {
  if (reply.is_error) {
    logger().warn("response error id={} error={}", render_message_id(id), reply.body());
  } else if (logger().should_log(spdlog::level::debug)) {
    logger().debug("response message id={} result={}", render_message_id(id), reply.body());
  }
  return Outgoing{std::move(reply.frame), id, serial, nullptr, {}, std::nullopt};
}

// Dispatches one request into its reply line.
Outgoing answer_request(Session& session, RequestMessage request, Era era, std::uint64_t serial,
                        CancelToken cancellation) {
  const MessageId id = request.id;
  RequestContext context = make_request_context(request, era, cancellation);
  const bool withdrawable = era == Era::Modern;
  Reply reply;
  try {
    reply = dispatch_request(*session.server, std::move(request), std::move(context));
  } catch (const std::exception& e) {
    // The server object should not throw; if it does, the client still gets an answer.
    logger().error("request {} failed: {}", render_message_id(id), e.what());
    reply = error_reply(id, ErrorObject{kInternalError, "Internal error", std::nullopt});
  } catch (...) {
    logger().error("request {} failed", render_message_id(id));
    reply = error_reply(id, ErrorObject{kInternalError, "Internal error", std::nullopt});
  }
  Outgoing line = reply_line(id, serial, std::move(reply));
  if (withdrawable) line.withdrawn = std::move(cancellation);
  return line;
}

void run_request_task(const std::shared_ptr<Session>& session, RequestMessage& request, Era era,
                      std::uint64_t serial, CancelToken cancellation, Permit permit) {
  // A task that only gets a thread after its session ended has no one to answer.
  if (session->outgoing.closed()) {
    (void)session->outgoing.finish_task(std::nullopt);
    return;
  }
  Outgoing reply =
      answer_request(*session, std::move(request), era, serial, std::move(cancellation));
  reply.permit = std::move(permit);
  // Nobody writing: this thread writes its own reply, with no hand-off to the writer.
  if (std::optional<Outgoing> line = session->outgoing.finish_task(std::move(reply))) {
    write_lines(*session, std::move(*line));
  }
}

void store_client_info(Session& session, const std::optional<nlohmann::json>& params) {
  session.client_info.with_lock([&](std::optional<nlohmann::json>& info) { info = params; });
}

std::string describe(const WireMessage& message) { return encode_message(message); }

// Serves a request of an era that has begun. Tool calls go to the pool; everything else is
// answered from fixed data at once.
void handle_request(const std::shared_ptr<Session>& session, RequestMessage request, Era era,
                    Permit permit, const CancelToken& stop) {
  if (logger().should_log(spdlog::level::debug)) {
    logger().debug("received request id={} request={}", render_message_id(request.id),
                   describe(request));
  }
  const std::uint64_t serial = ++session->last_serial;
  CancelSource source;
  session->cancellations.with_lock([&](std::map<MessageId, CancelEntry>& table) {
    // A second request with the same id takes over the entry; the first one goes on.
    table.insert_or_assign(request.id, CancelEntry{serial, source});
  });
  if (request.kind == RequestKind::Initialize && era == Era::Legacy) {
    store_client_info(*session, request.params);
  }

  if (is_tool_call(request)) {
    session->outgoing.task_started();
    std::function<void()> task = [session, request = std::move(request), era, serial,
                                  token = source.token(),
                                  permit = std::make_shared<Permit>(std::move(permit))]() mutable {
      run_request_task(session, request, era, serial, std::move(token), std::move(*permit));
    };
    // Without a worker the call runs here: slower for the calls behind it, but answered.
    if (!session->requests->submit(task)) task();
    return;
  }
  // Everything else is answered from fixed data at once, so it never waits behind tool
  // calls that hold the store. The writer thread writes it: the receiver never blocks on
  // the output, so that the session's end never waits for a client that does not read.
  Outgoing reply = answer_request(*session, std::move(request), era, serial, source.token());
  reply.permit = std::move(permit);
  (void)session->outgoing.push(std::move(reply), stop);
}

// Answers a request without dispatching it, with `error`.
void refuse_request(Session& session, const RequestMessage& request, ErrorObject error,
                    Permit permit, const CancelToken& stop) {
  Outgoing reply = reply_line(request.id, 0, error_reply(request.id, std::move(error)));
  reply.request_id.reset();  // never entered in the cancellation table
  reply.permit = std::move(permit);
  (void)session.outgoing.push(std::move(reply), stop);
}

void handle_notification(Session& session, const NotificationMessage& notification) {
  logger().info("received notification notification={}", describe(notification));
  if (notification.kind == NotificationKind::Cancelled) {
    const nlohmann::json& params = *notification.params;
    const std::optional<MessageId> id = message_id_from_json(params.at("requestId"));
    const auto reason = params.find("reason");
    const std::string reason_text =
        reason != params.end() && reason->is_string() ? reason->get<std::string>() : "";
    session.cancellations.with_lock([&](std::map<MessageId, CancelEntry>& table) {
      const auto found = table.find(*id);
      if (found == table.end()) return;
      logger().info("cancelled id={} reason={}", render_message_id(*id), reason_text);
      // The request runs on; a handshake-era one is still answered, a stateless one not.
      found->second.source.cancel();
      table.erase(found);
    });
  }
  dispatch_notification(notification);
}

Error write_failed(const Status& sent, std::string_view when) {
  return init_error(SessionInitError::WriteFailed, "Transport [" + std::string(kTransportTypeName) +
                                                       "] error: " + sent.error().message() +
                                                       ", when " + std::string(when));
}

// Answers a handshake-era "initialize" that starts the session: the negotiated version, and
// the answer written before the next message is read.
Status start_legacy_session(Session& session, const RequestMessage& request,
                            const CancelToken& stop) {
  store_client_info(session, request.params);
  const std::string& requested =
      request.params->at("protocolVersion").get_ref<const std::string&>();
  const std::string_view version = negotiate_protocol_version(requested);
  if (version != requested) {
    logger().warn(
        "client requested unsupported protocol version; falling back to server default "
        "requested={} default={}",
        requested, version);
  }
  const std::string result = initialize_result(session.server->server_info(), version);
  Status sent = send_and_wait(session, frame_of(ResponseMessage{request.id, result}), stop);
  if (!sent) return write_failed(sent, "sending initialize response");
  logger().info("Service initialized as server client={}",
                session.client_info.with_lock([](const std::optional<nlohmann::json>& info) {
                  std::string out;
                  JsonWriter writer(out);
                  if (info) write_json_value(writer, *info);
                  return out;
                }));
  return {};
}

// A handshake-era request before that era began: "initialize" starts it, "ping" is answered
// on the way. Once a stateless request arrived, any other is a stateless request without its
// envelope; before that it ends the process, as the handshake rules say.
Status serve_before_handshake(const std::shared_ptr<Session>& session, EraState& eras,
                              RequestMessage request, Permit permit, const CancelToken& stop) {
  if (request.kind == RequestKind::Initialize) {
    LIRK_RETURN_IF_ERROR(start_legacy_session(*session, request, stop));
    eras.legacy_session = true;
    return {};
  }
  if (eras.stateless_seen) {
    refuse_request(*session, request, missing_protocol_version(), std::move(permit), stop);
    return {};
  }
  if (request.kind == RequestKind::Ping) {
    Status sent = send_and_wait(*session, frame_of(ResponseMessage{request.id, "{}"}), stop);
    if (!sent) return write_failed(sent, "sending pre-init ping response");
    return {};
  }
  return init_error(SessionInitError::NotInitializeFirst, describe(request));
}

// Runs on the receiving thread. `permit` is the message's place in the in-flight count: a
// request hands it on to its reply; anything else is finished here. `stop` ends a wait for
// room in the outgoing queue. Fails when the handshake-era rules end the session.
Status serve_message(const std::shared_ptr<Session>& session, EraState& eras, WireMessage message,
                     Permit permit, const CancelToken& stop) {
  logger().trace("new event");
  if (auto* request = std::get_if<RequestMessage>(&message)) {
    const Era era = eras.era_of(*request);
    if (era == Era::Modern) {
      eras.stateless_seen = true;
    } else if (!eras.legacy_session) {
      return serve_before_handshake(session, eras, std::move(*request), std::move(permit), stop);
    }
    handle_request(session, std::move(*request), era, std::move(permit), stop);
    return {};
  }
  if (const auto* notification = std::get_if<NotificationMessage>(&message)) {
    if (eras.undecided() && !meant_for_stateless_era(*notification)) {
      return init_error(SessionInitError::NotInitializeFirst, describe(message));
    }
    handle_notification(*session, *notification);
    return {};
  }
  if (eras.undecided()) return init_error(SessionInitError::NotInitializeFirst, describe(message));
  if (const auto* error = std::get_if<ErrorMessage>(&message); error && !error->id) {
    logger().debug("received id-less peer error error={}", render_error(error->error));
  }
  // Responses, and errors with an id, would answer requests of ours; we send none.
  return {};
}

// The receiving thread: reads the next line only while the messages in flight leave room,
// and serves each message itself. A wait ends when the receiving side stops, which then ends
// the input as an interrupted read would.
void receive_messages(const std::shared_ptr<Session>& session) {
  const CancelToken stop = session->stop_receiving.token();
  EraState eras;
  while (session->in_flight->acquire(stop)) {
    Permit permit(session->in_flight);
    std::optional<WireMessage> message = session->transport->receive_message();
    if (!message) break;
    // What the message holds counts until it is finished, so that large requests waiting
    // behind a busy store stop the reading as surely as many small ones do.
    permit.hold(held_bytes(*message));
    Status served = serve_message(session, eras, std::move(*message), std::move(permit), stop);
    if (!served) {
      session->events.push(Event{Event::Kind::HandshakeFailed, {}, std::move(served).error()});
      return;
    }
  }
  if (session->transport->output_gone()) {
    // A parse-error answer found the output closed.
    report_output_gone(*session, Error(std::strerror(EPIPE)));
  } else if (eras.undecided()) {
    session->events.push(
        Event{Event::Kind::HandshakeFailed, {}, init_error(SessionInitError::InputClosed)});
  } else {
    session->events.push(Event{Event::Kind::InputEnded, {}, std::nullopt});
  }
}

// Waits for the end of the session: the receiving thread serves every message itself, so the
// loop only learns that the input ended, that a writer failed, that the handshake-era rules
// ended the session, or that `cancel` fired.
Result<SessionEndReason> run_loop(const std::shared_ptr<Session>& session,
                                  const CancelToken& cancel) {
  for (;;) {
    std::optional<Event> event = session->events.pop(cancel);
    if (!event) {
      logger().info("task cancelled");
      return SessionEndReason::SessionCancelled;
    }
    logger().trace("new event");
    switch (event->kind) {
      case Event::Kind::InputEnded:
        logger().info("input stream terminated");
        return SessionEndReason::InputEnded;
      case Event::Kind::SendTaskFailed:
        logger().error("send task failed: {}", event->failure);
        return SessionEndReason::SendTaskFailed;
      case Event::Kind::HandshakeFailed:
      case Event::Kind::OutputGone:
        return std::move(*event->error);
    }
  }
}

// Gives replies in flight their time: all of it when the input ended, less after a
// cancellation, none after a writer failed. Ends early once the output is gone.
void drain(Session& session, SessionEndReason reason, const DrainLimits& limits) {
  if (reason == SessionEndReason::SendTaskFailed) return;
  const auto limit =
      reason == SessionEndReason::InputEnded ? limits.after_input_ended : limits.after_cancellation;
  session.outgoing.start_draining();
  if (session.outgoing.wait_drained(Clock::now() + limit) == DrainOutcome::TimedOut) {
    logger().warn("timed out draining in-flight responses");
  }
}

// Cancels every request still in progress, which interrupts its store work.
void cancel_requests(Session& session) {
  session.cancellations.with_lock([](std::map<MessageId, CancelEntry>& table) {
    for (auto& entry : table) entry.second.source.cancel();
    table.clear();
  });
}

// Closes the writer and cancels every request still running.
void close_session(Session& session) {
  // The queue first: a request task that takes the writer's role in between must find it
  // closed rather than fail on the closed writer and log that as a failed write.
  session.outgoing.close();
  session.transport->close_writer();
  cancel_requests(session);
}

// A session thread that has not ended within its bound after its work was cancelled is stuck
// where nothing reaches it: in a write to a client that reads no more, or in a call that
// ignores its cancellation. Returning would let it run on while the program tears down what it
// uses (the server, the logger, the static state of SQLite and ICU at exit). So the process
// ends here, at once, without running anything more: it never writes a database, so nothing
// is left half done but that one reply, which nobody was reading.
[[noreturn]] void end_process_with_stuck_threads(std::chrono::milliseconds bound) {
  logger().error("a session thread is still busy {} ms after the session ended; ending the process",
                 bound.count());
  logger().flush();
  std::_Exit(1);
}

}  // namespace

Result<SessionEndReason> serve_session(std::shared_ptr<ServerHandler> server, int input_fd,
                                       int output_fd, CancelToken cancel, DrainLimits limits) {
  Result<std::unique_ptr<LineTransport>> transport = LineTransport::open(input_fd, output_fd);
  if (!transport) return std::move(transport).error();
  auto session = std::make_shared<Session>();
  session->server = std::move(server);
  session->transport = std::move(*transport);
  Session* raw_session = session.get();  // the transport lives inside the session
  session->transport->set_parse_error_sender([raw_session](std::string_view frame) {
    return send_and_wait(*raw_session, std::string(frame), raw_session->stop_receiving.token())
        .ok();
  });
  // The session's own threads: without a writer or a receiver it cannot run at all. The
  // pools are declared before the receiver, so that however this returns the receiver (which
  // submits to them) is joined first.
  TaskPool requests(kRequestWorkers, kCallStackBytes);
  TaskPool writer(1, kWriterStackBytes);
  session->requests = &requests;
  std::function<void()> write_lines_job = [session] { run_writer(session); };
  if (!writer.submit(write_lines_job)) {
    return Error("could not start the session's writer thread");
  }
  Result<Thread> started_receiver =
      Thread::start(kCallStackBytes, [session] { receive_messages(session); });
  if (!started_receiver) {
    close_session(*session);
    return std::move(started_receiver)
        .error()
        .context("could not start the session's receiving thread");
  }
  Thread receiver = std::move(started_receiver).value();

  Result<SessionEndReason> ended = run_loop(session, cancel);
  // The receiver reads no further; it is joined below with the rest.
  session->stop_receiving.cancel();
  session->transport->interrupt_receive();
  // After a handshake-era failure, answers already on their way (to "server/discover", say)
  // are still written; once the output is gone, nothing can be.
  if (!session->output_gone_reported.load()) {
    drain(*session, ended ? *ended : SessionEndReason::InputEnded, limits);
  }
  close_session(*session);
  // Every thread now ends: the calls still running were cancelled, which stops their work
  // within milliseconds, and a line being written is finished.
  const auto deadline = Clock::now() + limits.threads_end;
  if (!receiver.join_until(deadline)) {
    end_process_with_stuck_threads(limits.threads_end);
  }
  // A request the receiver took in while the session was closing was not in the table yet.
  cancel_requests(*session);
  const bool requests_ended = requests.shut_down(deadline);
  if (!writer.shut_down(deadline) || !requests_ended) {
    end_process_with_stuck_threads(limits.threads_end);
  }
  // The output may have gone during the drain, after the loop quit for another reason.
  if (ended) {
    std::optional<Error> gone = session->output_gone.with_lock(
        [](std::optional<Error>& slot) { return std::exchange(slot, std::nullopt); });
    if (gone) ended = std::move(*gone);
  }
  if (ended) logger().info("serve finished reason={}", reason_name(*ended));
  return ended;
}

}  // namespace lirk_mcp::mcp
