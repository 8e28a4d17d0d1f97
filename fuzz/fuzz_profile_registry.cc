// The profile registry decoder and the active profile's database path built from it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "location/default_path.h"
#include "location/profile_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is copied into a string because the reader below hands it out as the registry file's
  // contents.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto registry = lirk_mcp::location::decode_profile_registry(text);
  if (registry) {
    LIRK_FUZZ_CHECK(lirk_mcp::is_valid_utf8(registry->active_profile_id));
    for (const auto& profile : registry->profiles) {
      LIRK_FUZZ_CHECK(lirk_mcp::is_valid_utf8(profile.id));
    }
  } else {
    // A rejected registry must still explain itself with a non-empty message.
    LIRK_FUZZ_CHECK(!registry.error().message().empty());
  }

  const std::filesystem::path base = "/Users/u/Library/Application Support/app.lirk.Lirk";
  const auto path = lirk_mcp::location::default_path_for(
      base, [&](const std::filesystem::path&) -> lirk_mcp::Result<std::optional<std::string>> {
        return std::optional<std::string>(text);
      });
  if (path) {
    // Only a sound registry names a database: base/profiles/<ID>/Lirk.sqlite.
    LIRK_FUZZ_CHECK(registry.ok());
    LIRK_FUZZ_CHECK(path->filename() == "Lirk.sqlite");
    // Two levels up from the file is base/profiles, leaving exactly one directory between them for
    // the profile.
    LIRK_FUZZ_CHECK(path->parent_path().parent_path() == base / "profiles");
  } else {
    // A failure must carry at least one error in its chain.
    LIRK_FUZZ_CHECK(!path.error().chain().empty());
  }
  return 0;
}
