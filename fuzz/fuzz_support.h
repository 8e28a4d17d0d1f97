#pragma once
// Small helpers the fuzz targets share. A target checks properties with LIRK_FUZZ_CHECK,
// which aborts (and so makes libFuzzer keep the input) when a property does not hold.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define LIRK_FUZZ_CHECK(condition)                                                          \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace lirk_mcp::fuzz {

// The deepest bracket nesting of JSON-like text, outside strings. The program refuses JSON
// nested deeper than 128 before it parses; targets that parse on their own skip such input.
inline std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

inline constexpr std::size_t kMaxNesting = 128;

}  // namespace lirk_mcp::fuzz
