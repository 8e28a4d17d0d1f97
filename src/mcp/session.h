#pragma once
// One MCP session over a pair of file descriptors: the initialization handshake, the loop
// that serves requests concurrently until the client closes its input, and the drain that
// gives replies still in flight a bounded time to be written.

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/cancellation.h"
#include "base/error.h"
#include "base/thread.h"
#include "mcp/server_handler.h"

namespace lirk_mcp::mcp {

enum class SessionEndReason { InputEnded, SessionCancelled, SendTaskFailed };

// The stack of the threads that run tool calls (the receiver too, which runs one itself when
// no worker can start), sized from the deepest work a call does: SQLite preparing a statement
// over a database's views recurses as deep as their compound selects and expressions go, up
// to SQLite's own limits; the JSON reader and encoder go 128 levels deep at most. Measured,
// the deepest takes well under half of it (the server's tests hold it to that); a sanitizer
// build's frames are several times larger, and so is its stack.
inline constexpr std::size_t kCallStackBytes = (std::size_t{1} << 20) * kStackScale;

// How long replies still in flight may take once the loop has quit, and how long the
// session's threads then get to end once their work was cancelled.
struct DrainLimits {
  std::chrono::milliseconds after_input_ended{5000};
  std::chrono::milliseconds after_cancellation{2000};
  std::chrono::milliseconds threads_end{2000};
};

// Runs one MCP session over the two file descriptors: the handshake, the session loop until
// the input ends (or `cancel` fires, or a send task fails), then the drain (5 s after end of
// input, 2 s after cancellation), then closes the writer. Fails with the handshake's error
// text ("connection closed: initialize request", "expect initialized request, but received:
// ...", "Send message error ...") when the handshake fails, and with "the output is closed:
// <reason>" when a write found that nobody reads the output any more, at any point, the
// drain included. The descriptors stay the caller's and are never closed. The caller ignores
// SIGPIPE, so that a closed output is a write error.
//
// When this returns, every thread of the session has ended: calls still running after the
// drain are cancelled (which interrupts their store work) and joined. A thread that still
// has not ended `limits.threads_end` later is stuck where nothing reaches it (a write to a
// client that reads no more, say); the process then ends at once with status 1 after one
// ERROR line, since letting the thread run on would let it use what the program tears down.
Result<SessionEndReason> serve_session(std::shared_ptr<ServerHandler> server, int input_fd,
                                       int output_fd, CancelToken cancel = {},
                                       DrainLimits limits = {});

}  // namespace lirk_mcp::mcp
