// Replacing and appending by name with O_NOFOLLOW on the name and O_EXCL on every new file.
// The old file is opened for writing first: that open is the permission check (the kernel's,
// root's included), and its descriptor carries the rewrite in place where a rename cannot keep
// the owner, group and mode.
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr int open_flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int temporary_tries = 16;

int failing_step = 0;  // the step that the fault injection fails, counted down

bool injected_failure() { return failing_step > 0 && --failing_step == 0; }

// What a failed open of `path` means; a refused open of a file without any write bit is the
// file's being read-only rather than the process's lack of permission.
ReplaceError error_of(int error, const char* path) {
  switch (error) {
    case ELOOP:
      return ReplaceError::link;
    case ENOENT:
    case ENOTDIR:
      return ReplaceError::not_found;
    case EISDIR:
    case ENXIO:
      return ReplaceError::not_regular;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: {
      struct stat st {};
      if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & write_bits) == 0)
        return ReplaceError::read_only;
      return ReplaceError::no_permission;
    }
    default:
      return ReplaceError::io_error;
  }
}

// A regular file with at least one write bit, in blocking mode again; else the error.
ReplaceError check_writable(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return ReplaceError::io_error;
  if (!S_ISREG(st.st_mode)) return ReplaceError::not_regular;
  if ((st.st_mode & write_bits) == 0) return ReplaceError::read_only;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return ReplaceError::io_error;
  return ReplaceError::none;
}

bool write_all_at(int fd, std::int64_t offset, const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void sync_directory_of(const std::string& path) {
  const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates a new file beside `path`, exclusively, under a name nobody can have planted a link
// at; -1 with errno set when none could be made.
int create_temporary(const std::string& path, mode_t mode, std::string& name) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < temporary_tries; ++attempt) {
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u +
                            static_cast<unsigned>(attempt) * 40503u;
      for (std::size_t i = 0; i < sizeof random; ++i)
        random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    name = path + ".tmp-";
    for (const unsigned char r : random) name += letters[r % (sizeof letters - 1)];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | open_flags, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Gives the new file the owner, group and mode; true when it has exactly those.
bool take_ownership(int fd, const FileOwnership& wanted) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_uid != wanted.owner || st.st_gid != wanted.group) &&
      ::fchown(fd, wanted.owner, wanted.group) != 0)
    return false;
  if (::fchmod(fd, static_cast<mode_t>(wanted.mode & 07777)) != 0) return false;
  return ::fstat(fd, &st) == 0 && st.st_uid == wanted.owner && st.st_gid == wanted.group &&
         (st.st_mode & 07777) == (wanted.mode & 07777);
}

// A created file: `like`'s owner, group and mode as far as the process may give them.
void take_what_ownership_can_be_had(int fd, const FileOwnership& like) {
  if (::fchown(fd, like.owner, like.group) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), like.group);
  (void)::fchmod(fd, static_cast<mode_t>(like.mode & 07777));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

const char* replace_error_text(ReplaceError error) {
  switch (error) {
    case ReplaceError::none: return "no error";
    case ReplaceError::link: return "is a symbolic link";
    case ReplaceError::not_regular: return "is not a regular file";
    case ReplaceError::read_only: return "is read-only";
    case ReplaceError::no_permission: return "permission denied";
    case ReplaceError::not_found: return "not found";
    case ReplaceError::io_error: break;
  }
  return "input/output error";
}

bool ownership_of(int fd, FileOwnership& ownership) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  ownership.owner = st.st_uid;
  ownership.group = st.st_gid;
  ownership.mode = st.st_mode & 07777;
  return true;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept { *this = std::move(other); }

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    abandon();
    path_ = std::move(other.path_);
    temporary_ = std::move(other.temporary_);
    target_fd_ = other.target_fd_;
    temporary_fd_ = other.temporary_fd_;
    way_ = other.way_;
    pending_ = std::move(other.pending_);
    written_ = other.written_;
    other.target_fd_ = other.temporary_fd_ = -1;
    other.temporary_.clear();
  }
  return *this;
}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
  if (temporary_fd_ >= 0) {
    ::unlink(temporary_.c_str());
    close_fd(temporary_fd_);
  }
  close_fd(target_fd_);
  temporary_.clear();
  pending_.clear();
  written_ = 0;
}

bool FileReplacement::write(const void* data, std::size_t size) {
  if (temporary_fd_ >= 0) {
    if (!write_all_at(temporary_fd_, written_, data, size)) return false;
  } else if (target_fd_ >= 0) {
    pending_.append(static_cast<const char*>(data), size);
  } else {
    return false;
  }
  written_ += static_cast<std::int64_t>(size);
  return true;
}

bool FileReplacement::rewrite_in_place(ReplaceError& error) {
  // Written before the file is cut to its new length, so a failure never leaves it shorter
  // than it was.
  if (!write_all_at(target_fd_, 0, pending_.data(), pending_.size()) ||
      ::ftruncate(target_fd_, static_cast<off_t>(pending_.size())) != 0 ||
      ::fsync(target_fd_) != 0) {
    error = ReplaceError::io_error;
    abandon();
    return false;
  }
  abandon();
  return true;
}

bool FileReplacement::commit(ReplaceError& error) {
  error = ReplaceError::none;
  if (!*this || injected_failure()) {
    error = ReplaceError::io_error;
    abandon();
    return false;
  }
  if (temporary_fd_ < 0) return rewrite_in_place(error);
  if (::fsync(temporary_fd_) != 0) {
    error = ReplaceError::io_error;
    abandon();
    return false;
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = ReplaceError::io_error;
    abandon();
    return false;
  }
  close_fd(temporary_fd_);  // renamed: nothing to remove
  temporary_.clear();
  sync_directory_of(path_);
  abandon();
  return true;
}

FileReplacement prepare_replace(const char* path, const ReplaceOptions& options,
                                ReplaceError& error) {
  FileReplacement replacement;
  error = ReplaceError::none;
  if (!path || !*path) {
    error = ReplaceError::not_found;
    return replacement;
  }
  replacement.path_ = path;
  const int target = options.new_file ? -1 : ::open(path, O_WRONLY | open_flags);
  if (target < 0) {
    error = options.new_file ? ReplaceError::not_found : error_of(errno, path);
    if (error != ReplaceError::not_found || !(options.create || options.new_file))
      return replacement;
    error = ReplaceError::none;
    // A new file: created beside its name and renamed into place, so it appears whole.
    if (injected_failure()) {
      error = ReplaceError::io_error;
      return replacement;
    }
    const int fd = create_temporary(replacement.path_, options.like ? 0600 : 0666,
                                    replacement.temporary_);
    if (fd < 0) {
      error = error_of(errno, path);
      if (error == ReplaceError::read_only || error == ReplaceError::link)
        error = ReplaceError::no_permission;
      return replacement;
    }
    replacement.temporary_fd_ = fd;
    if (options.like) take_what_ownership_can_be_had(fd, *options.like);
    return replacement;
  }
  replacement.target_fd_ = target;
  struct stat st {};
  error = check_writable(target, st);
  if (error != ReplaceError::none) {
    replacement.abandon();
    return replacement;
  }
  if (injected_failure()) {
    error = ReplaceError::io_error;
    replacement.abandon();
    return replacement;
  }
  replacement.way_ = ReplaceWay::in_place;
  // A file with more names than this one would lose them to a rename.
  if (st.st_nlink != 1) return replacement;
  const int fd = create_temporary(replacement.path_, 0600, replacement.temporary_);
  if (fd < 0) return replacement;  // a folder the process may not write to
  const FileOwnership wanted{static_cast<std::uint32_t>(st.st_uid),
                             static_cast<std::uint32_t>(st.st_gid),
                             static_cast<std::uint32_t>(st.st_mode & 07777)};
  if (!take_ownership(fd, wanted)) {  // a file the process may not give away
    ::unlink(replacement.temporary_.c_str());
    ::close(fd);
    replacement.temporary_.clear();
    return replacement;
  }
  replacement.temporary_fd_ = fd;
  replacement.way_ = ReplaceWay::rename;
  return replacement;
}

bool replace_file(const char* path, std::string_view bytes, const ReplaceOptions& options,
                  ReplaceError& error, ReplaceWay* way) {
  FileReplacement replacement = prepare_replace(path, options, error);
  if (!replacement) return false;
  if (way) *way = replacement.way();
  if (!replacement.write(bytes.data(), bytes.size())) {
    error = ReplaceError::io_error;
    return false;
  }
  return replacement.commit(error);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void AppendFile::close() { close_fd(fd_); }

AppendFile open_append_file(const char* path, ReplaceError& error) {
  AppendFile file;
  error = ReplaceError::none;
  if (!path || !*path) {
    error = ReplaceError::not_found;
    return file;
  }
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | open_flags, 0666);
  if (fd < 0) {
    error = error_of(errno, path);
    return file;
  }
  file.fd_ = fd;
  struct stat st {};
  error = check_writable(fd, st);
  if (error != ReplaceError::none) file.close();
  return file;
}

void file_replace_fail_step(int nth) { failing_step = nth > 0 ? nth : 0; }

}  // namespace platform
