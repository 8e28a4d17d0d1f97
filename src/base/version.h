#pragma once
// The program's identity as clients and installers see it.

#include <string_view>

namespace lirk_mcp {

inline constexpr std::string_view kVersion = "0.6.0";
// The number of MCP tools the server offers.
inline constexpr unsigned kToolCount = 6;

}  // namespace lirk_mcp
