/*
 * Tests that drive serve_session end to end through PipeSession, which pairs the session with
 * pipes and a shared FakeServer: each test writes raw input lines, reads the reply lines, and
 * checks the session's end result and its captured log. The cases cover line framing and
 * parse-error answers, the handshake-era rules and version negotiation, pings answered while tool
 * calls block, cancellation and duplicate ids, the drain limits after end of input or
 * cancellation, an output that closes, and floods, huge lines and a stuck call. Most tests call
 * initialize first, then release blocked calls by opening the server's slow_gate and wait on its
 * started and finished counters.
 */
#include "mcp/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "mcp/task_pool.h"
#include "mcp/wire_message.h"
#include "support/pipe_session.h"

namespace lirk_mcp::mcp {
namespace {

using namespace std::chrono_literals;
using testing::call_line;
using testing::CapturedLog;
using testing::FakeServer;
using testing::initialize_line;
using testing::ping_line;
using testing::PipeSession;

// Splices the id in as raw JSON text, so a text id must be passed with its quotes:
// pong(R"("abc")") gives ...,"id":"abc",...
std::string pong(std::string_view id) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":{}})";
}

// The id of a reply line, as it appears on the wire.
std::string reply_id(const std::string& line) {
  // Re-serializing the parsed id compares ids as JSON text: a numeric 11 becomes "11". Tests use
  // it where the order of replies depends on worker scheduling.
  const nlohmann::json reply = nlohmann::json::parse(line);
  return reply.at("id").dump();
}

// Tool calls that run until their cancellation fires, as the server's store work does.
void calls_run_until_cancelled(FakeServer& server) {
  // The callback opens the gate once the call's token is cancelled, so the call returns only when
  // the session cancels it (drain timeout, session cancel or close). This lets tests count
  // finished calls after the session returns.
  server.on_call = [](const ToolCallContext& context) {
    testing::Gate cancelled;
    const OnCancel open(context.cancellation, [&cancelled] { cancelled.open(); });
    cancelled.wait();
    return CallToolResult::success("stopped");
  };
}

class SessionTest : public ::testing::Test {
 protected:
  // A fresh fake per test, shared with PipeSession, so a test can set on_call or big_size, open
  // slow_gate and read the started, finished and seen records.
  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
  // Captures the session's log lines so tests can check their level and text; wait_for is needed
  // where the line is logged after the reply is written.
  CapturedLog log_;

  // Everything written before the answer to a ping with the given id.
  static std::vector<std::string> lines_before_pong(PipeSession& session, std::string_view id) {
    std::vector<std::string> lines;
    for (;;) {
      std::optional<std::string> line = session.read_line();
      if (!line) {
        ADD_FAILURE() << "no answer to the closing ping";
        return lines;
      }
      if (*line == pong(id)) return lines;
      lines.push_back(*line);
    }
  }
};

TEST_F(SessionTest, FramesLinesAndAnswersUndecodableOnes) {
  // The fixed line the transport answers for any input line that does not decode.
  const std::string parse_error(kParseErrorLine);
  struct Case {
    const char* name;
    std::string input;  // raw bytes, line ends included
    std::vector<std::string> want;
  };
  // Each case's input is followed by the fence ping; want lists exactly the lines expected before
  // its pong, so {} means the input was silently dropped.
  const std::vector<Case> cases = {
      {"line feed", ping_line("1") + "\n", {pong("1")}},
      {"carriage return and line feed", ping_line("1") + "\r\n", {pong("1")}},
      {"empty line", "\n", {}},
      {"carriage return only", "\r\n", {}},
      {"spaces only", "   \n", {parse_error}},
      {"byte-order mark", "\xEF\xBB\xBF" + ping_line("2") + "\n", {pong("2")}},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + ping_line("2") + "\n", {parse_error}},
      {"not json", "not json\n", {parse_error}},
      {"batch", "[" + ping_line("3") + "]\n", {parse_error}},
      {"jsonrpc 1.0",
       R"({"jsonrpc":"1.0","id":1,"method":"ping"})"
       "\n",
       {parse_error}},
      {"non-MCP method dropped",
       R"({"method":"foo/bar"})"
       "\n",
       {}},
      {"request method without jsonrpc",
       R"({"method":"tools/call"})"
       "\n",
       {parse_error}},
      {"standard notification without jsonrpc",
       R"({"method":"notifications/initialized"})"
       "\n",
       {parse_error}},
      {"text id echoed", ping_line(R"("abc")") + "\n", {pong(R"("abc")")}},
      {"largest id echoed", ping_line("9223372036854775807") + "\n", {pong("9223372036854775807")}},
      {"null id makes a notification", ping_line("null") + "\n", {}},
      {"fraction id makes a notification", ping_line("1.5") + "\n", {}},
      {"custom notification with id is a request",
       R"({"jsonrpc":"2.0","id":7,"method":"notifications/custom"})"
       "\n",
       {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"notifications/custom"}})"}},
      {"client response ignored",
       R"({"jsonrpc":"2.0","id":5,"result":{}})"
       "\n",
       {}},
      {"client error ignored",
       R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"}})"
       "\n",
       {}},
      {"two lines in one write",
       ping_line("4") + "\n" + ping_line("5") + "\n",
       {pong("4"), pong("5")}},
  };
  // One session serves every case, so each case also checks that the one before left the session
  // running.
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent raw, line ends included; send_line adds the line feed itself.
    session.send(c.input);
    session.send_line(ping_line(R"("end")"));
    EXPECT_EQ(lines_before_pong(session, R"("end")"), c.want);
  }
  // At least one case reached handle_notification, which logs every notification at info.
  EXPECT_TRUE(log_.contains("info", "received notification"));
}

TEST_F(SessionTest, AnswersALastLineWithoutLineFeedThenEnds) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  // A final line without a line feed must still be served once the input closes; then the loop
  // ends with InputEnded and serve_session logs its closing line.
  session.send(ping_line("9"));
  session.close_input();
  EXPECT_EQ(session.read_line(), pong("9"));
  auto ended = session.wait_end();
  ASSERT_TRUE(ended && ended->ok());
  EXPECT_EQ(ended->value(), SessionEndReason::InputEnded);
  EXPECT_TRUE(log_.contains("info", "input stream terminated"));
  EXPECT_TRUE(log_.contains("info", "serve finished"));
}

TEST_F(SessionTest, AnswersPingsBeforeInitialize) {
  PipeSession session(server_);
  // Before initialize, pings are answered through send_and_wait and the undecodable line gets its
  // parse-error answer, each written before the next line is read, so the replies come back in
  // input order.
  session.send_line(ping_line("1"));
  session.send_line(ping_line(R"("a")"));
  session.send_line("not json");
  session.send_line(initialize_line("2"));
  EXPECT_EQ(session.read_line(), pong("1"));
  EXPECT_EQ(session.read_line(), pong(R"("a")"));
  EXPECT_EQ(session.read_line(), std::string(kParseErrorLine));
  // The initialize result carries the negotiated version, the server's name and kVersion, and the
  // fake's instructions.
  EXPECT_EQ(
      session.read_line(),
      R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"Lirk","version":")" +
          std::string(kVersion) + R"("},"instructions":"Read-only access for tests."}})");
  // start_legacy_session logs this only after its reply was written, hence wait_for and not
  // contains.
  EXPECT_TRUE(log_.wait_for("info", "Service initialized as server"));
  // The logged client info is the stored params of the initialize that initialize_line builds.
  EXPECT_TRUE(log_.contains("info", "test-client"));
}

TEST_F(SessionTest, NegotiatesTheProtocolVersion) {
  struct Case {
    const char* requested;
    const char* answered;
  };
  // A supported version is echoed back; any other falls back to the server default, and only then
  // does start_legacy_session log a warning.
  const Case cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2026-07-28"}, {"2024-10-07", "2025-11-25"},
      {"2027-01-01", "2025-11-25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    // A new session per case: only the first initialize negotiates, a later one is answered with
    // the server's own version.
    PipeSession session(server_);
    session.send_line(initialize_line("1", c.requested));
    const std::optional<std::string> reply = session.read_line();
    ASSERT_TRUE(reply);
    EXPECT_EQ(nlohmann::json::parse(*reply).at("result").at("protocolVersion"), c.answered);
    const bool warned = log_.contains(
        "warning", std::string("falling back to server default requested=") + c.requested);
    EXPECT_EQ(warned, std::string_view(c.requested) != c.answered);
  }
  EXPECT_TRUE(log_.contains("warning", "default=2025-11-25"));
}

TEST_F(SessionTest, FailsTheHandshakeWithoutWritingAnything) {
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  };
  // Each input must end the session with init_error's text and nothing written. Empty input and a
  // ping alone leave the eras undecided when input ends, giving InputClosed; any other first
  // message gives NotInitializeFirst with describe's re-encoding, which is why the initialize
  // case's params come back with their keys in a different order.
  const Case cases[] = {
      {"input closed", "", "connection closed: initialize request"},
      {"input closed after pings", ping_line("1") + "\n", "connection closed: initialize request"},
      {"tools/list first",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
       "\n",
       R"(expect initialized request, but received: {"jsonrpc":"2.0","id":1,"method":"tools/list"})"},
      {"initialize without client version",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"c"}}})"
       "\n",
       R"(expect initialized request, but received: {"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"c"},"protocolVersion":"2025-11-25"}})"},
      {"initialized notification first",
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n",
       R"(expect initialized request, but received: {"jsonrpc":"2.0","method":"notifications/initialized"})"},
      {"client response first",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"
       "\n",
       R"(expect initialized request, but received: {"jsonrpc":"2.0","id":1,"result":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeSession session(server_);
    session.send(c.input);
    session.close_input();
    auto ended = session.wait_end();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(ended->ok());
    EXPECT_EQ(ended->error().message(), c.error);
    // Only the pings were answered.
    if (c.input.starts_with(ping_line("1"))) {
      EXPECT_EQ(session.read_line(), pong("1"));
    }
    // Nothing more may be written after the failed handshake.
    EXPECT_TRUE(session.silent_for(10ms));
  }
}

TEST_F(SessionTest, FailsTheHandshakeWhenTheAnswerCannotBeWritten) {
  struct Case {
    std::string line;
    std::string when;
  };
  const Case cases[] = {{ping_line("1"), "sending pre-init ping response"},
                        {initialize_line(), "sending initialize response"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    PipeSession session(server_);
    // Closing the reader first makes the answer's write fail with EPIPE; send_and_wait reports the
    // failure, write_failed adds the transport name and the step, and the receiving thread ends
    // the session with HandshakeFailed.
    session.close_output_reader();
    session.send_line(c.line);
    auto ended = session.wait_end();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(ended->ok());
    EXPECT_EQ(ended->error().message(),
              "Send message error Transport [lirk_mcp::mcp::LineTransport] error: " +
                  std::error_code(EPIPE, std::generic_category()).message() + ", when " + c.when);
  }
}

// A tool call right after the initialize reply is served without waiting for the initialized
// notification.
TEST_F(SessionTest, ServesRequestsWithoutWaitingForInitialized) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  session.send_line(call_line(3, "echo", R"({"q":1})"));
  EXPECT_EQ(
      session.read_line(),
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"echo {\"q\":1}"}],"isError":false}})");
  session.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // Waits until the notification was dispatched, which its log line shows.
  EXPECT_TRUE(log_.wait_for("info", "client initialized"));
  // A later initialize is answered with the server's own version.
  session.send_line(initialize_line("4", "2024-11-05"));
  const std::optional<std::string> reply = session.read_line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(*reply).at("result").at("protocolVersion"), "2025-11-25");
  session.send_line(ping_line("5"));  // errors are logged as warnings
  // An unsupported method gets a method-not-found error, which reply_line logs at warn with the
  // id.
  session.send_line(R"({"jsonrpc":"2.0","id":6,"method":"prompts/get","params":{"name":"p"}})");
  EXPECT_EQ(session.read_line(), pong("5"));
  EXPECT_EQ(session.read_line(),
            R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"prompts/get"}})");
  EXPECT_TRUE(log_.wait_for("warning", "response error id=6"));
}

TEST_F(SessionTest, AnswersPingsWhileToolCallsBlock) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  // Three slow calls each hold a request worker until slow_gate opens.
  for (int id = 1; id <= 3; ++id) session.send_line(call_line(id, "slow"));
  ASSERT_TRUE(server_->started.wait_for(3));
  // Ping and tools/list are answered on the receiving thread and written by the writer, so they
  // never wait for the blocked workers; the 2 s timeouts bound that.
  session.send_line(ping_line("10"));
  session.send_line(R"({"jsonrpc":"2.0","id":11,"method":"tools/list"})");
  EXPECT_EQ(session.read_line(2s), pong("10"));
  const std::optional<std::string> tools = session.read_line(2s);
  ASSERT_TRUE(tools);
  EXPECT_EQ(reply_id(*tools), "11");
  server_->slow_gate.open();
  // The three replies come in whatever order the workers finish, so only the set of ids is
  // checked.
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::string> reply = session.read_line();
    ASSERT_TRUE(reply);
    ids.insert(reply_id(*reply));
  }
  EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3"}));
}

TEST_F(SessionTest, CancelledRequestsAreStillAnswered) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  session.send_line(call_line(5, "slow"));
  ASSERT_TRUE(server_->started.wait_for(1));
  // The first notification names the running call; the second names an id that is in no table
  // entry, so it is dropped without a log line.
  session.send_line(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"user"}})");
  session.send_line(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  ASSERT_TRUE(log_.wait_for("info", "cancelled id=5 reason=user"));
  session.send_line(ping_line("6"));  // the loop has handled both notifications
  EXPECT_EQ(session.read_line(), pong("6"));
  EXPECT_FALSE(log_.contains("info", "cancelled id=99"));
  {
    std::lock_guard lock(server_->seen_mutex);
    // The call's context token was cancelled, yet a handshake-era call is still answered once it
    // returns.
    EXPECT_TRUE(server_->seen.at(0).cancellation.cancelled());
  }
  server_->slow_gate.open();
  const std::optional<std::string> reply = session.read_line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply_id(*reply), "5");
}

// The second request takes over the id's cancellation entry while the first runs on;
// release_cancellation checks the serial, so the slow call's late reply does not remove the
// other's entry.
TEST_F(SessionTest, AnswersTwoRequestsWithTheSameId) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  session.send_line(call_line(9, "slow"));
  session.send_line(call_line(9, "echo"));
  // The echo call is answered first because the slow call blocks until the gate opens.
  const std::optional<std::string> first = session.read_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(reply_id(*first), "9");
  EXPECT_NE(first->find("echo"), std::string::npos);
  server_->slow_gate.open();
  const std::optional<std::string> second = session.read_line();
  ASSERT_TRUE(second);
  EXPECT_EQ(reply_id(*second), "9");
}

TEST_F(SessionTest, RepliesInFlightAreWrittenAfterTheInputCloses) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  session.send_line(call_line(1, "slow"));
  ASSERT_TRUE(server_->started.wait_for(1));
  // The call is released only after the loop ended on the end of input, so its reply is written
  // during the drain, well within the 5 s default limit.
  session.close_input();
  ASSERT_TRUE(log_.wait_for("info", "input stream terminated"));
  server_->slow_gate.open();
  const std::optional<std::string> reply = session.read_line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply_id(*reply), "1");
  auto ended = session.wait_end();
  ASSERT_TRUE(ended && ended->ok());
  EXPECT_EQ(ended->value(), SessionEndReason::InputEnded);
  EXPECT_FALSE(log_.contains("warning", "timed out draining"));
}

TEST_F(SessionTest, DrainGivesUpOnACallThenCancelsItAndWaitsForItsEnd) {
  calls_run_until_cancelled(*server_);
  // 300 ms drain limits with the default 2 s for threads to end: the drain times out,
  // close_session cancels the call, it returns, and the pools are joined before serve_session
  // returns.
  PipeSession session(server_, DrainLimits{300ms, 300ms});
  ASSERT_TRUE(session.initialize());
  session.send_line(call_line(1, "slow"));
  ASSERT_TRUE(server_->started.wait_for(1));
  session.close_input();
  auto ended = session.wait_end(5s);
  ASSERT_TRUE(ended && ended->ok());
  EXPECT_EQ(ended->value(), SessionEndReason::InputEnded);
  EXPECT_TRUE(log_.contains("warning", "timed out draining in-flight responses"));
  // No thread of the session outlives it: the call has ended, and its late reply was dropped.
  EXPECT_EQ(server_->finished.value(), 1);
  EXPECT_TRUE(session.silent_for(100ms));
}

// A thread that nothing can stop (here a call that ignores its cancellation) must not run on
// past the session into the program's exit: the process ends, with one ERROR line.
TEST_F(SessionTest, AThreadStillBusyPastItsBoundEndsTheProcess) {
  // Re-executes the test binary for the death test, as the session starts threads before the child
  // dies.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stuck_session = [] {
    auto server = std::make_shared<FakeServer>();
    // The slow call waits on a gate nobody opens and ignores its cancellation, so the 200 ms bound
    // for threads to end passes and end_process_with_stuck_threads exits with status 1.
    PipeSession session(server, DrainLimits{100ms, 100ms, 200ms});
    (void)session.initialize();
    session.send_line(call_line(1, "slow"));
    (void)server->started.wait_for(1);
    session.close_input();
    (void)session.wait_end(10s);
  };
  // The expected text includes the bound, 200 ms, in the ERROR line.
  EXPECT_EXIT(stuck_session(), ::testing::ExitedWithCode(1),
              "ERROR lirk_mcp::mcp: a session thread is still busy 200 ms after the session "
              "ended; ending the process");
}

TEST_F(SessionTest, AnEndingSessionFinishesTheLineItIsWriting) {
  // A 2 MiB reply is far larger than a pipe holds, so its write blocks in the middle of the line
  // while nobody reads.
  server_->big_size = 2 * 1024 * 1024;
  PipeSession session(server_, DrainLimits{100ms, 100ms});
  ASSERT_TRUE(session.initialize());
  for (int id = 1; id <= 4; ++id) session.send_line(call_line(id, "big"));

  // The first reply is being written once its first bytes arrive; unread, it then waits on
  // the full pipe, in the middle of its line.
  std::string received;
  // The first 64 KiB arriving show the first reply is being written.
  ASSERT_TRUE(session.read_chunk(received, 64 * 1024, 10s));
  session.close_input();
  // A slow reader, about 3 MB/s: the drain runs out in the middle of the first reply, and the
  // session must finish that line (in about 0.6 s) before it returns.
  std::atomic<bool> ended{false};
  std::chrono::steady_clock::time_point ended_at;
  std::chrono::steady_clock::time_point last_feed_at;
  // Reads 64 KiB every 20 ms, about 3.2 MB/s; after the session returned it waits at most 300 ms
  // more for bytes already in the pipe.
  std::thread reader([&] {
    for (;;) {
      const std::size_t before = received.size();
      if (!session.read_chunk(received, 64 * 1024, ended ? 300ms : 2s)) return;
      // Records when a line end last arrived, to check that no line was finished after the session
      // returned.
      if (received.find('\n', before) != std::string::npos) {
        last_feed_at = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  auto result = session.wait_end(10s);
  ended_at = std::chrono::steady_clock::now();
  ended = true;
  reader.join();
  ASSERT_TRUE(result && result->ok());
  ASSERT_FALSE(received.empty());
  // A last byte other than a line feed would mean the ending session cut a reply short.
  EXPECT_EQ(received.back(), '\n') << "a line was cut";
  // What was on its way when the session returned was already in the pipe, not written later.
  EXPECT_LT(last_feed_at - ended_at, 300ms);
  std::size_t lines = 0;
  // Every complete line must be valid JSON, so no reply was interleaved with another.
  for (std::size_t begin = 0, end; (end = received.find('\n', begin)) != std::string::npos;
       begin = end + 1, ++lines) {
    EXPECT_TRUE(nlohmann::json::accept(received.substr(begin, end - begin)));
  }
  EXPECT_GE(lines, 1u);
  // The 100 ms drain limit ran out while the first reply was still being written.
  EXPECT_TRUE(log_.contains("warning", "timed out draining in-flight responses"));
}

TEST_F(SessionTest, CancellationDrainsForItsOwnLimit) {
  calls_run_until_cancelled(*server_);
  // The limit after end of input is far longer: the drain must use the cancellation one.
  PipeSession session(server_, DrainLimits{10s, 300ms});
  ASSERT_TRUE(session.initialize());
  session.send_line(call_line(1, "slow"));
  ASSERT_TRUE(server_->started.wait_for(1));
  const auto start = std::chrono::steady_clock::now();
  // Cancelling makes run_loop return SessionCancelled, so drain waits after_cancellation (300 ms)
  // and close_session then cancels the call.
  session.cancel();
  auto ended = session.wait_end(10s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(ended && ended->ok());
  EXPECT_EQ(ended->value(), SessionEndReason::SessionCancelled);
  // At least the 300 ms drain, with 10 ms slack for timer granularity, and far less than the 10 s
  // end-of-input limit.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(log_.contains("info", "task cancelled"));
  EXPECT_EQ(server_->finished.value(), 1);
}

TEST_F(SessionTest, EndsWhenTheOutputIsClosedForGood) {
  // report_output_gone wraps the write's error under this context, so chain() gives the context,
  // then the EPIPE text.
  const std::string closed =
      "the output is closed: " + std::error_code(EPIPE, std::generic_category()).message();
  struct Case {
    const char* name;
    std::string line;  // a line whose answer finds the output closed
  };
  // A ping's reply is written without a ticket, so write_line reports the closed output itself; a
  // parse-error answer has a waiting ticket, so receive_messages reports it once the transport
  // says the output is gone.
  const Case cases[] = {{"a reply", ping_line("1")}, {"a parse-error answer", "not json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeSession session(server_);
    ASSERT_TRUE(session.initialize());
    session.close_output_reader();
    session.send_line(c.line);
    // The session ends by itself, with its input still open, and says why.
    auto ended = session.wait_end();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(ended->ok());
    EXPECT_EQ(ended->error().chain(), closed);
  }
  // Nothing of it is logged here: the one ERROR line is the caller's.
  EXPECT_FALSE(log_.contains("error", ""));
}

// The loop has quit on the end of the input when the reply of a call still running finds
// nobody reading: the session ends the same way as before, not as if all was written.
TEST_F(SessionTest, AnOutputThatGoesDuringTheDrainEndsTheSessionTheSameWay) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  session.send_line(call_line(1, "slow"));
  ASSERT_TRUE(server_->started.wait_for(1));
  session.close_input();
  ASSERT_TRUE(log_.wait_for("info", "input stream terminated"));
  // The loop already returned InputEnded and the drain is waiting when the call's reply finds no
  // reader.
  session.close_output_reader();
  server_->slow_gate.open();
  auto ended = session.wait_end();
  ASSERT_TRUE(ended);
  ASSERT_FALSE(ended->ok());
  // report_output_gone stored the error and closed the queue, ending the drain; serve_session then
  // replaces InputEnded with it.
  EXPECT_EQ(ended->error().chain(),
            "the output is closed: " + std::error_code(EPIPE, std::generic_category()).message());
  EXPECT_FALSE(log_.contains("error", "")) << "the one ERROR line is the caller's";
  // The closed queue ended the drain early, so it never reached its limit.
  EXPECT_FALSE(log_.contains("warning", "timed out draining")) << "the drain waited on";
}

TEST_F(SessionTest, ServesTwoHundredRequestsInFlight) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  constexpr int kCalls = 200;
  // Far more calls than workers: four run, the rest wait in the pool's queue or behind the
  // in-flight count.
  for (int id = 1; id <= kCalls; ++id) session.send_line(call_line(id, "slow"));
  // Even with every worker blocked, pings are answered.
  ASSERT_TRUE(server_->started.wait_for(1));
  session.send_line(ping_line(R"("live")"));
  EXPECT_EQ(session.read_line(2s), pong(R"("live")"));
  server_->slow_gate.open();
  std::set<std::string> ids;
  for (int i = 0; i < kCalls; ++i) {
    const std::optional<std::string> reply = session.read_line();
    ASSERT_TRUE(reply) << "after " << i << " replies";
    ids.insert(reply_id(*reply));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

TEST_F(SessionTest, AnswersAFloodInFullOnceTheClientReadsItsReplies) {
  // At 128 KiB every reply fills a pipe's buffer by itself, so a write blocks until the test
  // reads.
  server_->big_size = 128 * 1024;  // every reply fills a pipe's buffer by itself
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  constexpr int kCalls = 100;
  constexpr int kPings = 1000;
  const std::string padding(1024, 'p');
  // More input than a pipe holds, written before any reply is read: the session may stop
  // reading while its replies wait, and must answer everything, in whole lines, once read.
  auto sent = std::async(std::launch::async, [&] {
    for (int i = 0; i < kCalls + kPings; ++i) {
      if (i < kCalls) {
        session.send_line(call_line(i, "big"));
      } else {
        session.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                          R"(,"method":"ping","params":{"_meta":{"pad":")" + padding + R"("}}})");
      }
    }
  });
  // Waits until replies are piling up unread before reading anything.
  ASSERT_TRUE(server_->finished.wait_for(2));  // replies pile up unread: each fills the pipe
  std::set<std::string> ids;
  for (int i = 0; i < kCalls + kPings; ++i) {
    const std::optional<std::string> reply = session.read_line();
    ASSERT_TRUE(reply) << "after " << i << " replies";
    // Whole lines only: every one is a complete reply.
    const nlohmann::json parsed = nlohmann::json::parse(*reply);
    const int id = parsed.at("id").get<int>();
    if (id < kCalls) {
      EXPECT_EQ(
          parsed.at("result").at("content").at(0).at("text").get_ref<const std::string&>().size(),
          server_->big_size);
    }
    ids.insert(std::to_string(id));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls + kPings));
  // The sender finished within 20 s, so reading resumed once replies were read.
  EXPECT_EQ(sent.wait_for(20s), std::future_status::ready) << "the session stopped reading";
}

TEST_F(SessionTest, SurvivesDeepNestingAndHugeLines) {
  PipeSession session(server_);
  ASSERT_TRUE(session.initialize());
  // Nesting far past the 128 levels the JSON reader allows must give a parse-error answer, not
  // exhaust the receiving thread's stack.
  const std::size_t depth = 100000;
  session.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" +
                    std::string(depth, '[') + std::string(depth, ']') + "}}");
  EXPECT_EQ(session.read_line(), std::string(kParseErrorLine));

  // A 50 MiB line is sent from another thread, as the pipe blocks the writer until the session
  // reads it.
  const std::size_t huge = 50u * 1024 * 1024;
  auto sent = std::async(std::launch::async, [&] {
    session.send_line(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"pad":")" +
        std::string(huge, 'h') + R"("}}})");
  });
  const std::optional<std::string> reply = session.read_line(60s);
  sent.wait();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"jsonrpc":"2.0","id":2,"result":{"content":[)"));
  // The echo call returns the arguments, so its reply is longer than the padding it echoes.
  EXPECT_GT(reply->size(), huge);
  // The session still serves after both lines.
  session.send_line(ping_line("3"));
  EXPECT_EQ(session.read_line(), pong("3"));
}

}  // namespace
}  // namespace lirk_mcp::mcp
