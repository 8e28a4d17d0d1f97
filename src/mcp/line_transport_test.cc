/*
 * Tests LineTransport over real pipes. The fixture opens a transport on the read end of one pipe
 * and the write end of another, so each test writes raw bytes in with write_input and collects
 * what came out with read_output. The inputs are split across reads, padded past the 8192-byte
 * buffer, or cut beside a small line limit. They check how lines are framed and how undecodable or
 * overlong lines are answered with the parse-error line. They also check how end of input, a read
 * error and interrupt_receive end reception. On the writing side, whole lines must survive
 * concurrent senders, and the error texts after the output closes or close_writer() runs are
 * compared exactly.
 */
#include "mcp/line_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/pipe_session.h"

namespace lirk_mcp::mcp {
namespace {

using namespace std::chrono_literals;

// Encodes and writes one message as one line, as the session's writer does.
Status send_message(LineTransport& transport, const WireMessage& message) {
  // encode_message gives the bare message, and send_frame wants a line that already ends with its
  // line feed, so one is appended here.
  std::string frame = encode_message(message);
  frame.push_back('\n');
  return transport.send_frame(frame);
}

// Two pipes around one transport: the test writes its input and reads its output.
class LineTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, a write to a pipe whose reader is closed fails with EPIPE instead of
    // ending the test process; the last part of WritesWholeLinesAndReportsFailures depends on
    // this.
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(pipe(input_), 0);
    ASSERT_EQ(pipe(output_), 0);
    // The transport reads from input_[0] and writes to output_[1]; the test keeps input_[1] to
    // feed it and output_[0] to read what it wrote.
    Result<std::unique_ptr<LineTransport>> opened = LineTransport::open(input_[0], output_[1]);
    ASSERT_TRUE(opened.ok());
    transport_ = std::move(*opened);
  }
  void TearDown() override {
    // The transport goes first, while its descriptors are still open, since it never closes them
    // itself.
    transport_.reset();
    for (int fd : {input_[0], input_[1], output_[0], output_[1]}) {
      // Ends already closed by close_input or read_output were set to -1 and are skipped here.
      if (fd >= 0) close(fd);
    }
  }

  void write_input(std::string_view bytes) {
    ASSERT_EQ(write(input_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_input() {
    // Closing the only write end gives the transport end of input once it has read what is left in
    // the pipe; -1 keeps TearDown from closing it again.
    close(input_[1]);
    input_[1] = -1;
  }
  std::string read_output() {
    // Closing the write end lets the loop below stop at end of file once the buffered output is
    // drained; no send may follow in the same test.
    close(output_[1]);
    output_[1] = -1;
    std::string out;
    char chunk[4096];
    ssize_t count = 0;
    while ((count = read(output_[0], chunk, sizeof chunk)) > 0) {
      out.append(chunk, static_cast<std::size_t>(count));
    }
    return out;
  }

  std::optional<std::string> next_request_method() {
    std::optional<WireMessage> message = transport_->receive_message();
    if (!message) return std::nullopt;
    const auto* request = std::get_if<RequestMessage>(&*message);
    // Requests map to their method, any other message to "not a request", and end of input to
    // nullopt, so each receive is checked with one comparison.
    return request ? request->method : "not a request";
  }

  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
  std::unique_ptr<LineTransport> transport_;
};

TEST_F(LineTransportTest, ReadsLinesLongerThanItsBufferAndAcrossWrites) {
  // 3 * 8192 + 17 bytes of padding make the first line span more than three fills of the
  // transport's 8192-byte read buffer.
  const std::string pad(3 * 8192 + 17, 'x');
  const std::string long_line =
      R"({"jsonrpc":"2.0","id":1,"method":"long","params":{"pad":")" + pad + R"("}})";
  // Written in odd pieces from another thread: lines arrive split across reads.
  auto writer = std::async(std::launch::async, [&] {
    // The second line ends with a carriage return and line feed, and the last has no ending at
    // all, so every line ending is exercised; 1000-byte pieces cut lines at arbitrary points.
    const std::string all = long_line + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"short"})" +
                            "\r\n" + R"({"jsonrpc":"2.0","id":3,"method":"last"})";
    for (std::size_t at = 0; at < all.size(); at += 1000) {
      write_input(std::string_view(all).substr(at, 1000));
    }
    close_input();
  });
  EXPECT_EQ(next_request_method(), "long");
  EXPECT_EQ(next_request_method(), "short");
  EXPECT_EQ(next_request_method(), "last");
  EXPECT_EQ(next_request_method(), std::nullopt);
  EXPECT_EQ(next_request_method(), std::nullopt) << "the end is reported again";
  writer.wait();
  // Only well-formed requests went in, so nothing was written back.
  EXPECT_EQ(read_output(), "");
}

TEST_F(LineTransportTest, AnswersUndecodableLinesItself) {
  // Of the four lines before the ping, the blank one is skipped and none of the other three
  // reaches the caller, yet only two parse-error lines come out, so one of them is dropped without
  // an answer.
  write_input("not json\n\n{\"method\":\"foo/bar\"}\n[1]\n" +
              std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\n");
  close_input();
  EXPECT_EQ(next_request_method(), "ping");
  EXPECT_EQ(next_request_method(), std::nullopt);
  const std::string parse_error = std::string(kParseErrorLine) + "\n";
  // kParseErrorLine has no line feed of its own; on the wire each answer is that text plus one.
  EXPECT_EQ(read_output(), parse_error + parse_error);
}

// The limit is on a line's content: whatever ends it (a line feed, a carriage return and a
// line feed, or the end of the input) is not counted.
TEST_F(LineTransportTest, TheLineLimitCountsTheContentWhateverEndsIt) {
  // A ping of exactly `length` bytes.
  const auto ping_of_length = [](std::size_t length) {
    const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"p":")";
    const std::string tail = R"("}})";
    // The filler is length minus the fixed head and tail, so the line is exactly `length` bytes;
    // length must be at least head plus tail.
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  };
  // A 100-byte limit, passed to open() in place of kMaxLineBytes, keeps the cases small.
  constexpr std::size_t kLimit = 100;
  const std::string parse_error = std::string(kParseErrorLine) + "\n";
  struct Case {
    const char* name;
    std::size_t length;
    const char* end;
    bool taken;
  };
  const Case cases[] = {
      {"at the limit, line feed", kLimit, "\n", true},
      {"at the limit, carriage return and line feed", kLimit, "\r\n", true},
      {"at the limit, end of input", kLimit, "", true},
      {"over the limit, line feed", kLimit + 1, "\n", false},
      {"over the limit, carriage return and line feed", kLimit + 1, "\r\n", false},
      {"over the limit, end of input", kLimit + 1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own pipes and transport, because the fixture's transport has the default
    // limit.
    int input[2];
    int output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    Result<std::unique_ptr<LineTransport>> opened =
        LineTransport::open(input[0], output[1], kLimit);
    ASSERT_TRUE(opened.ok());
    // A line cut in two reads across the limit is judged the same way.
    const std::string line = ping_of_length(c.length) + c.end;
    // The first 99 bytes are written before the receive starts and the rest after, so the line can
    // reach the transport in two pieces, the second crossing the 100-byte limit.
    const std::size_t cut = kLimit - 1;
    ASSERT_EQ(write(input[1], line.data(), cut), static_cast<ssize_t>(cut));
    auto received = std::async(std::launch::async, [&] { return (*opened)->receive_message(); });
    ASSERT_EQ(write(input[1], line.data() + cut, line.size() - cut),
              static_cast<ssize_t>(line.size() - cut));
    // Ending the input is what ends the lines that have no line feed.
    close(input[1]);
    const std::optional<WireMessage> message = received.get();
    // A 100-byte line is taken whatever follows it and a 101-byte one never is, so the one or two
    // bytes of the ending do not count toward the limit.
    EXPECT_EQ(message.has_value(), c.taken);
    close(output[1]);
    std::string answered;
    char chunk[256];
    for (ssize_t count; (count = read(output[0], chunk, sizeof chunk)) > 0;) {
      answered.append(chunk, static_cast<std::size_t>(count));
    }
    // An overlong line is answered with exactly one parse-error line; an accepted one gets no
    // answer.
    EXPECT_EQ(answered, c.taken ? "" : parse_error);
    // The transport is destroyed before its descriptors are closed.
    opened->reset();
    close(input[0]);
    close(output[0]);
  }
}

TEST_F(LineTransportTest, EndsTheInputOnAReadError) {
  testing::CapturedLog log;
  // A read from a directory descriptor fails with EISDIR, which gives a real read error without
  // special setup.
  const int directory = ::open("/", O_RDONLY);
  ASSERT_GE(directory, 0);
  Result<std::unique_ptr<LineTransport>> opened = LineTransport::open(directory, output_[1]);
  ASSERT_TRUE(opened.ok());
  // The read error ends the input: receive returns nothing and the system's text is logged at
  // error level.
  EXPECT_FALSE((*opened)->receive_message().has_value());
  close(directory);
  EXPECT_TRUE(log.contains(
      "error",
      "Error reading from stream: " + std::error_code(EISDIR, std::generic_category()).message()));
}

TEST_F(LineTransportTest, InterruptEndsAWaitingReceive) {
  auto received = std::async(std::launch::async, [&] { return transport_->receive_message(); });
  // No input was written, so the receive is still blocked after 50 ms.
  EXPECT_EQ(received.wait_for(50ms), std::future_status::timeout);
  // Called from the test thread while another thread waits in receive_message, which the transport
  // allows.
  transport_->interrupt_receive();
  ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(received.get().has_value());
}

TEST_F(LineTransportTest, WritesWholeLinesAndReportsFailures) {
  const WireMessage reply = ResponseMessage{MessageId(std::string("a")), R"({"k":1})"};
  EXPECT_TRUE(send_message(*transport_, reply).ok());

  // Large lines from several threads at once never mix.
  const std::string big(200000, 'b');
  std::vector<std::thread> senders;
  // JoinAll joins the senders if an ASSERT below leaves the test early, since destroying a
  // joinable std::thread ends the process.
  struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
      for (std::thread& thread : threads) thread.join();
    }
  } join_senders{senders};
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      // Each result is a JSON string of 200002 bytes, large enough that a send may take several
      // partial writes; lines would mix if two sends interleaved.
      const WireMessage message = ResponseMessage{MessageId(std::int64_t{i}), '"' + big + '"'};
      EXPECT_TRUE(send_message(*transport_, message).ok());
    });
  }
  std::vector<std::string> lines;
  std::string pending;
  // One small reply and four big ones make five lines; the senders may stay blocked on the full
  // pipe until these reads drain it.
  while (lines.size() < 5) {
    char chunk[65536];
    const ssize_t count = read(output_[0], chunk, sizeof chunk);
    ASSERT_GT(count, 0);
    pending.append(chunk, static_cast<std::size_t>(count));
    // Complete lines are cut off at each line feed, and a partial line waits in pending for the
    // next read.
    for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, feed));
      pending.erase(0, feed + 1);
    }
  }
  for (std::thread& sender : senders) sender.join();
  // Already joined, so the vector is emptied and JoinAll has nothing left to join.
  senders.clear();
  // Nothing after the fifth line feed: each send wrote exactly one whole line.
  EXPECT_EQ(pending, "");
  // The small reply was sent before any sender thread started, so it must come first.
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":"a","result":{"k":1}})");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Each big line must parse as JSON and hold the padding intact, which fails if bytes of
    // another line were spliced into it.
    EXPECT_EQ(nlohmann::json::parse(lines[i]).at("result").get_ref<const std::string&>(), big);
  }
  // With the only read end closed, the next write fails with EPIPE rather than a signal, because
  // SetUp ignores SIGPIPE.
  close(output_[0]);
  output_[0] = -1;

  // The output is closed now: the system's error comes back.
  const Status broken = send_message(*transport_, reply);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), std::error_code(EPIPE, std::generic_category()).message());

  // After close_writer the answer is "Transport is closed" even though the output is also broken.
  transport_->close_writer();
  const Status closed = send_message(*transport_, reply);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message(), "Transport is closed");
}

}  // namespace
}  // namespace lirk_mcp::mcp
