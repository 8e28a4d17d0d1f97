#include "store/read_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>

#include "base/thread.h"
#include "base/thread_annotations.h"
#include "search/engine.h"
#include "sqlite/conversions.h"
#include "store/queries.h"

namespace lirk_mcp::store {
namespace {

// Read-only, URI names allowed, no connection mutex, extended result codes. Never
// SQLITE_OPEN_CREATE: a missing database is an error, not a new empty file.
constexpr int kOpenFlags =
    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kOpenContext = "opening Lirk database read-only at ";
// The timer thread only waits and calls sqlite3_interrupt, which sets a flag.
constexpr std::size_t kTimerStackBytes = (std::size_t{64} << 10) * kStackScale;

struct VersionRecord {
  std::int64_t schema_version = 0;
  std::int64_t min_reader_version = 0;
};

// The version record, absent when the row is missing or either value is not a number.
Result<std::optional<VersionRecord>> read_version_record(sqlite3* db) {
  Result<Statement> statement = Statement::prepare(
      db, "SELECT schema_version, min_reader_version FROM schema_meta WHERE id = 1");
  if (!statement) return std::move(statement).error();
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<VersionRecord>();
  const std::optional<std::int64_t> schema_version = lenient_integer(statement->value(0));
  const std::optional<std::int64_t> min_reader_version = lenient_integer(statement->value(1));
  if (!schema_version || !min_reader_version) return std::optional<VersionRecord>();
  return std::optional<VersionRecord>(VersionRecord{*schema_version, *min_reader_version});
}

struct Judgement {
  SchemaStatus status = SchemaStatus::NotInitialized;
  std::string reason;  // why it is refused; empty when servable
};

// A damaged file, one that is no database, or tables that do not answer the probes are not
// set up as far as a reader can tell. What stops a probe from outside the data (a writer
// holding the database past the busy timeout, a WAL index that a reader cannot create, a hot
// journal that a reader cannot roll back, a probe out of time) may pass, and is reported as
// what it is.
Judgement probe_failed(const Error& error) {
  const ErrorKind kind = error.kind();
  const bool outside = kind == ErrorKind::Unavailable || kind == ErrorKind::DeadlineExceeded ||
                       kind == ErrorKind::Cancelled;
  return {outside ? SchemaStatus::Unreadable : SchemaStatus::NotInitialized,
          "the schema could not be read: " + error.chain()};
}

std::string versions_found(const VersionRecord& record) {
  return "schema version " + std::to_string(record.schema_version) + ", minimum reader version " +
         std::to_string(record.min_reader_version) + "; this reader is version " +
         std::to_string(kReaderSchemaVersion);
}

// Judges the schema. A failing probe ends the judgement (see probe_failed); its error becomes
// the reason.
Judgement judge_schema(sqlite3* db) {
  const Result<bool> has_meta = table_exists(db, "schema_meta");
  if (!has_meta) return probe_failed(has_meta.error());
  std::optional<VersionRecord> record;
  if (*has_meta) {
    Result<std::optional<VersionRecord>> read = read_version_record(db);
    if (!read) return probe_failed(read.error());
    record = *read;
  }
  const Result<bool> has_lirk = table_exists(db, "lirk");
  if (!has_lirk) return probe_failed(has_lirk.error());
  if (record) {
    if (record->min_reader_version > kReaderSchemaVersion) {
      return {SchemaStatus::ReaderTooOld, versions_found(*record)};
    }
    if (record->schema_version >= kReaderSchemaVersion) return {SchemaStatus::Ready, {}};
    return {SchemaStatus::DatabaseOlder, versions_found(*record)};
  }
  if (*has_lirk) return {SchemaStatus::Unversioned, {}};
  return {SchemaStatus::NotInitialized, "no schema version record and no lirk table"};
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The file an SQLite name opens: the name itself, or for a "file:" URI its path as SQLite
// reads it (after an empty or "localhost" authority, up to "?" or "#", %HH decoded). Nothing
// when the URI's path holds an encoded NUL, which SQLite cuts differently.
std::optional<std::string> file_name_of(const std::string& name) {
  if (!name.starts_with("file:")) return name;
  std::size_t at = 5;
  if (name.compare(at, 2, "//") == 0) {
    at = name.find('/', at + 2);
    if (at == std::string::npos) return std::string();
  }
  std::string file;
  for (; at < name.size() && name[at] != '?' && name[at] != '#'; ++at) {
    char c = name[at];
    if (c == '%' && at + 2 < name.size() && is_hex(name[at + 1]) && is_hex(name[at + 2])) {
      c = static_cast<char>(hex_value(name[at + 1]) * 16 + hex_value(name[at + 2]));
      if (c == '\0') return std::nullopt;
      at += 2;
    }
    file.push_back(c);
  }
  return file;
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// SQLite's own open(2) for every file it opens, refusing whatever is not a regular file on
// the file descriptor it got: the path is checked before SQLite opens it, but another file
// can be renamed into its place in between, and opening a FIFO blocks until a writer comes.
// The file is opened without waiting, judged, and handed on in blocking mode. The devices
// SQLite names itself stay open to it: its randomness source, and the null device with which
// it fills the standard descriptors when one of them is closed.
int open_regular_only(const char* path, int flags, int mode) {
  const int fd = ::open(path, flags | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return fd;
  struct stat opened {};
  const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  const std::string_view name(path);
  const bool own_device =
      S_ISCHR(opened.st_mode) && (name == "/dev/urandom" || name == "/dev/null");
  if ((!regular && !own_device) ||
      ((flags & O_NONBLOCK) == 0 &&
       ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  return fd;
}

}  // namespace

void open_regular_files_only() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr) {
      vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open_regular_only));
    }
  });
}

Result<bool> table_exists(sqlite3* db, const std::string& table) {
  Result<Statement> statement =
      Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_text(1, table); !bound) return std::move(bound).error();
  return statement->step();
}

// Stops the operation running on one connection, from any thread, and never another one.
// sqlite3_interrupt reaches the connection, not a statement: an interrupt asked for by an
// operation's timer or cancellation is carried out only while that same operation (its
// generation) is armed, under the lock, so it can neither outlive its operation nor land on
// a closed connection. SQLite clears a pending interrupt when a statement starts with no other
// statement running, so the progress handler also stops every statement once the operation
// is interrupted, and stops it itself at the deadline.
class ReadStore::Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, int progress_steps)
      : limit_(limit), progress_steps_(progress_steps) {
    // Without a thread the progress handler alone keeps the budget, a step late at worst.
    Result<Thread> timer = Thread::start(kTimerStackBytes, [this] { watch(); });
    if (timer) timer_ = std::move(timer).value();
  }
  ~Watchdog() {
    {
      const MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    timer_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts an operation on `db`: its deadline runs from now.
  std::uint64_t arm(sqlite3* db) EXCLUDES(mutex_) {
    std::uint64_t generation = 0;
    bool wake = false;
    {
      const MutexLock lock(mutex_);
      db_ = db;
      armed_ = true;
      why_.store(Interruption::None, std::memory_order_relaxed);
      deadline_ = std::chrono::steady_clock::now() + limit_;
      operation_deadline_ = deadline_;
      generation = ++generation_;
      // A timer still waiting for an earlier deadline wakes then and waits on for this one:
      // only an idle timer needs waking, so back-to-back operations cost no thread switch.
      wake = timer_idle_;
    }
    if (wake) wake_.notify_all();
    sqlite3_progress_handler(db, progress_steps_, &Watchdog::on_progress, this);
    return generation;
  }

  // Ends the operation: no interrupt reaches the connection after this. Returns why it was
  // interrupted, if it was.
  Interruption disarm() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    armed_ = false;
    db_ = nullptr;
    return why_.load(std::memory_order_relaxed);
  }

  // Interrupts operation `generation` if it is still the one running; any thread.
  void interrupt(std::uint64_t generation, Interruption why) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (armed_ && generation == generation_) interrupt_locked(why);
  }

  // Called by SQLite on the operation's thread while another connection holds a lock that a
  // statement needs: waits in the steps of SQLite's own busy timeout, up to the same total,
  // but stops waiting once the operation is interrupted, which sqlite3_interrupt alone does
  // not reach. Zero gives up, and the statement fails as busy.
  static int on_busy(void* self, int count) {
    Watchdog& watchdog = *static_cast<Watchdog*>(self);
    {
      const MutexLock lock(watchdog.mutex_);
      if (watchdog.armed_ && watchdog.why_.load(std::memory_order_relaxed) != Interruption::None) {
        return 0;
      }
    }
    constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kSteps = static_cast<int>(std::size(kDelays));
    int waited = 0;  // before this call
    for (int step = 0; step < std::min(count, kSteps); ++step) waited += kDelays[step];
    if (count > kSteps) waited += kDelays[kSteps - 1] * (count - kSteps);
    const int delay = std::min(kDelays[std::min(count, kSteps - 1)], kBusyTimeoutMs - waited);
    if (delay <= 0) return 0;
    sqlite3_sleep(delay);
    return 1;
  }

 private:
  void interrupt_locked(Interruption why) REQUIRES(mutex_) {
    if (why_.load(std::memory_order_relaxed) != Interruption::None) return;
    why_.store(why, std::memory_order_relaxed);
    sqlite3_interrupt(db_);
  }

  // The timer thread: interrupts the armed operation at its deadline.
  void watch() EXCLUDES(mutex_) {
    UniqueLock lock(mutex_);
    while (!stopping_) {
      if (!armed_ || why_.load(std::memory_order_relaxed) != Interruption::None) {
        timer_idle_ = true;
        wake_.wait(lock.native());
        timer_idle_ = false;
      } else if (std::chrono::steady_clock::now() < deadline_) {
        wake_.wait_until(lock.native(), deadline_);
      } else {
        interrupt_locked(Interruption::Deadline);
      }
    }
  }

  // Called by SQLite on the operation's own thread every progress_steps steps; non-zero
  // interrupts the statement.
  static int on_progress(void* self) {
    Watchdog& watchdog = *static_cast<Watchdog*>(self);
    if (watchdog.why_.load(std::memory_order_relaxed) != Interruption::None) return 1;
    if (std::chrono::steady_clock::now() < watchdog.operation_deadline_) return 0;
    const MutexLock lock(watchdog.mutex_);
    if (watchdog.why_.load(std::memory_order_relaxed) == Interruption::None) {
      watchdog.why_.store(Interruption::Deadline, std::memory_order_relaxed);
    }
    return 1;
  }

  const std::chrono::milliseconds limit_;
  const int progress_steps_;
  Mutex mutex_;
  std::condition_variable wake_;
  sqlite3* db_ GUARDED_BY(mutex_) = nullptr;  // while armed
  bool armed_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool timer_idle_ GUARDED_BY(mutex_) = false;  // waiting with no deadline
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  std::chrono::steady_clock::time_point deadline_ GUARDED_BY(mutex_);
  // The same deadline for the progress handler, which reads it without the lock: only the
  // operation's own thread, which arms it, ever reads or writes this copy.
  std::chrono::steady_clock::time_point operation_deadline_;
  // Written under the lock; read without it by the progress handler.
  std::atomic<Interruption> why_{Interruption::None};
  Thread timer_;  // last: it starts once everything it reads is in place
};

ReadStore::OperationScope::OperationScope(ReadStore& store, const CancelToken& cancellation)
    : store_(store) {
  if (cancellation.cancelled() || !store.connection_) {
    cancelled_early_ = cancellation.cancelled();
    ended_ = true;
    return;
  }
  const std::uint64_t generation = store.watchdog_->arm(store.connection_.get());
  Watchdog* watchdog = store.watchdog_.get();
  on_cancel_.emplace(cancellation, [watchdog, generation] {
    watchdog->interrupt(generation, Interruption::Cancelled);
  });
}

ReadStore::OperationScope::~OperationScope() { (void)end(); }

Status ReadStore::OperationScope::started() const {
  if (cancelled_early_) return Error("cancelled before it started", ErrorKind::Cancelled);
  if (!store_.connection_) return Error("the Lirk database connection is closed");
  return {};
}

ReadStore::Interruption ReadStore::OperationScope::end() {
  if (ended_) return Interruption::None;
  ended_ = true;
  on_cancel_.reset();  // the callback is not running, and never will
  const Interruption why = store_.watchdog_->disarm();
  store_.settle();
  return why;
}

void ReadStore::settle() {
  Status ended = end_open_transaction(connection_.get());
  if (ended) return;
  // The connection holds a read that nothing ends: it would keep the app from writing (or
  // from checkpointing its log) for as long as it stays open.
  search_.reset();
  connection_.reset();
  close_reason_ = std::move(ended).error();
}

ReadStore::ReadStore() = default;
ReadStore::ReadStore(ReadStore&&) noexcept = default;
ReadStore& ReadStore::operator=(ReadStore&&) noexcept = default;
ReadStore::~ReadStore() { connection_.reset(); }

bool ReadStore::still_at_path() const {
  if (!identity_) return true;
  struct stat found {};
  if (::stat(file_name_.c_str(), &found) != 0) return false;
  return found.st_dev == identity_->device && found.st_ino == identity_->inode;
}
Status ReadStore::find_file() {
  const std::string& native = path_.native();
  if (native.find('\0') != std::string::npos) return Error("the path contains a NUL byte");
  // Only a regular file can be a database. Anything else is refused before SQLite opens it:
  // opening a FIFO blocks until a writer comes, and a device reads without end (SQLite's own
  // opening refuses them too, should one be renamed into place meanwhile). A name that stat
  // cannot find is left to SQLite, which fails as it always has (or opens ":memory:").
  std::optional<std::string> file = file_name_of(native);
  if (!file) return {};
  struct stat found {};
  if (::stat(file->c_str(), &found) == 0) {
    if (!S_ISREG(found.st_mode)) {
      return Error(path_.string() + " is " + kind_of(found.st_mode) + ", not a regular file");
    }
    identity_ = FileIdentity{found.st_dev, found.st_ino};
  }
  file_name_ = std::move(*file);
  return {};
}

Status ReadStore::connect() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path_.c_str(), &raw, kOpenFlags, nullptr);
  connection_.reset(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) {
    const std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return Error(message + ": " + path_.string(), error_kind_of(rc));
  }
  sqlite3* db = connection_.get();
  connection_.keep_prepared_statements();
  if (!watchdog_)
    watchdog_ = std::make_unique<Watchdog>(options_.time_budget, options_.progress_steps);
  const int busy_rc = sqlite3_busy_handler(db, &Watchdog::on_busy, watchdog_.get());
  if (busy_rc != SQLITE_OK) return sqlite_error(db, busy_rc);
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, kMaxExpressionDepth);
  return {};
}

Result<ReadStore> ReadStore::open(const std::filesystem::path& path, OpenOptions options) {
  ReadStore store;
  store.path_ = path;
  store.options_ = options;
  Status opened = store.find_file();
  if (opened) opened = store.connect();
  if (!opened) return std::move(opened).error().context(kOpenContext + path.string());

  sqlite3* db = store.connection_.get();
  Judgement judgement;
  {
    OperationScope probing(store, CancelToken());
    judgement = judge_schema(db);
  }
  if (!store.connection_) {
    judgement = {SchemaStatus::Unreadable,
                 "the schema could not be read: " + store.take_close_reason().value().chain()};
  }
  store.status_ = judgement.status;
  store.schema_reason_ = std::move(judgement.reason);
  // Nothing more is set up here: whatever touches the database would wait out the busy timeout
  // a second time when a lock failed the probes. The search engine comes with the first search.
  return store;
}

}  // namespace lirk_mcp::store
