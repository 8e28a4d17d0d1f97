#include "location/default_path.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "location/profile_registry.h"

namespace lirk_mcp::location {
namespace {

constexpr std::string_view kDatabaseName = "Lirk.sqlite";

Error os_error(int code) { return Error(std::generic_category().message(code)); }

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Why a file that exists is not read: a directory keeps the system's own wording.
Error not_regular(mode_t mode) {
  return S_ISDIR(mode) ? os_error(EISDIR) : Error("not a regular file");
}

Error too_large() { return Error("larger than the 16 MiB limit"); }

// The home directory that the password database records for the real user id.
Result<std::filesystem::path> account_home() {
  const uid_t uid = ::getuid();
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int rc = 0;
  while (true) {
    rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == EINTR) continue;
    if (rc != ERANGE || buffer.size() >= 1024 * 1024) break;
    buffer.resize(buffer.size() * 2);
  }
  const std::string who = "user id " + std::to_string(uid);
  if (rc != 0) return os_error(rc).context("reading the password database entry of " + who);
  if (found == nullptr) return Error("the password database has no entry for " + who);
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return Error("the password database gives no home directory for " + who);
  }
  return std::filesystem::path(found->pw_dir);
}

std::string upper_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

}  // namespace

std::filesystem::path base_directory(std::string_view home) {
  return std::filesystem::path(std::string(home)) / "Library" / "Application Support" /
         std::string(kBundleId);
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  int raw = -1;
  do {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
    // never a controlling terminal.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  FileDescriptor file(raw);
  if (raw < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return os_error(errno);
  }
  // Judged on the open file, before anything is read: a FIFO would wait for a writer, and a
  // device such as /dev/zero never reaches its end. (A stat of the path first would cost a
  // second path walk on every profile lookup.)
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return os_error(errno);
  if (!S_ISREG(opened.st_mode)) return not_regular(opened.st_mode);
  if (opened.st_size > static_cast<off_t>(kMaxFileBytes)) return too_large();

  std::string content;
  content.reserve(static_cast<std::size_t>(opened.st_size));
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    // The file may have grown since fstat.
    if (static_cast<std::size_t>(n) > kMaxFileBytes - content.size()) return too_large();
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Result<std::filesystem::path> default_path_for(const std::filesystem::path& base,
                                               const FileReader& read_file) {
  const std::filesystem::path registry_path = base / "profiles" / "registry.json";
  Result<std::optional<std::string>> text = read_file(registry_path);
  if (!text) return std::move(text).error().context("reading " + registry_path.string());
  // Installations from before profiles keep their one database in the base directory.
  if (!text->has_value()) return base / std::string(kDatabaseName);

  Result<ProfileRegistry> decoded = decode_profile_registry(**text);
  if (!decoded) return std::move(decoded).error().context("decoding " + registry_path.string());
  const ProfileRegistry& registry = *decoded;

  if (registry.schema_version != 1) {
    return Error("unsupported profile registry schema " + std::to_string(registry.schema_version));
  }
  if (registry.profiles.empty()) return Error("profile registry is empty");
  Result<Uuid> active = parse_uuid(registry.active_profile_id);
  if (!active)
    return std::move(active).error().context("profile registry activeProfileId is not a UUID");

  // Ids are compared as UUID values: the same profile may be written in another form or case.
  std::set<Uuid> ids;
  for (const ProfileRecord& profile : registry.profiles) {
    Result<Uuid> id = parse_uuid(profile.id);
    if (!id) return std::move(id).error().context("profile registry id is not a UUID");
    if (!ids.insert(*id).second) return Error("profile registry contains a duplicate id");
  }
  if (!ids.contains(*active)) return Error("profile registry active profile is missing");

  // The app names the directory after the id as it wrote it, so keep the stored form.
  return base / "profiles" / upper_ascii(registry.active_profile_id) / std::string(kDatabaseName);
}

Result<std::filesystem::path> home_directory(std::optional<std::string_view> home_variable) {
  if (home_variable && !home_variable->empty()) return std::filesystem::path(*home_variable);
  Result<std::filesystem::path> home = account_home();
  if (!home) {
    return std::move(home).error().context("no home directory (HOME is unset or empty)");
  }
  return home;
}

Result<std::filesystem::path> default_path(const std::filesystem::path& home) {
  return default_path_for(base_directory(home.native()), read_whole_file);
}

}  // namespace lirk_mcp::location
