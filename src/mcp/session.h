#pragma once
// One MCP session over a pair of file descriptors: the initialization handshake, the loop
// that serves requests concurrently until the client closes its input, and the drain that
// gives replies still in flight a bounded time to be written.

#include <chrono>
#include <memory>

#include "base/cancellation.h"
#include "base/error.h"
#include "mcp/server_handler.h"

namespace lirk_mcp::mcp {

enum class SessionEndReason { InputEnded, SessionCancelled, SendTaskFailed };

// How long replies still in flight may take once the loop has quit.
struct DrainLimits {
  std::chrono::milliseconds after_input_ended{5000};
  std::chrono::milliseconds after_cancellation{2000};
};

// Runs one MCP session over the two file descriptors: the handshake, the session loop until
// the input ends (or `cancel` fires, or a send task fails), then the drain (5 s after end of
// input, 2 s after cancellation), then closes the writer. Fails with the handshake's error
// text ("connection closed: initialize request", "expect initialized request, but received:
// ...", "Send message error ...") when the handshake fails. The descriptors stay the
// caller's and are never closed.
//
// Tool calls run on a process-wide pool. After a drain that timed out, a tool call may still
// be running when this returns; it keeps the server alive through the shared pointer and its
// late reply is dropped. The caller ignores SIGPIPE, so that a closed output is a write error.
Result<SessionEndReason> serve_session(std::shared_ptr<ServerHandler> server, int input_fd,
                                       int output_fd, CancelToken cancel = {},
                                       DrainLimits limits = {});

}  // namespace lirk_mcp::mcp
