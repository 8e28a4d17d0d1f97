#pragma once
// Plays the Lirk app writing its database while the server reads it: a read-write SQLite
// connection of its own (the server is another process), used from one test thread.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace lirk_mcp::e2e {

class AppWriter {
 public:
  // Opens the existing database read-write; a failure fails the test.
  explicit AppWriter(const std::filesystem::path& path);
  ~AppWriter();
  AppWriter(const AppWriter&) = delete;
  AppWriter& operator=(const AppWriter&) = delete;

  // Runs SQL and returns the first column of the last row it produced (for pragmas); a
  // failure fails the test.
  std::string exec(std::string_view sql);

  // Adds conversation `k` of the library shape (id test_uuid(k), title "<tag> conversation
  // k", a date newer than every library date and growing with k) with its transcript of
  // `segments` segments mentioning "budget", in the statements of the current transaction.
  void insert_conversation(std::string_view tag, int k, int segments);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace lirk_mcp::e2e
