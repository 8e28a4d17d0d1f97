// The user's data is never written: the database file is byte for byte the same after a
// session that called every tool and after a health check, and nothing new appears beside
// it except SQLite's own -wal and -shm files where WAL mode needs them. Also on a read-only
// file and in a read-only directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "e2e/app_writer.h"
#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/temp_dir.h"

namespace lirk_mcp::e2e {
namespace {

using testing::TempDir;
using testing::test_uuid;

// Every file of a directory with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

void expect_untouched(const std::map<std::string, std::string>& before,
                      const std::map<std::string, std::string>& after, const std::string& db) {
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " is gone";
    EXPECT_TRUE(found->second == bytes) << name << " was changed";
  }
  for (const auto& [name, bytes] : after) {
    if (before.contains(name)) continue;
    // A reader of a WAL database may need the shared-memory index and an empty log.
    EXPECT_TRUE(name == db + "-shm" || name == db + "-wal") << "new file " << name;
    if (name == db + "-wal") {
      EXPECT_EQ(bytes.size(), 0u) << "the server wrote to the log";
    }
  }
}

// Runs the server as a user who owns the files but for whom the permission bits forbid
// writing. As root the bits are not enforced, so the server runs as nobody through setpriv
// with the files handed to nobody; without that possibility the test is skipped.
class Unprivileged {
 public:
  explicit Unprivileged(const fs::path& dir) {
    if (::geteuid() != 0) return;
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
      skip_ = "running as root, where permission bits are not enforced, and setpriv is missing";
      return;
    }
    prefix_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Every directory down to the test's own must be passable for nobody.
    for (fs::path p = dir; p != p.root_path(); p = p.parent_path()) {
      struct stat info {};
      if (::stat(p.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
        if (p == dir) {
          fs::permissions(p, fs::perms::others_exec | fs::perms::others_read,
                          fs::perm_options::add);
        } else {
          skip_ = "running as root and nobody cannot reach " + p.string();
          return;
        }
      }
    }
    testing::Subprocess probe(
        {prefix_[0], prefix_[1], prefix_[2], prefix_[3], testing::binary_path(), "--help"});
    probe.close_stdin();
    probe.read_rest(10s);
    if (probe.wait(10s) != 0) skip_ = "running as root and nobody cannot run the binary";
  }

  const std::string& skip_reason() const { return skip_; }
  const std::vector<std::string>& prefix() const { return prefix_; }

  // Hands a file or directory to the user the server runs as.
  void own(const fs::path& path) const {
    if (!prefix_.empty()) {
      EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
  }

 private:
  std::vector<std::string> prefix_;
  std::string skip_;
};

// Calls every tool once (and a few that fail), then ends the session; the health check runs
// as a process of its own.
void use_every_tool(const fs::path& db, const std::vector<std::string>& prefix, bool expect_data) {
  Client client({"--db-path", db.string()}, {}, prefix);
  ASSERT_TRUE(client.initialize());
  const nlohmann::json by_id = {{"id", test_uuid(1)}};
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"list_conversations", nlohmann::json::object()},
      {"list_conversations", {{"status", "capturing"}}},
      {"search_transcripts", {{"query", "budget"}}},
      {"get_conversation", by_id},
      {"get_conversation", {{"id", test_uuid(99)}}},
      {"get_summary", by_id},
      {"list_people", {{"search", "person"}}},
      {"summarize_conversation", by_id},
      {"get_summary", {{"id", "not a uuid"}}},
  };
  for (const auto& [tool, arguments] : calls) {
    const ToolOutcome answer = client.call(tool, arguments);
    EXPECT_TRUE(answer.well_formed) << tool;
    if (expect_data && arguments != nlohmann::json{{"id", "not a uuid"}}) {
      EXPECT_FALSE(answer.is_error) << tool << ": " << answer.text;
    }
  }
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();

  std::vector<std::string> health = prefix;
  health.insert(health.end(), {testing::binary_path(), "--db-path", db.string(), "--health-check"});
  testing::Subprocess check(health);
  check.close_stdin();
  const std::string line = check.read_rest(20s);
  const std::optional<int> status = check.wait(20s);
  if (expect_data) {
    EXPECT_EQ(status, 0) << line << check.stderr_text();
  } else {
    EXPECT_TRUE(status == 0 || status == 1) << check.stderr_text();
  }
}

enum class Journal { Rollback, Wal };
enum class Lock { None, ReadOnlyFile, ReadOnlyDirectory };

struct Case {
  const char* name;
  Journal journal;
  Lock lock;
  bool expect_data;  // a WAL database in a read-only directory cannot be read at all
};

void check_case(const Case& c, const Unprivileged* as) {
  SCOPED_TRACE(c.name);
  TempDir temp;
  const fs::path dir = temp / "data";
  const fs::path db = dir / "Lirk.sqlite";
  make_library(db, "kept", {.conversations = 3, .segments = 5});
  if (c.journal == Journal::Wal) {
    AppWriter app(db);
    ASSERT_EQ(app.exec("PRAGMA journal_mode = WAL"), "wal");
  }  // the app's last connection closes cleanly: no -wal or -shm is left

  std::vector<std::string> prefix;
  if (as != nullptr) {
    prefix = as->prefix();
    fs::permissions(temp.path(), fs::perms(0755));
    as->own(dir);
    as->own(db);
    if (c.lock == Lock::ReadOnlyFile) fs::permissions(db, fs::perms(0444));
    if (c.lock == Lock::ReadOnlyDirectory) fs::permissions(dir, fs::perms(0555));
  }
  const std::map<std::string, std::string> before = snapshot(dir);
  use_every_tool(db, prefix, c.expect_data);
  expect_untouched(before, snapshot(dir), db.filename().string());
  fs::permissions(dir, fs::perms(0755));  // so the temporary directory can go
}

TEST(NeverWritesTest, TheDatabaseIsUnchangedAfterEveryTool) {
  for (const Case& c : {Case{"rollback journal", Journal::Rollback, Lock::None, true},
                        Case{"WAL", Journal::Wal, Lock::None, true}}) {
    check_case(c, nullptr);
  }
}

TEST(NeverWritesTest, ReadOnlyFilesAndDirectoriesAreReadAndStayUnchanged) {
  TempDir probe_dir;
  const Unprivileged as(probe_dir.path());
  if (!as.skip_reason().empty()) GTEST_SKIP() << as.skip_reason();
  const Case cases[] = {
      {"rollback journal, read-only file", Journal::Rollback, Lock::ReadOnlyFile, true},
      {"WAL, read-only file", Journal::Wal, Lock::ReadOnlyFile, true},
      {"rollback journal, read-only directory", Journal::Rollback, Lock::ReadOnlyDirectory, true},
      // Without -shm and -wal beside it, and no way to create them, a WAL database cannot
      // be read at all: the calls answer with sentences, and still nothing is written.
      {"WAL, read-only directory", Journal::Wal, Lock::ReadOnlyDirectory, false},
  };
  for (const Case& c : cases) check_case(c, &as);
}

}  // namespace
}  // namespace lirk_mcp::e2e
