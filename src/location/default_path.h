#pragma once
// Where the Lirk app keeps the active profile's database: read from the app's profile
// registry under $HOME/Library/Application Support/app.lirk.Lirk. Never logs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lirk_mcp::location {

// The app's bundle identifier, the last component of its support directory.
inline constexpr std::string_view kBundleId = "app.lirk.Lirk";

// The app's support directory below `home`: home/Library/Application Support/app.lirk.Lirk.
// An empty `home` gives the relative path "Library/Application Support/app.lirk.Lirk".
std::filesystem::path base_directory(std::string_view home);

// Reads a whole file: its bytes, nothing when the operating system says it does not exist
// (ENOENT), or an error carrying the operating system's reason for any other failure.
using FileReader =
    std::function<Result<std::optional<std::string>>(const std::filesystem::path& path)>;

// The FileReader over the real file system.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// The active profile's database below `base`, judged from base/profiles/registry.json read
// with `read_file`:
// - no registry: base/Lirk.sqlite, whether or not that file exists;
// - otherwise base/profiles/<activeProfileId as stored, upper-cased>/Lirk.sqlite.
// Fails with "reading {registry}" or "decoding {registry}" around the reader's cause, or with
// one of the registry faults ("unsupported profile registry schema {n}", "profile registry
// is empty", "profile registry activeProfileId is not a UUID", "profile registry id is not a
// UUID", "profile registry contains a duplicate id", "profile registry active profile is
// missing"); the two UUID faults carry the parser's reason as their cause.
Result<std::filesystem::path> default_path_for(const std::filesystem::path& base,
                                               const FileReader& read_file);

// default_path_for(base_directory($HOME), read_whole_file). Reads HOME and the registry on
// every call and keeps no state: safe from any thread.
Result<std::filesystem::path> default_path();

}  // namespace lirk_mcp::location
