// The end-to-end benchmark: starts the real lirk-mcp binary on a generated library and
// measures what a client sees: spawn to initialize response, each tool's round trip (median
// and p95 over repeated calls), pipelined throughput with 64 calls in flight, peak RSS and
// the longest time any one call held the store lock. Beside each round trip it measures the
// floor: the cheapest exact SQL for the same result, run here directly through SQLite's C
// API, so that the table shows what the server adds on top of its SQLite work; and the store
// operation alone, in this process, which tells the store's record building apart from the
// server's JSON, brief and protocol.
//
//   bench_driver --binary PATH --db PATH [--analyzed-db PATH] [--samples N] [--quick]

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/uuid.h"
#include "search/functions.h"
#include "search/pass.h"
#include "search/query.h"
#include "sqlite/sqlite.h"
#include "store/read_store.h"
#include "support/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to fractional microseconds, the unit every sample, Stats field
// and time limit in this driver is kept in.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Prints the message with the driver's prefix and exits with status 1, so a failed step ends the
// whole run instead of leaving a partly measured table.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_driver: %s\n", what.c_str());
  std::exit(1);
}

// A summary of one sample series, in microseconds; n stays 0 when nothing was measured, which the
// report uses to print "n/a" and to skip the goals that compare against a floor.
struct Stats {
  double median = 0, p95 = 0, min = 0;
  std::size_t n = 0;
};

// Takes the samples by value, so sorting them here leaves the caller's vector as it was; an empty
// series returns all zeros with n = 0.
Stats stats_of(std::vector<double> samples) {
  Stats s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  s.n = samples.size();
  s.min = samples.front();
  // The lower middle for even counts: 30 samples give index 14, the 15th smallest.
  s.median = samples[(samples.size() - 1) / 2];
  // Nearest-rank p95, ceil(0.95 n) - 1, clamped to the last index: 30 samples give ceil(28.5) - 1
  // = index 28; 5 samples give ceil(4.75) - 1 = index 4, the largest.
  s.p95 = samples[std::min(
      samples.size() - 1,
      static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(samples.size()))) - 1)];
  return s;
}

// Picks the unit and precision by size: 850 gives "850 µs", 2345 gives "2.35 ms", 45678 gives
// "45.7 ms", 1500000 gives "1.50 s".
std::string format_time(double us) {
  char buffer[32];
  if (us < 1000)
    std::snprintf(buffer, sizeof buffer, "%.0f µs", us);
  else if (us < 10000)
    std::snprintf(buffer, sizeof buffer, "%.2f ms", us / 1000);
  else if (us < 1000000)
    std::snprintf(buffer, sizeof buffer, "%.1f ms", us / 1000);
  else
    std::snprintf(buffer, sizeof buffer, "%.2f s", us / 1e6);
  return buffer;
}

// ---------------------------------------------------------------------------------------
// The server process.

// The real binary over pipes, through the tests' Subprocess; any failure ends the run.
class Server {
 public:
  // Spawns the process in the constructor, so each Server object is one server process; the log
  // filter goes to it in the SPDLOG_LEVEL environment variable.
  Server(const std::string& binary, const std::string& db, const std::string& log_filter)
      : process_({binary, "--db-path", db}, {{"SPDLOG_LEVEL", log_filter}}) {}

  // When the process was spawned, taken just before the spawn call itself.
  Clock::time_point started() const { return process_.started(); }

  void write(std::string_view bytes) {
    // A failed write ends the run; the server cannot answer a request it never fully received.
    if (!process_.write(bytes)) die("writing to the server failed");
  }

  // The next line from stdout; fails the run after 600 s without one.
  std::string read_line() {
    // Replies are read one line each, in order, so callers match answers to requests by counting,
    // not by id.
    std::optional<std::string> line = process_.read_line(std::chrono::seconds(600));
    if (!line) die("no answer from the server within 600 s; stderr: " + stderr_text());
    return std::move(*line);
  }

  // Peak resident set size in KiB as the kernel reports it (Linux), read while it runs.
  std::optional<long> peak_rss_kib() const {
    // Reads the VmHWM line of /proc/<pid>/status, for example "VmHWM:   12345 kB"; atol skips the
    // spaces after the label and stops at " kB", giving 12345. It yields nullopt when the file
    // cannot be read (no /proc) or has no such line, and it must be called while the process is
    // still alive.
    std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return std::nullopt;
  }

  // Closes stdin and waits for the exit status.
  int finish() {
    // Closing stdin gives the server end of input; the exit status comes from the wait, or -1 when
    // the wait yields none within 600 s.
    process_.close_stdin();
    return process_.wait(std::chrono::seconds(600)).value_or(-1);
  }

  // Everything the server wrote to stderr; lock_holds parses it for the lock-hold lines.
  std::string stderr_text() const { return process_.stderr_text(); }

 private:
  lirk_mcp::testing::Subprocess process_;
};

// Keeps the highest peak RSS seen and says which phase reached it.
void note_peak(const Server& server, long& peak_kib, const char* phase) {
  // Without a reading (no /proc), peak_kib is left as it was, so it stays 0 for the whole run and
  // main falls back to getrusage.
  const std::optional<long> rss = server.peak_rss_kib();
  if (!rss) return;
  std::fprintf(stderr, "bench_driver: peak RSS %.1f MB in %s\n", static_cast<double>(*rss) / 1024,
               phase);
  // Keeps the maximum over every server and phase, in KiB.
  peak_kib = std::max(peak_kib, *rss);
}

// The initialize request uses id 0, so the tools/call and ping ids, which start at 1, never reuse
// it; each message ends in a newline because the server reads one JSON message per line.
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
// A notification carries no id and gets no reply, so nothing is read after sending it.
constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

// A tools/call line; `modern` sends it in the stateless 2026-07-28 era, with the envelope
// every such request carries.
std::string call_line(std::int64_t id, const std::string& tool, const nlohmann::json& arguments,
                      bool modern = false) {
  // The id only has to differ between requests of one session; the caller increments it for each
  // line.
  nlohmann::json request = {{"jsonrpc", "2.0"},
                            {"id", id},
                            {"method", "tools/call"},
                            {"params", {{"name", tool}, {"arguments", arguments}}}};
  // The stateless-era envelope rides in params._meta: the protocol version key and an empty
  // client-capabilities object.
  if (modern) {
    request["params"]["_meta"] = {
        {"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
        {"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()}};
  }
  // dump() without an indent writes the whole request on one line, which the newline then frames.
  return request.dump() + "\n";
}

// Must precede any tools/call on a new server. The initialize reply is read and dropped; the
// initialized notification is sent without waiting, since it has no answer.
void handshake(Server& server) {
  server.write(kInitialize);
  (void)server.read_line();
  server.write(kInitialized);
}

// The tool result's text and whether it was an error; dies on a protocol error.
std::pair<std::string, bool> tool_text(const std::string& line) {
  // A JSON-RPC error ends the run with the first 300 characters of the reply; a tool result with
  // isError set is returned instead, so a case that answers with an error is still timed and
  // flagged in the table.
  const nlohmann::json reply = nlohmann::json::parse(line);
  if (reply.contains("error")) die("protocol error: " + line.substr(0, 300));
  const nlohmann::json& result = reply.at("result");
  // Only the first content item's text is taken; its length becomes the table's result size.
  return {result.at("content").at(0).at("text").get<std::string>(), result.value("isError", false)};
}

// ---------------------------------------------------------------------------------------
// The floor: the cheapest exact SQL for each result, straight through SQLite.

class Db {
 public:
  explicit Db(const std::string& path) {
    // Read-only, with URI file names allowed and without SQLite's per-connection mutex, since only
    // this thread uses the connection.
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      die("cannot open " + path);
    }
    // Waits up to 5000 ms on a locked database instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    // Registers the search's SQL functions on this connection, so the floor's snippet statement
    // can call the snippet function.
    const lirk_mcp::Result<bool> registered = lirk_mcp::search::register_functions(db_);
    if (!registered || !*registered) die("cannot register the search's functions");
  }
  ~Db() {
    // Every cached statement is finalized before the close; sqlite3_close leaves the connection
    // open with SQLITE_BUSY while statements remain.
    for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }
  sqlite3* get() const { return db_; }

  using Value = std::variant<std::int64_t, std::string, std::vector<std::uint8_t>>;
  using Row = std::vector<std::string>;  // every column read as bytes

  // Runs `sql` with `params` and reads every column of every row (as a client of the C API
  // must); rows are returned as their bytes.
  std::vector<Row> rows(const std::string& sql, const std::vector<Value>& params,
                        std::size_t max_rows = SIZE_MAX) {
    // Parameters are bound by position, 1-based, so params[0] fills ?1. SQLITE_STATIC means SQLite
    // keeps pointers into params instead of copying, which holds because the bindings are cleared
    // before this function returns.
    sqlite3_stmt* statement = prepared(sql);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      if (const auto* n = std::get_if<std::int64_t>(&params[i]))
        sqlite3_bind_int64(statement, index, *n);
      else if (const auto* t = std::get_if<std::string>(&params[i]))
        sqlite3_bind_text(statement, index, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
      else {
        const auto& b = std::get<std::vector<std::uint8_t>>(params[i]);
        sqlite3_bind_blob(statement, index, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
      }
    }
    std::vector<Row> out;
    // Integers and other non-blob values come back through sqlite3_column_blob as their text form,
    // so COUNT(*) reads as "1234" and is parsed with stoll by callers.
    const int columns = sqlite3_column_count(statement);
    // max_rows stops stepping early, for example 1 for single-row lookups; the rows left unread
    // are dropped by the reset below.
    while (out.size() < max_rows) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      // Anything other than a row or the end, such as SQLITE_BUSY after the timeout, ends the run.
      if (rc != SQLITE_ROW) die(std::string("floor SQL failed: ") + sqlite3_errmsg(db_));
      Row row;
      for (int c = 0; c < columns; ++c) {
        // The blob pointer is taken before its byte count, the order SQLite needs for the length
        // to match; a NULL column gives a null pointer and is stored as an empty string, so NULL
        // and empty read the same, which floor_person_names relies on.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, c));
        row.emplace_back(data != nullptr ? data : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
      }
      out.push_back(std::move(row));
    }
    // The reset lets the cached statement run again on the next call; clearing the bindings drops
    // the pointers into this call's params.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return out;
  }

 private:
  // Statements are cached by their exact SQL text and reused, so after the warm-up run the floor's
  // timings hold stepping, not preparing; the text must not embed values, or each new value would
  // prepare and keep another statement.
  sqlite3_stmt* prepared(const std::string& sql) {
    auto found = cache_.find(sql);
    if (found != cache_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      die("cannot prepare floor SQL: " + std::string(sqlite3_errmsg(db_)) + ": " + sql);
    }
    cache_.emplace(sql, statement);
    return statement;
  }

  sqlite3* db_ = nullptr;
  // Owns every prepared statement; the destructor finalizes them.
  std::map<std::string, sqlite3_stmt*> cache_;
};

// Turns bytes read through rows() back into a parameter bound as a blob instead of as text, so an
// id read from one query can key the next.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The ancestry CTE follows active merges (undoneAt IS NULL) from every person to their canonical;
// roots keeps the ends of those chains; the outer query keeps people who are not themselves active
// aliases and whose merge group has a speaker row. UNION, not UNION ALL, drops repeated pairs, so
// a cycle stops once it yields nothing new. The text ends inside the WHERE, so callers append "
// AND ..." or " ORDER BY ...".
constexpr const char* kPeopleBaseSql =
    "WITH RECURSIVE ancestry(personId, canonicalId) AS (SELECT id, id FROM person UNION SELECT "
    "ancestry.personId, "
    "personMerge.canonicalPersonId FROM ancestry JOIN personMerge ON personMerge.aliasPersonId = "
    "ancestry.canonicalId "
    "WHERE personMerge.undoneAt IS NULL), roots AS (SELECT ancestry.personId, ancestry.canonicalId "
    "FROM ancestry WHERE "
    "NOT EXISTS (SELECT 1 FROM personMerge WHERE personMerge.aliasPersonId = ancestry.canonicalId "
    "AND "
    "personMerge.undoneAt IS NULL)) SELECT person.id, person.name FROM person WHERE NOT EXISTS "
    "(SELECT 1 FROM "
    "personMerge WHERE personMerge.aliasPersonId = person.id AND personMerge.undoneAt IS NULL) AND "
    "EXISTS (SELECT 1 "
    "FROM roots JOIN lirkSpeaker ON lirkSpeaker.personId = roots.personId WHERE roots.canonicalId "
    "= person.id)";

// The bounded walk of the store (cycles in active merges cannot make it run forever).
constexpr const char* kPersonNameSql =
    "WITH RECURSIVE ancestry(id, depth) AS (SELECT ?1, 0 UNION SELECT "
    "personMerge.canonicalPersonId, "
    "ancestry.depth + 1 FROM personMerge JOIN ancestry ON personMerge.aliasPersonId = ancestry.id "
    "WHERE "
    "personMerge.undoneAt IS NULL AND ancestry.depth <= (SELECT COUNT(*) FROM personMerge WHERE "
    "personMerge.undoneAt "
    "IS NULL)) SELECT person.name FROM ancestry JOIN person ON person.id = ancestry.id WHERE NOT "
    "EXISTS (SELECT 1 FROM "
    "personMerge WHERE personMerge.aliasPersonId = ancestry.id AND personMerge.undoneAt IS NULL) "
    "OR (ancestry.depth = "
    "0 AND EXISTS (SELECT 1 FROM ancestry AS walk WHERE walk.depth > (SELECT COUNT(*) FROM "
    "personMerge WHERE "
    "personMerge.undoneAt IS NULL))) ORDER BY ancestry.depth DESC LIMIT 1";

void floor_segments(Db& db, const std::vector<std::uint8_t>& id, std::int64_t limit) {
  // Only the first transcript of the conversation is used; without one, the floor ends after this
  // lookup.
  auto transcript = db.rows("SELECT id FROM transcript WHERE lirkId = ?1", {id}, 1);
  if (transcript.empty()) return;
  const auto transcript_id = bytes_of(transcript[0][0]);
  // Counts all segments, then reads at most `limit` of them in sortOrder: 2000 for
  // get_conversation, 10000 for summarize_conversation.
  db.rows("SELECT COUNT(*) FROM transcriptSegment WHERE transcriptId = ?1", {transcript_id});
  db.rows(
      "SELECT speakerId, startTime, endTime, text, sortOrder FROM transcriptSegment WHERE "
      "transcriptId = ?1 "
      "ORDER BY sortOrder LIMIT ?2",
      {transcript_id, limit});
}

// person_column is where the speaker rows hold the person id: 2 in get_conversation's (id, label,
// personId) rows, 0 in summarize's personId-only rows.
void floor_person_names(Db& db, const std::vector<Db::Row>& speakers, std::size_t person_column) {
  for (const Db::Row& speaker : speakers) {
    // A NULL personId reads as an empty string and needs no name lookup.
    if (speaker[person_column].empty()) continue;
    db.rows(kPersonNameSql, {bytes_of(speaker[person_column])}, 1);
  }
}

// list_people: the listing statement, the active merges once, then one indexed lookup per
// member for addresses and for completed conversations.
void floor_list_people(Db& db, const std::optional<std::string>& filter, std::int64_t limit) {
  std::vector<Db::Row> people;
  // The filter is wrapped as "%co%" for a substring match; the filtered form binds the pattern as
  // ?1 and the limit as ?2, the plain form only the limit as ?1.
  if (filter) {
    people = db.rows(std::string(kPeopleBaseSql) +
                         " AND person.name LIKE ?1 ESCAPE '\\' ORDER BY person.name LIMIT ?2",
                     {"%" + *filter + "%", limit});
  } else {
    people = db.rows(std::string(kPeopleBaseSql) + " ORDER BY person.name LIMIT ?1", {limit});
  }
  // Maps each canonical id to the ids merged directly into it, read once for all listed people.
  std::map<std::string, std::vector<std::string>> aliases;
  for (const Db::Row& merge : db.rows(
           "SELECT aliasPersonId, canonicalPersonId FROM personMerge WHERE undoneAt IS NULL", {})) {
    aliases[merge[1]].push_back(merge[0]);
  }
  for (const Db::Row& person : people) {
    std::vector<std::string> members = {person[0]};
    std::set<std::string> seen = {person[0]};
    // Breadth-first over the alias map: members grows while it is walked, so it is indexed instead
    // of iterated (push_back would invalidate iterators), and seen keeps a cycle from adding a
    // member twice. For merges B into A and C into B, person A gets members A, B, C.
    for (std::size_t next = 0; next < members.size(); ++next) {
      const auto found = aliases.find(members[next]);
      if (found == aliases.end()) continue;
      for (const std::string& alias : found->second) {
        if (seen.insert(alias).second) members.push_back(alias);
      }
    }
    // The sets merge addresses and conversations shared by several members; the results are
    // dropped, since only the cost of reading them is measured.
    std::set<std::string> emails, conversations;
    for (const std::string& member : members) {
      for (const Db::Row& row :
           db.rows("SELECT email FROM personEmail WHERE personId = ?1", {bytes_of(member)})) {
        emails.insert(row[0]);
      }
      // In SQLite a CROSS JOIN keeps the written order, so the planner starts from lirkSpeaker by
      // personId and looks up each lirk by id.
      for (const Db::Row& row :
           db.rows("SELECT lirkSpeaker.lirkId FROM lirkSpeaker CROSS JOIN lirk ON lirk.id = "
                   "lirkSpeaker.lirkId WHERE lirkSpeaker.personId = ?1 AND lirk.status = ?2",
                   {bytes_of(member), std::string("complete")})) {
        conversations.insert(row[0]);
      }
    }
  }
}

void floor_get_conversation(Db& db, const std::vector<std::uint8_t>& id) {
  // The deferred transaction makes all the reads below see one snapshot; it is ended with ROLLBACK
  // because nothing is written.
  db.rows("BEGIN DEFERRED", {});
  db.rows("SELECT title, date, duration, notes, status, detectedLanguage FROM lirk WHERE id = ?1",
          {id}, 1);
  floor_segments(db, id, 2000);
  db.rows("SELECT text, language, isStale, partial, createdAt FROM summary WHERE lirkId = ?1", {id},
          1);
  db.rows(
      "SELECT title, startDate, endDate, attendees, meetingLink FROM calendarEvent WHERE lirkId = "
      "?1",
      {id}, 1);
  const auto speakers = db.rows(
      "SELECT id, label, personId FROM lirkSpeaker WHERE lirkId = ?1 ORDER BY sortOrder", {id});
  floor_person_names(db, speakers, 2);
  db.rows("ROLLBACK", {});
}

// Reads the speakers twice, all of them with labels and then only those with a person, and
// resolves names from the second list.
void floor_summarize(Db& db, const std::vector<std::uint8_t>& id) {
  db.rows("BEGIN DEFERRED", {});
  db.rows("SELECT title, date, notes, detectedLanguage FROM lirk WHERE id = ?1", {id}, 1);
  floor_segments(db, id, 10000);
  db.rows("SELECT id, label FROM lirkSpeaker WHERE lirkId = ?1 ORDER BY sortOrder", {id});
  const auto persons = db.rows(
      "SELECT personId FROM lirkSpeaker WHERE lirkId = ?1 AND personId IS NOT NULL ORDER BY "
      "sortOrder",
      {id});
  floor_person_names(db, persons, 0);
  db.rows("ROLLBACK", {});
}

// One lookup with no transaction, the cheapest case.
void floor_get_summary(Db& db, const std::vector<std::uint8_t>& id) {
  db.rows("SELECT text, language, isStale, partial, createdAt FROM summary WHERE lirkId = ?1", {id},
          1);
}

// Conversations still capturing are left out; the rest come newest first.
void floor_list(Db& db, std::int64_t limit) {
  db.rows(
      "SELECT id, title, date, duration, status, detectedLanguage FROM lirk WHERE status <> ?1 "
      "ORDER BY date "
      "DESC LIMIT ?2",
      {std::string("capturing"), limit});
}

// Ranks without snippets, keeps the first `limit` distinct conversations, then builds the
// snippets of the kept rows only.
void floor_search(Db& db, const std::string& expression, std::int64_t limit) {
  // taken holds the conversations already kept, across both tables, and kept counts them: with
  // limit 20 and 15 distinct conversations found in transcripts, the summary pass keeps at most 5
  // more, skipping any already taken.
  std::set<std::string> taken;
  std::int64_t kept = 0;
  for (const char* table : {"transcript", "summary"}) {
    if (kept >= limit) break;
    // The FTS table is named after the content table, and the two are joined on rowid.
    const std::string fts = std::string(table) + "Fts";
    const std::string rank =
        "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, "
        "lirk.detectedLanguage, " +
        fts + ".rowid FROM " + table + " JOIN " + fts + " ON " + fts + ".rowid = " + table +
        ".rowid JOIN lirk ON lirk.id = " + table + ".lirkId WHERE " + fts +
        " MATCH ?1 AND lirk.status <> ?2 ORDER BY bm25(" + fts + ")";
    // This statement is prepared and finalized on every call instead of going through Db's cache,
    // so its preparation is part of the floor.
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.get(), rank.c_str(), -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, expression.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, "capturing", -1, SQLITE_STATIC);
    std::vector<std::int64_t> rowids;
    // FTS5's bm25() scores better matches lower, so the ascending order reads the best hits first,
    // and stepping stops as soon as `limit` conversations are kept.
    while (kept < limit && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* id = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      std::string key(id != nullptr ? id : "",
                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
      // Columns 1 to 5 are read as text so the floor pays their conversion, as a client using them
      // would.
      for (int c = 1; c < 6; ++c) (void)sqlite3_column_text(statement, c);
      // A further hit in an already kept conversation is skipped without counting toward the
      // limit.
      if (!taken.insert(key).second) continue;
      // Column 6 is the FTS rowid, which the snippet statement below is restricted to.
      rowids.push_back(sqlite3_column_int64(statement, 6));
      ++kept;
    }
    sqlite3_finalize(statement);
    // With no hits in this table there are no snippets to build.
    if (rowids.empty()) continue;
    // The search's linear-time twin of snippet(), in the hits' shape.
    std::string snippets = std::string("SELECT rowid, ") + lirk_mcp::search::kSnippetFunction +
                           "(" + fts + ", ?2, rowid) FROM " + fts + " WHERE " + fts +
                           " MATCH ?1 AND +rowid IN (";
    // The kept rowids are written into the text as literals; the unary plus on rowid stops SQLite
    // from using the rowid to drive the lookup, so the MATCH does and the IN list only filters its
    // rows.
    for (std::size_t i = 0; i < rowids.size(); ++i)
      snippets += (i ? ", " : "") + std::to_string(rowids[i]);
    // Parameter 2 is filled by a Pass built from a default PassQuery and 0; the snippet function
    // takes it as its second argument.
    lirk_mcp::search::Pass pass(lirk_mcp::search::PassQuery{}, 0);
    auto cut = lirk_mcp::sqlite::Statement::prepare_single_use(db.get(), snippets + ")");
    // Any failure to prepare or bind ends the run.
    if (!cut || !cut->bind_text(1, expression) || !pass.bind(*cut, 2)) die("floor snippets");
    // step() yields true for a row and false at the end; each snippet is read so that building it
    // is part of the floor.
    while (true) {
      const lirk_mcp::Result<bool> row = cut->step();
      if (!row) die("floor snippets: " + row.error().chain());
      if (!*row) break;
      (void)cut->optional_text(1);
    }
  }
}

// ---------------------------------------------------------------------------------------

struct Case {
  // Shown in the table and matched by prefix in print_goals, so its wording decides which goals
  // apply.
  std::string label;
  std::string tool;
  // Sent as the tools/call arguments and read again by run_store.
  nlohmann::json arguments;
  std::function<void(Db&)> floor;  // empty: no floor measured
  bool modern = false;             // sent as a stateless 2026-07-28 request
};

// Command-line settings; main's --quick sets samples to 5 and the budget to 2 s.
struct Options {
  std::string binary;
  std::string db;
  std::string analyzed_db;
  // The most samples taken per series.
  std::size_t samples = 30;
  // Seconds per series after which no more samples start, once the minimum is reached.
  double budget_seconds = 8;
  bool quick = false;
};

// Writes the raw id bytes as uppercase hex with a dash before bytes 4, 6, 8 and 10, the 8-4-4-4-12
// form for 16 bytes: bytes 12 34 56 78 9A ... begin "12345678-9A".
std::string uuid_text(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

Case search_case(const std::string& label, const std::string& query, std::int64_t limit) {
  // The FTS expression is worked out once per case with the search library's query_terms and
  // match_expression, and the floor lambda captures it by value.
  const std::string expression =
      lirk_mcp::search::match_expression(lirk_mcp::search::query_terms(query));
  return {label,
          "search_transcripts",
          {{"query", query}, {"limit", limit}},
          [expression, limit](Db& db) { floor_search(db, expression, limit); }};
}

// Builds the cases from the library itself; the analyzed pass repeats only the searches and the
// two unfiltered list_people cases, labelled with " (ANALYZE)".
std::vector<Case> make_cases(Db& db, bool analyzed) {
  // Returns the first column of the first row as bytes, and ends the run when the library has no
  // such row.
  const auto id_at = [&](const std::string& sql) {
    const auto rows = db.rows(sql, {}, 1);
    if (rows.empty()) die("the library has no row for: " + sql);
    return rows[0][0];
  };
  // The longest conversation, a two-hour one (past the longest 51) and a typical short call.
  const std::string longest =
      id_at("SELECT id FROM lirk WHERE status = 'complete' ORDER BY duration DESC LIMIT 1");
  // OFFSET 60 takes the 61st longest complete conversation.
  const std::string two_hour = id_at(
      "SELECT id FROM lirk WHERE status = 'complete' ORDER BY duration DESC LIMIT 1 OFFSET 60");
  // The offset is three quarters of all conversations, complete or not, applied to the complete
  // ones ordered by duration: with 1000 conversations, offset 750.
  const std::string short_call = id_at(
      "SELECT id FROM lirk WHERE status = 'complete' ORDER BY duration DESC LIMIT 1 OFFSET "
      "(SELECT COUNT(*) * 3 / 4 FROM lirk)");
  std::vector<Case> cases;
  // The tool gets the id as UUID text, while the floor lambda keeps the raw bytes it binds as a
  // blob.
  const auto with_id = [&](const std::string& label, const std::string& tool, const std::string& id,
                           void (*floor)(Db&, const std::vector<std::uint8_t>&)) {
    const auto bytes = bytes_of(id);
    cases.push_back(
        {label, tool, {{"id", uuid_text(id)}}, [bytes, floor](Db& d) { floor(d, bytes); }});
  };
  // Labels carry the transcript's size as this library has it, and how much the tool uses.
  const auto sized = [&](const std::string& tool, const std::string& id, std::int64_t limit) {
    const auto rows = db.rows(
        "SELECT COUNT(*) FROM transcriptSegment WHERE transcriptId = (SELECT id FROM transcript "
        "WHERE lirkId = ?1)",
        {bytes_of(id)});
    // COUNT(*) comes back as text and is parsed; no row counts as 0.
    const std::int64_t count = rows.empty() ? 0 : std::stoll(rows[0][0]);
    std::string label = tool + ", " + std::to_string(count) + " segments";
    if (count > limit) label += " (" + std::to_string(limit) + " used)";
    return label;
  };
  const std::string suffix = analyzed ? " (ANALYZE)" : "";
  if (!analyzed) {
    cases.push_back({"list_conversations (default 50)", "list_conversations",
                     nlohmann::json::object(), [](Db& d) { floor_list(d, 50); }});
    cases.push_back(
        {"list_conversations limit 200", "list_conversations", {{"limit", 200}}, [](Db& d) {
           floor_list(d, 200);
         }});
    with_id("get_summary", "get_summary", two_hour, floor_get_summary);
    // The same call in the stateless era costs the same: an envelope check and its framing.
    with_id("get_summary (2026-07-28)", "get_summary", two_hour, floor_get_summary);
    // Marks the case just added by with_id.
    cases.back().modern = true;
    with_id(sized("get_conversation", short_call, 2000), "get_conversation", short_call,
            floor_get_conversation);
    with_id(sized("get_conversation", two_hour, 2000), "get_conversation", two_hour,
            floor_get_conversation);
    with_id(sized("get_conversation", longest, 2000), "get_conversation", longest,
            floor_get_conversation);
    with_id(sized("get_conversation", longest, 2000) + " (2026-07-28)", "get_conversation", longest,
            floor_get_conversation);
    cases.back().modern = true;
    with_id(sized("summarize_conversation", two_hour, 10000), "summarize_conversation", two_hour,
            floor_summarize);
    with_id(sized("summarize_conversation", longest, 10000), "summarize_conversation", longest,
            floor_summarize);
  }
  // Every search case asks for 20 conversations except the two-word one, which asks for 100.
  cases.push_back(search_case("search, word in 5 % of transcripts" + suffix, "kubernetes", 20));
  cases.push_back(search_case("search, Hebrew word in 10 %" + suffix, "תקציב", 20));
  cases.push_back(search_case("search, most common word" + suffix, "the", 20));
  if (!analyzed) {
    cases.push_back(search_case("search, two words, limit 100", "budget review", 100));
    // Each distinct term is evaluated once: within 2 x of "most common word" above. No floor:
    // the statements as written evaluate "the" 40 times over (seconds).
    std::string repeated = "the";
    // Builds "the the ... the", 40 words.
    for (int i = 1; i < 40; ++i) repeated += " the";
    cases.push_back({"search, \"the\" written 40 times",
                     "search_transcripts",
                     {{"query", repeated}, {"limit", 20}},
                     nullptr});
  }
  // The unfiltered list_people cases run in both passes and carry the suffix in the analyzed one.
  cases.push_back({"list_people (default 100)" + suffix, "list_people", nlohmann::json::object(),
                   [](Db& d) { floor_list_people(d, std::nullopt, 100); }});
  cases.push_back({"list_people limit 500" + suffix, "list_people", {{"limit", 500}}, [](Db& d) {
                     floor_list_people(d, std::nullopt, 500);
                   }});
  if (!analyzed) {
    cases.push_back(
        {"list_people search \"co\"", "list_people", {{"search", "co"}, {"limit", 500}}, [](Db& d) {
           floor_list_people(d, std::string("co"), 500);
         }});
  }
  return cases;
}

// The case's store operation, in this process: the SQLite work plus building the records,
// without JSON, the brief or the protocol. Tells the server's own cost apart from the store's.
void run_store(lirk_mcp::store::ReadStore& store, const Case& c) {
  // Uses the same defaults the cases' floors use where an argument is absent: 50, 20 and 100.
  const nlohmann::json& a = c.arguments;
  // Any store failure ends the run; successful results are dropped, since only their cost is
  // measured.
  const auto check = [&](const auto& result) {
    if (!result) die(c.label + ": the store failed: " + result.error().chain());
  };
  const auto id = [&] {
    // The id is parsed back from the UUID text the case sends to the server.
    auto parsed = lirk_mcp::parse_uuid(a.at("id").get<std::string>());
    if (!parsed) die("bad id");
    return *parsed;
  };
  // A tool not listed here does nothing, so its store column would time an empty call.
  if (c.tool == "list_conversations") {
    check(store.list_conversations(a.value("limit", 50), std::nullopt));
  } else if (c.tool == "search_transcripts") {
    check(store.search_transcripts(a.at("query").get<std::string>(), a.value("limit", 20)));
  } else if (c.tool == "get_conversation") {
    check(store.get_conversation(id()));
  } else if (c.tool == "get_summary") {
    check(store.get_summary(id()));
  } else if (c.tool == "summarize_conversation") {
    check(store.summarization_context(id()));
  } else if (c.tool == "list_people") {
    const std::optional<std::string> filter =
        a.contains("search") ? std::optional<std::string>(a.at("search").get<std::string>())
                             : std::nullopt;
    check(store.list_people(filter ? std::optional<std::string_view>(*filter) : std::nullopt,
                            a.value("limit", 100)));
  }
}

// One table line: round trip, in-process store operation and SQLite floor for one case.
struct Row {
  std::string label;
  Stats round_trip;
  Stats store;
  Stats floor;
  // The length of the tool result's text from the first reply.
  std::size_t bytes = 0;
  // Set when the first reply had isError, and shown as "(error!)" in the table.
  bool error = false;
};

// Stops at options.samples, or at the first check after the deadline once the minimum is reached:
// with 30 samples, an 8 s budget and 500 ms calls, about 16 samples are taken; a slow call still
// gets at least 5 (3 with --quick).
std::vector<double> time_repeatedly(const Options& options, const std::function<void()>& once) {
  std::vector<double> samples;
  const auto deadline = Clock::now() + std::chrono::duration<double>(options.budget_seconds);
  const std::size_t minimum = options.quick ? 3 : 5;
  while (samples.size() < options.samples &&
         (samples.size() < minimum || Clock::now() < deadline)) {
    const auto start = Clock::now();
    once();
    samples.push_back(micros(Clock::now() - start));
  }
  return samples;
}

// The floor's connection, the server and the in-process store all read the same file, and one
// server session serves every case, with ids rising across them.
std::vector<Row> measure_cases(const Options& options, const std::string& db_path, bool analyzed,
                               long& peak_kib) {
  Db db(db_path);
  std::vector<Case> cases = make_cases(db, analyzed);
  Server server(options.binary, db_path, "warn");
  handshake(server);
  // The in-process store is opened once and kept for every case.
  lirk_mcp::Result<lirk_mcp::store::ReadStore> opened = lirk_mcp::store::ReadStore::open(db_path);
  if (!opened) die("cannot open the store: " + opened.error().chain());
  lirk_mcp::store::ReadStore& store = *opened;
  std::int64_t next_id = 1;
  std::vector<Row> rows;
  for (const Case& c : cases) {
    Row row;
    row.label = c.label;
    // The first call warms the server for this case and gives the result size and error flag; it
    // is not timed.
    const std::string first = [&] {
      server.write(call_line(next_id++, c.tool, c.arguments, c.modern));
      return server.read_line();
    }();  // warm-up, and the result size
    const auto [text, is_error] = tool_text(first);
    row.bytes = text.size();
    row.error = is_error;
    if (is_error)
      std::fprintf(stderr, "bench_driver: %s answered an error: %s\n", c.label.c_str(),
                   text.c_str());
    // Each timed round trip is one request written and one reply line read; replies are not
    // parsed.
    row.round_trip = stats_of(time_repeatedly(options, [&] {
      server.write(call_line(next_id++, c.tool, c.arguments, c.modern));
      (void)server.read_line();
    }));
    // The store and the floor each get one untimed run first, so caches and prepared statements
    // are warm before timing.
    run_store(store, c);  // warm-up
    row.store = stats_of(time_repeatedly(options, [&] { run_store(store, c); }));
    if (c.floor) {
      c.floor(db);  // warm-up
      row.floor = stats_of(time_repeatedly(options, [&] { c.floor(db); }));
    }
    std::fprintf(stderr, "bench_driver: %-58s %10s (floor %s), server peak RSS so far %.1f MB\n",
                 c.label.c_str(), format_time(row.round_trip.median).c_str(),
                 format_time(row.floor.median).c_str(),
                 static_cast<double>(server.peak_rss_kib().value_or(0)) / 1024);
    rows.push_back(std::move(row));
  }
  // Read before finish, while /proc still has the process.
  note_peak(server, peak_kib, __func__);
  // A nonzero or missing exit status ends the run with the server's stderr.
  if (server.finish() != 0) die("the server did not end cleanly: " + server.stderr_text());
  return rows;
}

// Keeps `in_flight` calls outstanding until `total` have been answered.
double pipelined_throughput(const Options& options, const std::string& tool,
                            const nlohmann::json& arguments, int in_flight, int total,
                            long& peak_kib) {
  // Runs on its own server, started fresh and handshaken.
  Server server(options.binary, options.db, "warn");
  handshake(server);
  int sent = 0, answered = 0;
  const auto start = Clock::now();
  while (sent < in_flight && sent < total) server.write(call_line(++sent, tool, arguments));
  while (answered < total) {
    (void)server.read_line();
    ++answered;
    if (sent < total) server.write(call_line(++sent, tool, arguments));
  }
  // The elapsed time includes the priming writes, so calls per second is total divided by the
  // whole span.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  note_peak(server, peak_kib, __func__);
  if (server.finish() != 0) die("the server did not end cleanly");
  return total / seconds;
}

// The round trip of a ping: the cost of the session and the pipes alone, which small calls
// are held against.
Stats ping_round_trip(const Options& options, long& peak_kib) {
  // Measured on a server of its own, with no tool calls before it.
  Server server(options.binary, options.db, "warn");
  handshake(server);
  std::int64_t next_id = 1;
  const auto ping = [&] {
    server.write(R"({"jsonrpc":"2.0","id":)" + std::to_string(next_id++) +
                 R"(,"method":"ping"})"
                 "\n");
    (void)server.read_line();
  };
  // Twenty untimed pings warm the session first.
  for (int i = 0; i < 20; ++i) ping();  // warm-up
  Options more = options;
  // At least 200 samples are allowed, since pings are cheap; the time budget still applies.
  more.samples = std::max<std::size_t>(options.samples, 200);
  const Stats stats = stats_of(time_repeatedly(more, ping));
  note_peak(server, peak_kib, __func__);
  if (server.finish() != 0) die("the server did not end cleanly");
  return stats;
}

// Each run spawns a new server and times from just before the spawn to the initialize reply; the
// initialized notification is never sent, and the exit status is not checked.
Stats spawn_to_initialize(const Options& options, int runs, long& peak_kib) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    Server server(options.binary, options.db, "warn");
    server.write(kInitialize);
    (void)server.read_line();
    samples.push_back(micros(Clock::now() - server.started()));
    note_peak(server, peak_kib, __func__);
    server.finish();
  }
  return stats_of(samples);
}

// Runs every case once more on a server that logs each store-lock hold (the server target at
// debug) and returns the longest hold per tool, in microseconds.
std::map<std::string, double> lock_holds(const Options& options, const std::string& db_path,
                                         bool analyzed, long& peak_kib) {
  // Builds the same cases as measure_cases on a server whose filter adds debug output for
  // lirk_mcp::server.
  Db db(db_path);
  std::vector<Case> cases = make_cases(db, analyzed);
  Server server(options.binary, db_path, "warn,lirk_mcp::server=debug");
  handshake(server);
  std::int64_t next_id = 1;
  constexpr std::string_view kMarker = "store lock held ";
  // Every case runs three times; only the longest hold per tool is kept.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      server.write(call_line(next_id++, c.tool, c.arguments, c.modern));
      (void)server.read_line();
      // A build without the line (an older one, for a before-and-after run) is not asked again.
      if (round == 0 && &c == &cases.front() &&
          server.stderr_text().find(kMarker) == std::string::npos) {
        server.finish();
        return {};
      }
    }
  }
  note_peak(server, peak_kib, __func__);
  // stderr is parsed only after finish, once the server has exited.
  server.finish();
  std::map<std::string, double> longest;
  std::istringstream lines(server.stderr_text());
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find(kMarker);
    if (at == std::string::npos) continue;
    // "... store lock held 1234 µs by search_transcripts"
    std::istringstream fields(line.substr(at + kMarker.size()));
    double us = 0;
    std::string unit, by, tool;
    fields >> us >> unit >> by >> tool;
    // Keys are tool names, so the cases of one tool share one maximum.
    longest[tool] = std::max(longest[tool], us);
  }
  return longest;
}

std::string machine_line() {
  utsname name{};
  // The kernel's name and release come from uname.
  uname(&name);
  std::string cpu = "unknown CPU";
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    // Takes the text after ": " on the first "model name" line; without /proc/cpuinfo the CPU
    // stays "unknown CPU".
    if (line.rfind("model name", 0) == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  }
  // hardware_concurrency() may report 0 when the count is unknown.
  return cpu + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, " +
         name.sysname + " " + name.release + ", SQLite " + sqlite3_libversion();
}

}  // namespace

// Each goal with its limit, worked out from the same run, and whether the run met it.
void print_goals(const std::vector<Row>& rows, const Stats& ping, const Stats& start, double cheap,
                 double listing, long peak_kib) {
  // Returns the first row whose label starts with the prefix, in table order, so "get_summary"
  // finds the plain case before its stateless-era twin; it returns nullptr when no case matches,
  // and that goal is then left out.
  const auto row = [&rows](std::string_view prefix) -> const Row* {
    for (const Row& r : rows) {
      if (r.label.starts_with(prefix)) return &r;
    }
    return nullptr;
  };
  std::printf("\n| Goal | Measured | Limit | Met |\n|---|---:|---:|---|\n");
  const auto goal = [](const std::string& name, const std::string& measured,
                       const std::string& limit, bool met) {
    std::printf("| %s | %s | %s | %s |\n", name.c_str(), measured.c_str(), limit.c_str(),
                met ? "yes" : "no");
  };
  // A goal is met when the median is at most the limit, both shown with format_time.
  const auto within = [&goal](const std::string& name, double measured, double limit) {
    goal(name, format_time(measured), format_time(limit), measured <= limit);
  };
  if (const Row* r = row("get_summary")) {
    // A small call may cost at most 40 µs over a bare ping.
    within("get_summary ≤ ping + 40 µs", r->round_trip.median, ping.median + 40);
  }
  if (const Row* r = row("list_conversations (default 50)")) {
    // list_conversations may add at most 80 µs to its in-process store operation.
    within("list_conversations (50) ≤ store op + 80 µs", r->round_trip.median,
           r->store.median + 80);
  }
  for (const std::string prefix :
       {"list_conversations limit 200", "get_conversation, 900", "get_conversation, 12000",
        "summarize_conversation, 900", "summarize_conversation, 12000"}) {
    if (const Row* r = row(prefix)) {
      // For larger results the allowance grows with the store's work: a 1000 µs store operation
      // allows 1600 µs.
      within(r->label + " ≤ 1.3 × store op + 300 µs", r->round_trip.median,
             1.3 * r->store.median + 300);
    }
  }
  // The large results against the SQL alone, and every call against its ceiling.
  for (const std::string prefix : {"get_conversation, 12000", "summarize_conversation, 12000"}) {
    // Only rows with a measured floor are held against it.
    if (const Row* r = row(prefix); r != nullptr && r->floor.n > 0) {
      within(r->label + " ≤ 2 × SQLite floor + 300 µs", r->round_trip.median,
             2 * r->floor.median + 300);
    }
  }
  // Every row also gets its own ceiling: 20 ms for list_people, 500 ms for the commonest-word
  // searches, 30 ms for the rest.
  for (const Row& r : rows) {
    const bool people = r.label.starts_with("list_people");
    const bool commonest = r.label.starts_with("search, most common word") ||
                           r.label.starts_with("search, \"the\" written");
    within(r.label + (people      ? " ≤ 20 ms"
                      : commonest ? " ≤ 500 ms"
                                  : " ≤ 30 ms"),
           r.round_trip.median,
           people      ? 20000
           : commonest ? 500000
                       : 30000);
  }
  // The throughput figures are truncated to whole calls per second for display.
  goal("64 in flight: get_summary ≥ 40,000/s", std::to_string(static_cast<long>(cheap)) + "/s",
       "40000/s", cheap >= 40000);
  goal("64 in flight: list_conversations ≥ 10,000/s",
       std::to_string(static_cast<long>(listing)) + "/s", "10000/s", listing >= 10000);
  within("spawn to initialize (median) ≤ 5 ms", start.median, 5000);
  char rss[32];
  std::snprintf(rss, sizeof rss, "%.1f MB", static_cast<double>(peak_kib) / 1024);
  // 20 MB is checked as 20 × 1024 KiB.
  goal("peak RSS ≤ 20 MB", rss, "20.0 MB", peak_kib <= 20 * 1024);
  std::printf("\n");
}

// Parses the options, then runs the phases in order: spawn timing, ping, the cases (and the
// analyzed cases when given), the two pipelined runs, and the lock-hold runs; the tables are
// printed only at the end.
int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Reads the next argument as this option's value and steps past it.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--binary")
      options.binary = value();
    else if (arg == "--db")
      options.db = value();
    else if (arg == "--analyzed-db")
      options.analyzed_db = value();
    else if (arg == "--samples")
      options.samples = std::stoul(value());
    else if (arg == "--quick") {
      // Options are applied left to right, so --samples after --quick overrides its 5, and
      // --samples before it is overwritten.
      options.quick = true;
      options.samples = 5;
      options.budget_seconds = 2;
    } else {
      die("usage: bench_driver --binary PATH --db PATH [--analyzed-db PATH] [--samples N] "
          "[--quick]");
    }
  }
  if (options.binary.empty() || options.db.empty()) die("--binary and --db are required");

  long peak_kib = 0;
  const Stats start = spawn_to_initialize(options, options.quick ? 5 : 30, peak_kib);
  const Stats ping = ping_round_trip(options, peak_kib);
  std::vector<Row> rows = measure_cases(options, options.db, false, peak_kib);
  if (!options.analyzed_db.empty()) {
    std::vector<Row> more = measure_cases(options, options.analyzed_db, true, peak_kib);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  // The pipelined runs answer 3200 calls each, or 640 with --quick.
  const int total = options.quick ? 640 : 3200;
  const double cheap =
      pipelined_throughput(options, "get_summary", {{"id", "00000000-0000-4000-8000-000000000001"}},
                           64, total, peak_kib);
  const double listing = pipelined_throughput(options, "list_conversations",
                                              nlohmann::json::object(), 64, total, peak_kib);
  // Hold maxima from both libraries are merged per tool.
  std::map<std::string, double> holds = lock_holds(options, options.db, false, peak_kib);
  if (!options.analyzed_db.empty()) {
    for (const auto& [tool, us] : lock_holds(options, options.analyzed_db, true, peak_kib)) {
      holds[tool] = std::max(holds[tool], us);
    }
  }
  rusage children{};
  // Covers the children that have been waited for, the max over all servers of the run.
  getrusage(RUSAGE_CHILDREN, &children);
#ifdef __APPLE__
  // ru_maxrss is in bytes on macOS and in KiB on Linux.
  const long children_kib = children.ru_maxrss / 1024;  // bytes on macOS
#else
  const long children_kib = children.ru_maxrss;  // KiB on Linux
#endif

  std::printf("Machine: %s\n\n", machine_line().c_str());
  // The target: a round trip within 1.2 x the floor + 100 µs; the last column is the median
  // round trip over that limit (1.00 or less meets it).
  std::printf(
      "| Call | Result bytes | Median | p95 | Store op (median) | SQLite floor (median) | Median ÷ "
      "(1.2 × floor + 100 µs) |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const Row& row : rows) {
    char ratio[32] = "n/a";
    // Only rows with a floor get a ratio; for a median of 700 µs over a 400 µs floor it is 700 /
    // 580 = 1.21, over the target.
    if (row.floor.n > 0) {
      std::snprintf(ratio, sizeof ratio, "%.2f",
                    row.round_trip.median / (1.2 * row.floor.median + 100));
    }
    std::printf("| %s%s | %zu | %s | %s | %s | %s | %s |\n", row.label.c_str(),
                row.error ? " (error!)" : "", row.bytes, format_time(row.round_trip.median).c_str(),
                format_time(row.round_trip.p95).c_str(), format_time(row.store.median).c_str(),
                row.floor.n > 0 ? format_time(row.floor.median).c_str() : "n/a", ratio);
  }
  std::printf("\n| Figure | Value |\n|---|---:|\n");
  std::printf("| Spawn to initialize response (median / p95) | %s / %s |\n",
              format_time(start.median).c_str(), format_time(start.p95).c_str());
  std::printf("| Ping round trip (median / p95) | %s / %s |\n", format_time(ping.median).c_str(),
              format_time(ping.p95).c_str());
  std::printf("| Pipelined, 64 in flight: get_summary | %.0f calls/s |\n", cheap);
  std::printf("| Pipelined, 64 in flight: list_conversations | %.0f calls/s |\n", listing);
  // peak_kib is 0 only when VmHWM could never be read.
  if (peak_kib > 0) {
    std::printf("| Peak RSS of any server (VmHWM, the whole run) | %.1f MB |\n",
                static_cast<double>(peak_kib) / 1024);
  } else {
    // Where /proc is missing (macOS). On Linux this figure also counts the moment between
    // spawn and exec, when the child still shares this driver's memory, so VmHWM is used there.
    std::printf("| Peak RSS of any server (getrusage) | %.1f MB |\n",
                static_cast<double>(children_kib) / 1024);
  }
  // The RSS goal uses the same figure the table shows.
  print_goals(rows, ping, start, cheap, listing, peak_kib > 0 ? peak_kib : children_kib);
  if (holds.empty()) {
    std::printf("| Longest store-lock hold | not reported by this binary |\n");
  } else {
    std::string longest_tool;
    double longest = 0;
    for (const auto& [tool, us] : holds) {
      // With >= a tie goes to the later tool in the map's name order.
      if (us >= longest) {
        longest = us;
        longest_tool = tool;
      }
    }
    std::printf("| Longest store-lock hold (any call) | %s (%s) |\n", format_time(longest).c_str(),
                longest_tool.c_str());
    for (const auto& [tool, us] : holds) {
      std::printf("| Longest store-lock hold: %s | %s |\n", tool.c_str(), format_time(us).c_str());
    }
  }
  return 0;
}
