// Screen files and the like: the letter-case search in one directory and the open that takes
// regular files only (opened without blocking, so a FIFO in its place cannot hold the door).
#include "platform/read_only_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// ASCII only and independent of the locale; bytes of accented letters pass unchanged and must
// match exactly.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The size test also keeps b[i] in range.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

bool find_in_any_case(const char* path, std::string& found) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat exact {};
  // lstat, not stat: a symbolic link whose target is missing still counts as the exact name, and
  // no other spelling is searched for.
  if (::lstat(path, &exact) == 0) {
    found = path;
    return true;
  }
  const std::string_view whole(path);
  const std::size_t slash = whole.rfind('/');
  // "menu.ans" searches ".", "/menu.ans" searches "/" and "text/menu.ans" searches "text". Without
  // the special case for slash 0 the root would become an empty name.
  const std::string directory =
      slash == std::string_view::npos ? std::string(".") : std::string(whole.substr(0, slash == 0 ? 1 : slash));
  const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  // A path that ends in a slash names no entry.
  if (name.empty()) return false;
  std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(directory.c_str()));
  if (!listing) return false;
  std::string best;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view candidate(entry->d_name);
    if (!same_ignoring_case(candidate, name)) continue;
    // The whole listing is read, since a smaller name may come last: capitals sort first, so
    // "MENU.ANS" wins over "Menu.ans". `best` is a copy because the next readdir may overwrite the
    // entry.
    if (best.empty() || candidate < best) best = candidate;
  }
  if (best.empty()) return false;
  // The directory part stays as the caller wrote it, and no "./" is put before a bare name.
  found = slash == std::string_view::npos ? best : std::string(whole.substr(0, slash + 1)) + best;
  return true;
}

ReadOnlyFile open_read_only_file(const char* path) {
  std::string found;
  if (!find_in_any_case(path, found)) return {};
  const int fd = ::open(found.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat status {};
  // The type is taken from the open descriptor, not the path, so an entry swapped after the search
  // is judged by what was really opened.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return {};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the stream owns the descriptor and closes it; on failure it is still ours to close.
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return ReadOnlyFile(file);
}

namespace {

// Device and inode reveal a replaced file. The change time is kept beside the modification time
// because a program can set the latter back, while doing so moves the former.
FileIdentity identity_of(const struct stat& status) {
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified_seconds = status.st_mtim.tv_sec;
  identity.modified_nanoseconds = status.st_mtim.tv_nsec;
  identity.changed_seconds = status.st_ctim.tv_sec;
  identity.changed_nanoseconds = status.st_ctim.tv_nsec;
  return identity;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified_seconds == other.modified_seconds &&
         modified_nanoseconds == other.modified_nanoseconds &&
         changed_seconds == other.changed_seconds &&
         changed_nanoseconds == other.changed_nanoseconds;
}

// `found` may be filled even when the result is false, for instance when the name belongs to a
// directory.
bool regular_file_identity(const char* path, std::string& found, FileIdentity& identity) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat status {};
  // The exact name first: where it exists, find_in_any_case would choose it too.
  if (::stat(path, &status) == 0) {
    found = path;
  } else if (!find_in_any_case(path, found) || ::stat(found.c_str(), &status) != 0) {
    return false;
  }
  if (!S_ISREG(status.st_mode)) return false;
  identity = identity_of(status);
  return true;
}

bool identity_settled(const FileIdentity& identity) {
  // The later of the two times decides, and the gap must be more than two seconds: a change at
  // 100.5 s is unsettled at 102.5 s and settled just after. A time in the future is unsettled as
  // well, as is a failed clock call.
  constexpr long long settle_ns = 2'000'000'000;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  const auto ns = [](long long seconds, long nanoseconds) { return seconds * 1'000'000'000 + nanoseconds; };
  const long long latest = std::max(ns(identity.modified_seconds, identity.modified_nanoseconds),
                                    ns(identity.changed_seconds, identity.changed_nanoseconds));
  return latest + settle_ns < ns(now.tv_sec, now.tv_nsec);
}

bool read_regular_file(const char* path, std::size_t limit, std::string& bytes,
                       FileIdentity& identity) {
  bytes.clear();
  // Without blocking, as open_read_only_file opens: a FIFO in its place never holds the door.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool whole = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
               static_cast<unsigned long long>(status.st_size) <= limit;
  if (whole) {
    // One byte more than the file holds shows that it grew; the loop ends at its end.
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t got = 0;
    while (whole && got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) whole = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // For a size of 100 the buffer has 101 bytes: 100 read is whole, 101 means the file grew, 90
    // that it shrank. Both changes give false and empty `bytes`.
    whole = whole && got == static_cast<std::size_t>(status.st_size);
    bytes.resize(whole ? got : 0);
    // Taken before the reading began, so a write during it leaves the file with a newer identity
    // than the one returned. When the type or size test fails, `identity` is left as it was.
    identity = identity_of(status);
  }
  ::close(fd);
  return whole;
}

}  // namespace platform
