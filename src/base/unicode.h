#pragma once
// Unicode properties that need the full character database (ICU).

#include <string>
#include <string_view>

namespace lirk_mcp {

// Full Unicode lower-casing, independent of any locale (final sigma included).
std::string lower_case_full(std::string_view text);

// True for characters of the general categories Nd, Nl and No.
bool is_numeric(char32_t c);

}  // namespace lirk_mcp
