// The attendee decoder reads whatever the app stored in calendarEvent.attendees. It never
// fails, and the names it gives are valid text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "store/attendees.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : lirk_mcp::store::decode_attendees(text)) {
    LIRK_FUZZ_CHECK(lirk_mcp::is_valid_utf8(name));
  }
  return 0;
}
