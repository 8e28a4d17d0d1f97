#pragma once
// Where the Lirk app keeps the active profile's database: read from the app's profile
// registry under <home>/Library/Application Support/app.lirk.Lirk, where <home> is $HOME or,
// without it, the account's home directory, resolved once by the caller. Never logs.

#include <cstddef>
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

// The most read_whole_file reads; a registry is a few hundred bytes.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// Reads a whole file: its bytes, nothing when the operating system says it does not exist
// (ENOENT), or an error carrying the operating system's reason for any other failure. Only a
// regular file (after following symbolic links) is read: a directory fails with the system's
// "Is a directory", a FIFO or a device with "not a regular file" before anything is read
// (the file is opened without waiting), so neither can block or run on for ever; a file
// larger than kMaxFileBytes fails with "larger than the 16 MiB limit".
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

// The account's home directory: `home_variable` (the value of HOME) when it is set and not
// empty, otherwise the home directory that the password database gives for the real user id.
// Fails with "no home directory" around the reason when neither gives one: the data is never
// looked for relative to the working directory, which the client that started us chose.
Result<std::filesystem::path> home_directory(std::optional<std::string_view> home_variable);

// default_path_for(base_directory(home), read_whole_file), for the home directory that the
// program resolved once at start-up (home_directory). Reads the registry on every call and
// keeps no state: safe from any thread.
Result<std::filesystem::path> default_path(const std::filesystem::path& home);

}  // namespace lirk_mcp::location
