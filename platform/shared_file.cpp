// Files shared between nodes: an open holds a whole-file lock taken without waiting, on the
// open file description (F_OFD_SETLK), so that a second open conflicts whether it comes from
// another process or from this one. Where such locks are refused (EINVAL), a process-wide
// F_SETLK lock stands in; it conflicts between processes only.
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int failing_open = 0;  // the open that the fault injection fails, counted down
FileError injected_error = FileError::other;

FileError error_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileError::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return FileError::access_denied;
    default:
      return FileError::other;
  }
}

}  // namespace

// The whole-file lock, without waiting; EAGAIN or EACCES when someone else holds it.
bool lock_whole_file(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
  lock.l_pid = 0;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

SharedFile::SharedFile(SharedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SharedFile::~SharedFile() { close(); }

std::int64_t SharedFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t SharedFile::read_at(std::int64_t offset, void* buffer, std::size_t length) const {
  if (fd_ < 0 || offset < 0) return -1;
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // end of the file
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool SharedFile::write_at(std::int64_t offset, const void* buffer, std::size_t length) {
  if (fd_ < 0 || offset < 0) return false;
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd_, in + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SharedFile::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

void SharedFile::close() {
  if (fd_ < 0) return;
  ::close(fd_);  // releases the lock
  fd_ = -1;
}

SharedFile open_shared_file(const char* path, SharedMode mode, FileError& error) {
  SharedFile file;
  error = FileError::none;
  if (failing_open > 0 && --failing_open == 0) {
    error = injected_error;
    return file;
  }
  if (!path || !*path) {
    error = FileError::not_found;
    return file;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case SharedMode::read_write: flags |= O_RDWR; break;
    case SharedMode::append: flags |= O_RDWR | O_CREAT | O_APPEND; break;
    case SharedMode::read_only: flags |= O_RDONLY; break;
  }
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) {
    error = error_of(errno);
    return file;
  }
  file.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = FileError::other;
    file.close();
    return file;
  }
  // A directory is no file to share; a file without any write permission is read-only even
  // for a user whom the permission bits do not stop (as the DOS read-only attribute is).
  const bool writing = mode != SharedMode::read_only;
  if (S_ISDIR(st.st_mode) ||
      (writing && S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)) {
    error = FileError::access_denied;
    file.close();
    return file;
  }
  if (!lock_whole_file(fd, writing)) {
    error = errno == EAGAIN || errno == EACCES ? FileError::access_denied : FileError::other;
    file.close();
    return file;
  }
  return file;
}

void shared_file_fail_open(int nth, FileError error) {
  failing_open = nth > 0 ? nth : 0;
  injected_error = error;
}

}  // namespace platform
