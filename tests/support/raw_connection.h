#pragma once
// A plain read-write connection to a test database, for playing the app's writer and for
// running the literal statements that the code under test must agree with.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace lirk_mcp::testing {

class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  ~RawConnection() { sqlite3_close(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace lirk_mcp::testing
