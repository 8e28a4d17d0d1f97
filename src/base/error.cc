/*
 * Renders an Error's chain from the outermost context inward, and reports misuse by printing it
 * and aborting.
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace lirk_mcp {

std::string Error::chain() const {
  std::string rendered;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    // The separator goes only between messages, so a one-message chain renders alone.
    if (!rendered.empty()) rendered += ": ";
    rendered += *it;
  }
  return rendered;
}

namespace error_detail {

void misuse(const char* what) {
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

}  // namespace error_detail
}  // namespace lirk_mcp
