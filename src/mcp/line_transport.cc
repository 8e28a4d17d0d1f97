#include "mcp/line_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/log.h"
#include "base/text.h"

namespace lirk_mcp::mcp {
namespace {

std::string system_error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

void set_close_on_exec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Waits until `fd` is ready for `events`. The output may be a non-blocking descriptor that a
// parent handed over, so a write that would block waits here instead of failing.
bool wait_for(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = poll(&entry, 1, -1);
    if (ready >= 0) return true;
    if (errno != EINTR) return false;
  }
}

struct WriteOutcome {
  int error_number = 0;  // the system's error, or 0
  bool stalled = false;  // the output took no bytes
};

// Writes all of `frame`, repeating partial and interrupted writes.
WriteOutcome write_whole(int fd, std::string_view frame) {
  const char* next = frame.data();
  std::size_t remaining = frame.size();
  while (remaining > 0) {
    const ssize_t written = write(fd, next, remaining);
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT)) continue;
      return {errno, false};
    }
    if (written == 0) return {0, true};
    next += written;
    remaining -= static_cast<std::size_t>(written);
  }
  return {};
}

// Decodes a line; a line there is no memory for is undecodable, like any other.
LineOutcome decode_line_or_fail(std::string_view line) {
  try {
    return decode_line(line);
  } catch (const std::bad_alloc&) {
    return ParseFailure{"out of memory"};
  }
}

}  // namespace

Result<std::unique_ptr<LineTransport>> LineTransport::open(int input_fd, int output_fd,
                                                           std::size_t max_line_bytes) {
  int wake[2];
  if (pipe(wake) != 0) {
    return Error(system_error_text(errno)).context("creating the transport's wake-up pipe");
  }
  set_close_on_exec(wake[0]);
  set_close_on_exec(wake[1]);
  return std::unique_ptr<LineTransport>(
      new LineTransport(input_fd, output_fd, wake[0], wake[1], max_line_bytes));
}

LineTransport::LineTransport(int input_fd, int output_fd, int wake_read_fd, int wake_write_fd,
                             std::size_t max_line_bytes)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      wake_read_fd_(wake_read_fd),
      wake_write_fd_(wake_write_fd),
      buffer_(new char[kBufferSize]),
      max_line_bytes_(max_line_bytes) {}

LineTransport::~LineTransport() {
  close(wake_read_fd_);
  close(wake_write_fd_);
}

void LineTransport::set_parse_error_sender(ParseErrorSender sender) {
  parse_error_sender_ = std::move(sender);
}

void LineTransport::interrupt_receive() {
  if (wake_sent_.exchange(true)) return;
  // The byte is never read back: the wake-up end stays readable, so every later wait ends too.
  const char byte = 1;
  while (write(wake_write_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool LineTransport::take_line_bytes(const char* start, std::size_t available) {
  const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
  // The line feed ends the line and is not kept; a carriage return before it is kept until
  // the line ends, and then dropped.
  const std::size_t content = feed == nullptr ? available : static_cast<std::size_t>(feed - start);
  buffer_pos_ += feed == nullptr ? available : content + 1;
  // The limit is on the content: one byte more may only be the carriage return of its end.
  const std::size_t room = max_line_bytes_ + 1;
  if (!discarding_ && (content > room - line_.size())) discarding_ = true;
  if (!discarding_) {
    try {
      // Grown by doubling, but straight to the longest line kept once that is nearer than
      // another doubling: growing copies the line into new room, and a line just short of
      // the limit copied into twice its size would hold twice the limit for a moment.
      if (line_.size() + content > line_.capacity()) {
        std::size_t grown = std::max(line_.size() + content, 2 * line_.capacity());
        if (grown > room / 2) grown = room;
        line_.reserve(grown);
      }
      line_.append(start, content);
    } catch (const std::bad_alloc&) {
      discarding_ = true;
    }
  }
  if (feed != nullptr && !discarding_ && line_.size() > max_line_bytes_ && line_.back() != '\r') {
    discarding_ = true;
  }
  // A line being read past is never held: what was kept of it goes at once.
  if (discarding_ && line_.capacity() > 0) std::string().swap(line_);
  return feed != nullptr;
}

void LineTransport::release_long_line() {
  constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
  // One huge line should not stay allocated for the session, nor while its message waits.
  if (line_.capacity() > kKeptCapacity) std::string().swap(line_);
}

LineTransport::ReadOutcome LineTransport::read_line() {
  release_long_line();
  line_.clear();
  discarding_ = false;
  const auto line_end = [this] { return discarding_ ? ReadOutcome::TooLong : ReadOutcome::Line; };
  for (;;) {
    if (buffer_pos_ < buffer_len_ &&
        take_line_bytes(buffer_.get() + buffer_pos_, buffer_len_ - buffer_pos_)) {
      return line_end();
    }
    pollfd waits[2] = {{input_fd_, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      read_error_ = system_error_text(errno);
      return ReadOutcome::Failed;
    }
    if (waits[1].revents != 0) return ReadOutcome::Interrupted;
    // POLLNVAL also comes from devices that poll() does not support (terminals on some
    // systems): read anyway, and let the read report a descriptor that is really bad.
    if (waits[0].revents == 0) continue;
    const ssize_t count = read(input_fd_, buffer_.get(), kBufferSize);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      read_error_ = system_error_text(errno);
      return ReadOutcome::Failed;
    }
    buffer_pos_ = 0;
    buffer_len_ = static_cast<std::size_t>(count);
    if (count == 0) {
      if (line_.empty() && !discarding_) return ReadOutcome::End;
      // A last line without a line feed: its content is judged the same way.
      if (!discarding_ && line_.size() > max_line_bytes_ && line_.back() != '\r') {
        std::string().swap(line_);
        discarding_ = true;
      }
      return line_end();
    }
  }
}

bool LineTransport::answer_parse_error() {
  std::string frame(kParseErrorLine);
  frame.push_back('\n');
  if (parse_error_sender_) return parse_error_sender_(frame);
  return send_frame(frame).ok();
}

std::optional<WireMessage> LineTransport::receive_message() {
  spdlog::logger& logger = log::get(log::kMcpTarget);
  while (!input_ended_) {
    const ReadOutcome outcome = read_line();
    if (outcome == ReadOutcome::Failed) {
      logger.error("Error reading from stream: {}", read_error_);
    }
    if (outcome == ReadOutcome::TooLong) {
      logger.debug("Parse error on incoming message: the line is longer than {} bytes",
                   max_line_bytes_);
      if (!answer_parse_error()) input_ended_ = true;
      continue;
    }
    if (outcome != ReadOutcome::Line) {
      input_ended_ = true;
      break;
    }
    std::string_view line = line_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;

    LineOutcome decoded = decode_line_or_fail(line);
    if (auto* message = std::get_if<WireMessage>(&decoded)) {
      release_long_line();
      return std::move(*message);
    }
    if (const auto* ignored = std::get_if<IgnoredLine>(&decoded)) {
      if (ignored->log_trace) {
        logger.trace("Ignoring non-MCP notification '{}' for compatibility", ignored->method);
      }
      continue;
    }
    const std::string& error = std::get<ParseFailure>(decoded).error;
    if (logger.should_log(spdlog::level::debug)) {
      std::string_view text = line;
      if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      logger.debug("Failed to parse message receive: {} | Error: {}", to_valid_utf8(text), error);
      logger.debug("Parse error on incoming message: {}", error);
    }
    if (!answer_parse_error()) input_ended_ = true;
  }
  return std::nullopt;
}

Status LineTransport::send_frame(std::string_view frame) {
  MutexLock lock(writer_mutex_);
  if (writer_closed_.load()) return Error("Transport is closed");
  const WriteOutcome outcome = write_whole(output_fd_, frame);
  if (outcome.error_number == EPIPE || outcome.error_number == EBADF) output_gone_.store(true);
  if (outcome.error_number != 0) return Error(system_error_text(outcome.error_number));
  if (outcome.stalled) return Error("failed to write frame to transport");
  // Nothing is buffered above the descriptor, so the line is flushed once written.
  return {};
}

void LineTransport::close_writer() { writer_closed_.store(true); }

}  // namespace lirk_mcp::mcp
