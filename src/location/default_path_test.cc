/*
 * Tests how the active profile's database path is found: base_directory from a home path,
 * default_path_for over fake readers that return fixed text or a fixed error, read_whole_file on
 * real files, FIFOs, devices and symbolic links, and default_path and home_directory on the real
 * file system. Each fake reader also checks that only the registry below the base is asked for.
 */
#include "location/default_path.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "fixture/temp_dir.h"

namespace lirk_mcp::location {
namespace {

namespace fs = std::filesystem;

// Every fake reader expects this path, since default_path_for is always given the base "/base".
constexpr const char* kRegistryPath = "/base/profiles/registry.json";

// A registry reader over one text, or over no file at all.
FileReader registry_with(std::optional<std::string> text) {
  // The reader asserts the requested path, then returns the fixed text, or no value to stand for a
  // missing registry.
  return [text](const fs::path& path) -> Result<std::optional<std::string>> {
    EXPECT_EQ(path, fs::path(kRegistryPath));
    return text;
  };
}

// The schema is inserted unquoted, so a case can pass any number, up to the largest an unsigned
// 64-bit integer holds, and see it reported intact.
std::string registry_json(std::string_view active, std::initializer_list<std::string_view> ids,
                          std::string_view schema = "1") {
  std::string json = "{\"schemaVersion\":" + std::string(schema) + ",\"activeProfileId\":\"" +
                     std::string(active) + "\",\"profiles\":[";
  for (std::string_view id : ids) {
    // A comma goes before every id but the first, found by the text still ending in the opening
    // bracket.
    if (json.back() != '[') json += ",";
    json += "{\"id\":\"" + std::string(id) + "\"}";
  }
  return json + "]}";
}

// One id in lower and upper case plus an unrelated id: enough to show ids match as values while
// the directory keeps the stored form, upper-cased.
constexpr std::string_view kLower = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::string_view kUpper = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
constexpr std::string_view kOther = "11111111-2222-3333-4444-555555555555";

TEST(DefaultPathTest, BuildsTheBaseDirectoryFromHome) {
  EXPECT_EQ(base_directory("/Users/ana"),
            fs::path("/Users/ana/Library/Application Support/app.lirk.Lirk"));
  // Checked because a relative base would be looked up from the working directory.
  EXPECT_EQ(base_directory(""), fs::path("Library/Application Support/app.lirk.Lirk"));
  EXPECT_TRUE(base_directory("").is_relative());
}

TEST(DefaultPathTest, ChoosesTheActiveProfilesDatabase) {
  struct Case {
    const char* name;
    std::optional<std::string> registry;
    const char* want;
  };
  // The active id is upper-cased for the directory but otherwise kept, so braces or missing
  // hyphens survive, while matching against profile ids uses parsed UUID values.
  const Case cases[] = {
      {"no registry", std::nullopt, "/base/Lirk.sqlite"},
      {"upper-case ids", registry_json(kUpper, {kOther, kUpper}),
       "/base/profiles/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/Lirk.sqlite"},
      {"lower-case active id", registry_json(kLower, {kLower}),
       "/base/profiles/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/Lirk.sqlite"},
      {"32-digit active id keeps its form",
       registry_json("0f1e2d3c4b5a69788796a5b4c3d2e1f0", {kUpper}),
       "/base/profiles/0F1E2D3C4B5A69788796A5B4C3D2E1F0/Lirk.sqlite"},
      {"braced active id matches a hyphenated one",
       registry_json("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", {kOther, kUpper}),
       "/base/profiles/{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}/Lirk.sqlite"},
      {"urn active id", registry_json(kUpper, {"urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}),
       "/base/profiles/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/Lirk.sqlite"},
      {"array forms", "[1,\"" + std::string(kLower) + "\",[[\"" + std::string(kUpper) + "\"]]]",
       "/base/profiles/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/Lirk.sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<fs::path> path = default_path_for("/base", registry_with(c.registry));
    ASSERT_TRUE(path.ok()) << path.error().chain();
    EXPECT_EQ(*path, fs::path(c.want));
  }
}

TEST(DefaultPathTest, ReportsEachRegistryFault) {
  struct Case {
    const char* name;
    std::string registry;
    const char* want;  // the whole chain, or its start when the cause is the reader's text
    bool prefix_only = false;
  };
  // Faults come in a fixed order: decoding, schema version, an empty list before the active id is
  // parsed, then the active id, then each profile id in turn, stopping at the first bad or
  // repeated one, and only then membership.
  const Case cases[] = {
      {"not JSON", "not json", "decoding /base/profiles/registry.json: parse error", true},
      {"duplicate member",
       R"({"schemaVersion":1,"schemaVersion":1,"activeProfileId":"x","profiles":[]})",
       "decoding /base/profiles/registry.json: duplicate member \"schemaVersion\""},
      {"schema 2 with an otherwise valid registry", registry_json(kUpper, {kUpper}, "2"),
       "unsupported profile registry schema 2"},
      {"schema 0", registry_json(kUpper, {kUpper}, "0"), "unsupported profile registry schema 0"},
      {"largest schema", registry_json(kUpper, {kUpper}, "18446744073709551615"),
       "unsupported profile registry schema 18446744073709551615"},
      {"empty before the active id is looked at", registry_json("not a uuid", {}),
       "profile registry is empty"},
      {"active id not a UUID", registry_json("nope", {kUpper}),
       "profile registry activeProfileId is not a UUID: invalid length", true},
      {"profile id not a UUID",
       registry_json(kUpper, {kUpper, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FZ"}),
       "profile registry id is not a UUID: invalid character", true},
      {"ids differing only in case are duplicates", registry_json(kUpper, {kUpper, kLower}),
       "profile registry contains a duplicate id"},
      {"ids in different forms are duplicates",
       registry_json(kUpper, {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", kUpper}),
       "profile registry contains a duplicate id"},
      {"duplicate before a bad id", registry_json(kUpper, {kUpper, kUpper, "bad"}),
       "profile registry contains a duplicate id"},
      {"bad id before a duplicate", registry_json(kUpper, {kUpper, "bad", kUpper}),
       "profile registry id is not a UUID", true},
      {"active profile missing", registry_json(kUpper, {kOther}),
       "profile registry active profile is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<fs::path> path = default_path_for("/base", registry_with(c.registry));
    ASSERT_FALSE(path.ok()) << *path;
    // Where the cause is the parser's own wording, only the prefix up to it is compared.
    if (c.prefix_only) {
      EXPECT_TRUE(path.error().chain().starts_with(c.want)) << path.error().chain();
    } else {
      EXPECT_EQ(path.error().chain(), c.want);
    }
  }
}

TEST(DefaultPathTest, PutsReadFailuresUnderTheRegistryPath) {
  // A reader failure is wrapped with the registry path and never falls back to the base database.
  const FileReader failing = [](const fs::path&) -> Result<std::optional<std::string>> {
    return Error("Permission denied");
  };
  const Result<fs::path> path = default_path_for("/base", failing);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().chain(), "reading /base/profiles/registry.json: Permission denied");
}

class FileSystemTest : public ::testing::Test {
 protected:
  static void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  lirk_mcp::testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(FileSystemTest, ReadsWholeFilesAndTellsNotFoundFromOtherFailures) {
  // 100000 bytes take seven 16384-byte reads, the last one partial, and the distinct final byte
  // shows that last chunk is kept.
  std::string big(100000, 'x');
  big.back() = 'y';
  write_file(dir_ / "big", big);
  const auto whole = read_whole_file(dir_ / "big");
  ASSERT_TRUE(whole.ok()) << whole.error().chain();
  EXPECT_EQ(whole->value_or(""), big);

  // A missing file succeeds with no value, the case default_path_for turns into the base-directory
  // fallback.
  const auto missing = read_whole_file(dir_ / "missing");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // Opening a directory read-only succeeds, so the refusal comes from the fstat check, in EISDIR's
  // wording.
  const auto directory = read_whole_file(dir_);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().chain(), "Is a directory");
}

// Files that would block the read, or never end it, are refused before anything is read; a
// symbolic link counts as the file it leads to.
TEST_F(FileSystemTest, ReadsOnlyRegularFilesUpToTheLimit) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink("/dev/null", dir_ / "null");
  write_file(dir_ / "target", "{}");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  // The dangling link fails to open with ENOENT, so it reads as not found, not as an error.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  // Exactly kMaxFileBytes is accepted and one byte more refused: the limit is inclusive.
  std::string largest(kMaxFileBytes, ' ');
  write_file(dir_ / "largest", largest);
  largest.push_back(' ');
  write_file(dir_ / "too large", largest);

  struct Case {
    const char* name;
    std::optional<std::size_t> size;  // the bytes read, or nothing for "not found"
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"fifo", std::nullopt, "not a regular file"},
      {"zero", std::nullopt, "not a regular file"},
      {"null", std::nullopt, "not a regular file"},
      {"link", 2},
      {"dangling", std::nullopt},
      {"largest", kMaxFileBytes},
      {"too large", std::nullopt, "larger than the 16 MiB limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_whole_file(dir_ / c.name);
    if (c.error != nullptr) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().chain(), c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().chain();
    // Compares the byte count, or nothing for not found, so one check covers both successful
    // outcomes.
    EXPECT_EQ(read->has_value() ? std::optional(read->value().size()) : std::nullopt, c.size);
  }
}

TEST_F(FileSystemTest, DefaultPathReadsTheRegistryOnEveryCall) {
  const fs::path base = dir_ / "Library/Application Support/app.lirk.Lirk";
  // With no registry yet the base database comes back; the registry written next changes the
  // following call's answer, so nothing is cached.
  Result<fs::path> path = default_path(dir_);
  ASSERT_TRUE(path.ok()) << path.error().chain();
  EXPECT_EQ(*path, base / "Lirk.sqlite");

  write_file(base / "profiles/registry.json", registry_json(kLower, {kLower}));
  path = default_path(dir_);
  ASSERT_TRUE(path.ok()) << path.error().chain();
  EXPECT_EQ(*path, base / "profiles" / std::string(kUpper) / "Lirk.sqlite");

  // A registry that exists but cannot be read is an error, never the fallback.
  fs::remove(base / "profiles/registry.json");
  // A directory in the registry's place exists but cannot be read, so the error carries "reading"
  // and the path.
  fs::create_directories(base / "profiles/registry.json");
  path = default_path(dir_);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().chain(),
            "reading " + (base / "profiles/registry.json").string() + ": Is a directory");
}

// A checkout can plant the app's directories in the working directory, which the client
// chose: without HOME the account's home directory is used instead.
TEST_F(FileSystemTest, WithoutHomeUsesTheAccountsHomeDirectory) {
  // Looks up the same password-database entry account_home uses, to know the expected directory;
  // skipped when the account has none.
  const passwd* account = ::getpwuid(::getuid());
  if (account == nullptr || account->pw_dir == nullptr || account->pw_dir[0] == '\0') {
    GTEST_SKIP() << "this account has no home directory in the password database";
  }
  const fs::path account_home = account->pw_dir;
  const fs::path saved_cwd = fs::current_path();
  // The working directory moves to the temporary directory, where a registry is planted, so any
  // lookup relative to it would be caught.
  fs::current_path(dir_);
  write_file("Library/Application Support/app.lirk.Lirk/profiles/registry.json",
             registry_json(kUpper, {kUpper}));
  for (const std::optional<std::string_view> home :
       {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    const Result<fs::path> found = home_directory(home);
    ASSERT_TRUE(found.ok()) << found.error().chain();
    EXPECT_EQ(*found, account_home);
    const Result<fs::path> path = default_path(*found);
    // default_path may fail on the real account's data, so only a successful path is checked to
    // lie under the account's base directory.
    if (path.ok()) {
      EXPECT_TRUE(path->string().starts_with(base_directory(account_home.native()).native()))
          << *path;
    }
  }
  // A non-empty HOME is returned as given, without checking that it exists.
  const Result<fs::path> given = home_directory("/Users/ana");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(*given, fs::path("/Users/ana"));
  // Restores the working directory for the tests that follow.
  fs::current_path(saved_cwd);
}

}  // namespace
}  // namespace lirk_mcp::location
