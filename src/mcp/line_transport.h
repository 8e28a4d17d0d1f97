#pragma once
// The line transport of an MCP session: JSON-RPC messages, one per line, read from one file
// descriptor and written to another. Undecodable lines are answered here with the
// parse-error message and never reach the session.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "mcp/wire_message.h"

namespace lirk_mcp::mcp {

// The descriptive name of the transport inside handshake write errors.
inline constexpr std::string_view kTransportTypeName = "lirk_mcp::mcp::LineTransport";

// The longest input line taken in, far above any real message, counted without the line
// feed or carriage return that ends it. A longer line is read past without being held and
// answered as undecodable.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

class LineTransport {
 public:
  // Writes the parse-error line (with its line feed) and tells whether it reached the output.
  using ParseErrorSender = std::function<bool(std::string_view frame)>;

  // Builds the transport over two open descriptors that stay the caller's: they are never
  // closed here. Fails only when the internal wake-up pipe cannot be created.
  static Result<std::unique_ptr<LineTransport>> open(int input_fd, int output_fd,
                                                     std::size_t max_line_bytes = kMaxLineBytes);
  ~LineTransport();
  LineTransport(const LineTransport&) = delete;
  LineTransport& operator=(const LineTransport&) = delete;

  // Routes the parse-error answers through `sender` instead of writing them directly. Set it
  // before the first receive.
  void set_parse_error_sender(ParseErrorSender sender);

  // The next message, or nothing once the input ended: end of input, a read error (logged),
  // a parse-error answer that could not be written, or interrupt_receive(). Blank lines are
  // skipped; lines dropped by the compatibility rule are skipped; undecodable lines are
  // answered and skipped. One caller at a time.
  std::optional<WireMessage> receive_message();

  // Makes a running or later receive_message() return nothing. Any thread.
  void interrupt_receive();

  // Writes one encoded line that already ends with its line feed, whole, under the writer
  // lock: partial writes are repeated, interrupted writes retried. Fails with "Transport is
  // closed" after close_writer(), "failed to write frame to transport" when the output takes
  // no bytes, or the system's error text.
  Status send_frame(std::string_view frame);

  // Later sends fail with "Transport is closed". Does not wait for a send in progress.
  void close_writer();

  // True once a write failed because nobody will ever read the output again (the client
  // closed its end, or the descriptor is gone). Any thread.
  bool output_gone() const { return output_gone_.load(); }

 private:
  LineTransport(int input_fd, int output_fd, int wake_read_fd, int wake_write_fd,
                std::size_t max_line_bytes);

  // TooLong: a line longer than the limit, or one there was no memory for, read past.
  enum class ReadOutcome { Line, TooLong, End, Interrupted, Failed };
  ReadOutcome read_line();
  // Takes bytes of the current line from the buffer; true when they end it.
  bool take_line_bytes(const char* start, std::size_t available);
  // Lets go of the line's memory when it was a long one.
  void release_long_line();
  bool answer_parse_error();

  int input_fd_;
  int output_fd_;
  int wake_read_fd_;
  int wake_write_fd_;
  std::atomic<bool> wake_sent_{false};

  // Reader state: only the single receiving thread touches these.
  static constexpr std::size_t kBufferSize = 8192;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_len_ = 0;
  const std::size_t max_line_bytes_;
  std::string line_;
  bool discarding_ = false;  // the current line is being read past, not kept
  std::string read_error_;
  bool input_ended_ = false;
  ParseErrorSender parse_error_sender_;

  Mutex writer_mutex_;  // held for the whole write of one line
  std::atomic<bool> writer_closed_{false};
  std::atomic<bool> output_gone_{false};
};

}  // namespace lirk_mcp::mcp
