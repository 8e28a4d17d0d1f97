#include "location/default_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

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
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  FileDescriptor file(raw);
  if (raw < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return os_error(errno);
  }
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);  // e.g. the path is a directory
    }
    if (n == 0) break;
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

Result<std::filesystem::path> default_path() {
  const char* home = std::getenv("HOME");
  return default_path_for(base_directory(home == nullptr ? std::string_view() : home),
                          read_whole_file);
}

}  // namespace lirk_mcp::location
