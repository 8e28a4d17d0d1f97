#include "base/error.h"

namespace lirk_mcp {

std::string Error::chain() const {
  std::string rendered;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (!rendered.empty()) rendered += ": ";
    rendered += *it;
  }
  return rendered;
}

}  // namespace lirk_mcp
