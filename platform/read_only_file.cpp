// Screen files and the like: the letter-case search in one directory and the open that takes
// regular files only (opened without blocking, so a FIFO in its place cannot hold the door).
#include "platform/read_only_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace platform {

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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
  if (::lstat(path, &exact) == 0) {
    found = path;
    return true;
  }
  const std::string_view whole(path);
  const std::size_t slash = whole.rfind('/');
  const std::string directory =
      slash == std::string_view::npos ? std::string(".") : std::string(whole.substr(0, slash == 0 ? 1 : slash));
  const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  if (name.empty()) return false;
  std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(directory.c_str()));
  if (!listing) return false;
  std::string best;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view candidate(entry->d_name);
    if (!same_ignoring_case(candidate, name)) continue;
    if (best.empty() || candidate < best) best = candidate;
  }
  if (best.empty()) return false;
  found = slash == std::string_view::npos ? best : std::string(whole.substr(0, slash + 1)) + best;
  return true;
}

ReadOnlyFile open_read_only_file(const char* path) {
  std::string found;
  if (!find_in_any_case(path, found)) return {};
  const int fd = ::open(found.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return {};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return ReadOnlyFile(file);
}

}  // namespace platform
