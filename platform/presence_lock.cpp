// The presence sentinel's lock and the directory sync of the sysop tools.
#include "platform/presence_lock.h"

#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

// Why the sentinel could not be opened: access_denied is kept for a conflicting holder.
FileError error_of(int code) {
  if (code == ENOENT || code == ENOTDIR) return FileError::not_found;
  if (code == ELOOP) return FileError::symbolic_link;
  return FileError::other;
}

// A new sentinel: readable by every node's account, owned like the data files (or the folder)
// where this process may hand it over; a process that may not keeps it as created.
void settle_new_sentinel(int fd, const char* path, const char* owner_like) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) ::fchmod(fd, (st.st_mode & 07777) | 0444);
  struct stat like {};
  bool known = owner_like && ::lstat(owner_like, &like) == 0 && S_ISREG(like.st_mode);
  if (!known) {
    std::string folder(path);
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    known = ::stat(folder.c_str(), &like) == 0;
  }
  if (!known) return;
  if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
    const int ignored = ::fchown(fd, static_cast<uid_t>(-1), like.st_gid);  // a group of ours
    (void)ignored;
  }
}

int open_sentinel(const char* path, PresenceMode mode, const char* owner_like) {
  constexpr int flags = O_CLOEXEC | O_NOFOLLOW;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path, O_RDWR | flags);
    // A door run under another user than the file's owner may only read it; a read lock needs
    // no more than that.
    if (fd < 0 && mode == PresenceMode::shared && (errno == EACCES || errno == EROFS))
      fd = ::open(path, O_RDONLY | flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Created only where nothing is, not even a dangling link.
    fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | flags, 0666);
    if (fd >= 0) {
      settle_new_sentinel(fd, path, owner_like);
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

PresenceLock::PresenceLock(PresenceLock&& other) noexcept
    : fd_(other.fd_), process_lock_(other.process_lock_) {
  other.fd_ = -1;
}

PresenceLock& PresenceLock::operator=(PresenceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    process_lock_ = other.process_lock_;
    other.fd_ = -1;
  }
  return *this;
}

PresenceLock::~PresenceLock() { release(); }

void PresenceLock::release() {
  if (fd_ < 0) return;
  unlock_whole_file(fd_, process_lock_);
  ::close(fd_);
  fd_ = -1;
}

PresenceLock take_presence_lock(const char* path, PresenceMode mode, FileError& error,
                                const char* owner_like, OpenRefusal* refusal) {
  PresenceLock lock;
  OpenRefusal ignored;
  OpenRefusal& why = refusal ? *refusal : ignored;
  why = OpenRefusal{};
  const int fd = open_sentinel(path, mode, owner_like);
  if (fd < 0) {
    why.os_error = errno;
    error = error_of(errno);
    return lock;
  }
  bool process_lock = false;
  if (!lock_whole_file(fd, mode == PresenceMode::exclusive, &process_lock)) {
    const int code = errno;
    ::close(fd);
    why.held = code == EAGAIN || code == EACCES;
    if (!why.held) why.os_error = code;
    error = why.held ? FileError::access_denied : FileError::other;
    return lock;
  }
  lock.fd_ = fd;
  lock.process_lock_ = process_lock;
  error = FileError::none;
  return lock;
}

bool sync_directory(const char* directory) {
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace platform
