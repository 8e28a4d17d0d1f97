// Line decoding and message classification of the MCP session layer: one input line
// through decode_line, and a whole input through the line transport's framing. A decoded
// message must encode to a line that decodes to the same kind and encodes to the same bytes.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "mcp/line_transport.h"
#include "mcp/wire_message.h"

namespace {

using lirk_mcp::mcp::decode_line;
using lirk_mcp::mcp::encode_message;
using lirk_mcp::mcp::LineOutcome;
using lirk_mcp::mcp::WireMessage;

void check_round_trip(const WireMessage& message) {
  const std::string encoded = encode_message(message);
  LIRK_FUZZ_CHECK(encoded.find('\n') == std::string::npos);
  const LineOutcome again = decode_line(encoded);
  const auto* decoded = std::get_if<WireMessage>(&again);
  LIRK_FUZZ_CHECK(decoded != nullptr);
  LIRK_FUZZ_CHECK(decoded->index() == message.index());
  LIRK_FUZZ_CHECK(encode_message(*decoded) == encoded);
}

// Feeds the bytes through the transport as its standard input, answers going nowhere.
void frame(std::string_view bytes) {
  static const int sink = ::open("/dev/null", O_WRONLY);
  int input[2];
  if (bytes.size() > 60000 || ::pipe(input) != 0) return;  // a pipe holds 64 KiB
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(input[1], bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(input[1]);
  auto transport = lirk_mcp::mcp::LineTransport::open(input[0], sink);
  if (transport) {
    while (std::optional<WireMessage> message = (*transport)->receive_message()) {
      check_round_trip(*message);
    }
  }
  ::close(input[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const LineOutcome outcome = decode_line(line);
  if (const auto* message = std::get_if<WireMessage>(&outcome)) check_round_trip(*message);
  frame(line);
  return 0;
}
