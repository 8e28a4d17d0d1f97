// Stored date-times and titles: iso8601 rewrites only the stored form and passes anything
// else unchanged; title_hint and trimmed_non_empty only ever trim.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "sqlite/conversions.h"
#include "summarize/title_hint.h"

namespace {

bool digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void check_iso8601(std::string_view stored) {
  const std::string shown = lirk_mcp::sqlite::iso8601(stored);
  if (shown == stored) return;
  // Rewritten: "YYYY-MM-DD HH:MM:SS[.fff]" became "YYYY-MM-DDTHH:MM:SSZ".
  LIRK_FUZZ_CHECK(shown.size() == 20 && stored.size() >= 19);
  LIRK_FUZZ_CHECK(shown.substr(0, 10) == stored.substr(0, 10));
  LIRK_FUZZ_CHECK(stored[10] == ' ' && shown[10] == 'T' && shown[19] == 'Z');
  LIRK_FUZZ_CHECK(shown.substr(11, 8) == stored.substr(11, 8));
  LIRK_FUZZ_CHECK(digits(shown.substr(0, 4)) && digits(shown.substr(5, 2)) &&
                  digits(shown.substr(8, 2)) && digits(shown.substr(11, 2)) &&
                  digits(shown.substr(14, 2)) && digits(shown.substr(17, 2)));
  if (stored.size() > 19) {
    LIRK_FUZZ_CHECK(stored[19] == '.' && stored.size() > 20 && digits(stored.substr(20)));
  }
}

// A hint is the trimmed input: a non-empty piece of it with nothing to trim.
void check_trimmed(std::string_view input, const std::optional<std::string>& hint) {
  if (!hint) return;
  LIRK_FUZZ_CHECK(!hint->empty());
  LIRK_FUZZ_CHECK(lirk_mcp::trim_white_space(*hint).size() == hint->size());
  LIRK_FUZZ_CHECK(*hint == lirk_mcp::trim_white_space(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_iso8601(input);
  // The first line is a title, the rest a stored date.
  const std::size_t split = input.find('\n');
  const std::string_view title = input.substr(0, split);
  const std::string_view date = split == std::string_view::npos ? "" : input.substr(split + 1);
  check_iso8601(date);
  check_trimmed(title, lirk_mcp::summarize::title_hint(title, date));
  check_trimmed(input, lirk_mcp::summarize::trimmed_non_empty(input));
  return 0;
}
