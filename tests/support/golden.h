#pragma once
// The reference files under tests/golden: exact texts the program must produce, kept as
// files so that they read as what a client sees rather than as C++ literals.

#include <string>
#include <string_view>
#include <vector>

namespace lirk_mcp::testing {

// The bytes of tests/golden/<name>, exactly; a missing file fails the current test and
// gives "".
std::string golden_text(std::string_view name);

// The lines of tests/golden/<name>, each without its line feed.
std::vector<std::string> golden_lines(std::string_view name);

// How many tools the program registers, as its health check writes it: one per line of
// tools.jsonl, which the catalogue test holds to the table of tools.
std::string golden_tool_count();

}  // namespace lirk_mcp::testing
