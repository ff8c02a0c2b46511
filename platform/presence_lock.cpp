// The presence sentinel's lock and the directory sync of the sysop tools.
#include "platform/presence_lock.h"

#include "platform/shared_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Why the sentinel could not be opened: access_denied is kept for a conflicting holder.
FileError error_of(int code) {
  return (code == ENOENT || code == ENOTDIR) ? FileError::not_found : FileError::other;
}

int open_sentinel(const char* path, PresenceMode mode) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // A door run under another user than the file's owner may only read it; a read lock needs
  // no more than that.
  if (fd < 0 && mode == PresenceMode::shared && (errno == EACCES || errno == EROFS))
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

PresenceLock::PresenceLock(PresenceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PresenceLock& PresenceLock::operator=(PresenceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PresenceLock::~PresenceLock() { release(); }

void PresenceLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the description releases its lock
  fd_ = -1;
}

PresenceLock take_presence_lock(const char* path, PresenceMode mode, FileError& error) {
  PresenceLock lock;
  const int fd = open_sentinel(path, mode);
  if (fd < 0) {
    error = error_of(errno);
    return lock;
  }
  lock.fd_ = fd;
  const bool locked = lock_whole_file(fd, mode == PresenceMode::exclusive);
  if (!locked) {
    const int code = errno;
    lock.release();
    error = (code == EAGAIN || code == EACCES) ? FileError::access_denied : FileError::other;
    return lock;
  }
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
