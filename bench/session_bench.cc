// Reports the round trip of a ping through a whole MCP session over pipes: the session's
// reader, dispatcher and writer, with a fake server behind them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/pipe_session.h"

// Pings are timed only after initialize() succeeds; a failed handshake exits with 1 before any
// round is measured.
int main() {
  using lirk_mcp::mcp::testing::FakeServer;
  using lirk_mcp::mcp::testing::ping_line;
  using lirk_mcp::mcp::testing::PipeSession;

  PipeSession session(std::make_shared<FakeServer>());
  if (!session.initialize()) {
    std::fprintf(stderr, "the session did not initialize\n");
    return 1;
  }
  constexpr int kRounds = 2000;
  std::vector<std::chrono::nanoseconds> rounds;
  // Reserving all 2000 slots up front keeps push_back from reallocating while the loop runs.
  rounds.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    // Each round uses its loop index as the id, and the reply must carry it as a bare number: for
    // i = 7 the expected line is {"jsonrpc":"2.0","id":7,"result":{}}.
    const std::string id = std::to_string(i);
    const auto start = std::chrono::steady_clock::now();
    session.send_line(ping_line(id));
    // The comparison is byte for byte, so any other member order, spacing or id counts as a
    // missing pong and ends the run with 1.
    if (session.read_line() != R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})") {
      std::fprintf(stderr, "ping %d got no pong\n", i);
      return 1;
    }
    rounds.push_back(std::chrono::steady_clock::now() - start);
  }
  // Sorted durations give percentiles by index: with 2000 rounds the median is rounds[1000], p99
  // is rounds[1980] and max is the last.
  std::sort(rounds.begin(), rounds.end());
  const auto micros = [](std::chrono::nanoseconds d) { return d.count() / 1000.0; };
  std::printf("ping round trip over pipes: median %.1f us, p99 %.1f us, max %.1f us (%d rounds)\n",
              micros(rounds[kRounds / 2]), micros(rounds[kRounds * 99 / 100]),
              micros(rounds.back()), kRounds);
  return 0;
}
