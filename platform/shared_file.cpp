// Files shared between nodes: an open holds a whole-file lock on the open file description
// (F_OFD_SETLK), so that a second open conflicts whether it comes from another process or from
// this one. Where such locks are refused (EINVAL), a process-wide lock stands in; it conflicts
// between processes only. A wait for a held lock blocks in F_OFD_SETLKW, bounded by a timer
// whose signal interrupts the call, so the kernel hands the lock over the moment it is free.
// On FUSE (GlusterFS), where an interrupted wait cancels other nodes' waits, a thread of the
// wait's own blocks in F_OFD_SETLKW and is never interrupted: the file's place in the queue is
// kept from one slice of the door's wait to the next, and given up only when the wait is.
#include "platform/shared_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/console_view.h"
#include "platform/link.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace platform {

namespace {

int failing_open = 0;  // the open that the fault injection fails, counted down
FileError injected_error = FileError::other;
std::string failing_read_path;  // reads of files opened by this name fail from an offset on
std::int64_t failing_read_offset = -1;

FileError error_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileError::not_found;
    case ELOOP:
      return FileError::symbolic_link;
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

struct flock whole_file(bool exclusive) {
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  return lock;
}

// The timer that ends one wait in the lock queue. Its signal has a handler without SA_RESTART,
// so it interrupts F_OFD_SETLKW with EINTR. After the first expiry it keeps firing at a short
// interval: should the first one come just before the call blocks, the next one ends the wait.
constexpr long refire_interval_ns = 5L * 1000 * 1000;
timer_t lock_timer{};
pid_t lock_timer_owner = 0;  // the process that made the timer (a forked child makes its own)

extern "C" void on_lock_timer(int) {}

bool arm_lock_timer(std::int64_t ms) {
  const pid_t self = ::getpid();
  if (lock_timer_owner != self) {
    struct sigaction action {};
    action.sa_handler = on_lock_timer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (::sigaction(SIGRTMIN, &action, nullptr) != 0) return false;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    if (::timer_create(CLOCK_MONOTONIC, &event, &lock_timer) != 0) return false;
    lock_timer_owner = self;
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGRTMIN);
    ::sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
  }
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  spec.it_interval.tv_nsec = refire_interval_ns;
  return ::timer_settime(lock_timer, 0, &spec, nullptr) == 0;
}

void disarm_lock_timer() {
  const itimerspec off{};
  ::timer_settime(lock_timer, 0, &off, nullptr);
}

// Where neither a timer nor a waiting thread can be had: short tries, asleep in between (1, 2,
// 4 and then 8 ms), until the time is up.
bool lock_by_tries(int fd, bool exclusive, std::int64_t wait_ms, bool* process_lock) {
  const std::int64_t deadline = monotonic_ms() + wait_ms;
  std::int64_t pause = 1;
  for (;;) {
    if (lock_whole_file(fd, exclusive, process_lock)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0 || termination_requested()) {
      errno = EAGAIN;
      return false;
    }
    sleep_ms(left < pause ? left : pause);
    if (pause < 8) pause *= 2;
  }
}

// On a FUSE file system an interrupted lock wait is passed on to the file system's server,
// and GlusterFS answers it by cancelling every blocked lock of that range on the file, on
// every client: waits there are left to a thread that is never interrupted.
constexpr long fuse_super_magic = 0x65735546;
bool waits_as_on_fuse_everywhere = false;  // the tests' switch

bool interrupted_waits_are_harmful(int fd) {
  if (waits_as_on_fuse_everywhere) return true;
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == fuse_super_magic;
}

// A descriptor kept after its file was closed, for the next open of the same name: the open
// and the close cost a short step of the door more than its reads and writes. The next open
// takes it where an lstat of the name finds the same regular file. Only on the local file
// systems below, where a name's lstat is the truth; a network file system may answer it from
// a cache while another machine has put a new file in its place.
struct KeptDescriptor {
  std::string path;
  int flags = 0;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
std::array<KeptDescriptor, 2> kept_descriptors;  // the question file and the user file

bool on_local_file_system(int fd) {
  constexpr long local[] = {0xEF53 /* ext2-4 */, 0x58465342 /* xfs */, 0x9123683E /* btrfs */,
                            0x01021994 /* tmpfs */, 0xF2F52010 /* f2fs */, 0x2FC12FC1 /* zfs */};
  if (waits_as_on_fuse_everywhere) return false;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  for (const long type : local)
    if (static_cast<long>(fs.f_type) == type) return true;
  return false;
}

KeptDescriptor* kept_slot_for(const char* path, int flags) {
  // A child process gets copies of the kept descriptors, which share their open file
  // descriptions and with them the parent's locks: it opens its files afresh.
  static const bool registered = ::pthread_atfork(nullptr, nullptr, shared_files_close_kept) == 0;
  if (!registered) return nullptr;
  for (KeptDescriptor& slot : kept_descriptors)
    if (slot.path == path && slot.flags == flags) return &slot;
  for (KeptDescriptor& slot : kept_descriptors)
    if (slot.path.empty()) return &slot;
  return nullptr;
}

// The kept descriptor of `path` when the name still leads to its file (`st` then holds the
// name's lstat); -1 otherwise, and a descriptor of a file no longer there is closed.
int take_kept_descriptor(const char* path, int flags, struct stat& st) {
  for (KeptDescriptor& slot : kept_descriptors) {
    if (slot.fd < 0 || slot.flags != flags || slot.path != path) continue;
    const int fd = slot.fd;
    slot.fd = -1;
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == slot.device &&
        st.st_ino == slot.inode)
      return fd;
    ::close(fd);
  }
  return -1;
}

}  // namespace

void shared_files_close_kept() {
  for (KeptDescriptor& slot : kept_descriptors) {
    if (slot.fd >= 0) ::close(slot.fd);
    slot = KeptDescriptor{};
  }
}

// One wait in the lock's queue that no signal interrupts: a detached thread, every signal
// blocked, in F_OFD_SETLKW on a duplicate of the file's descriptor (the same open file
// description, so the lock it gets is the file's). It signals `ready` when it ends. A waiter
// given up before it ends is left to the thread, which lets go of a lock it gets and cleans up.
struct LockWaiter {
  int fd = -1;
  int ready = -1;  // eventfd
  bool exclusive = false;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  bool finished = false;   // under mutex
  bool abandoned = false;  // under mutex
  int error = 0;           // once finished: 0 when locked, else the errno
};

namespace {

// Closes the waiter's descriptors; `release` lets go of the lock it took first. (Closing the
// duplicate alone leaves the lock with the file's own descriptor.)
void dispose(LockWaiter* waiter, bool release) {
  if (release) unlock_whole_file(waiter->fd, false);
  ::close(waiter->fd);
  ::close(waiter->ready);
  delete waiter;
}

extern "C" void* wait_in_queue(void* arg) {
  auto* waiter = static_cast<LockWaiter*>(arg);
  int error = 0;
  for (;;) {
    struct flock lock = whole_file(waiter->exclusive);
    if (::fcntl(waiter->fd, F_OFD_SETLKW, &lock) == 0) break;
    // EINTR: the server cancelled the wait (another node's interrupted wait); queue again.
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  // The signal goes out under the mutex: once `finished` shows, the thread touches nothing.
  ::pthread_mutex_lock(&waiter->mutex);
  waiter->finished = true;
  waiter->error = error;
  const bool abandoned = waiter->abandoned;
  if (!abandoned) {
    const std::uint64_t one = 1;
    (void)!::write(waiter->ready, &one, sizeof one);
  }
  ::pthread_mutex_unlock(&waiter->mutex);
  if (abandoned) dispose(waiter, error == 0);
  return nullptr;
}

LockWaiter* start_waiter(int fd, bool exclusive) {
  auto* waiter = new LockWaiter;
  waiter->exclusive = exclusive;
  waiter->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  waiter->ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pthread_attr_t attributes;
  bool started = waiter->fd >= 0 && waiter->ready >= 0 && ::pthread_attr_init(&attributes) == 0;
  if (started) {
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, 64 * 1024);
    // The thread inherits a mask that blocks every signal, so that none is ever delivered to
    // it and none interrupts its wait.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    started = ::pthread_create(&thread, &attributes, wait_in_queue, waiter) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
  }
  if (started) return waiter;
  if (waiter->fd >= 0) ::close(waiter->fd);
  if (waiter->ready >= 0) ::close(waiter->ready);
  delete waiter;
  return nullptr;
}

// Gives the wait up: at once when the thread has ended, else when it does.
void abandon(LockWaiter* waiter) {
  ::pthread_mutex_lock(&waiter->mutex);
  const bool finished = waiter->finished;
  waiter->abandoned = true;
  ::pthread_mutex_unlock(&waiter->mutex);
  if (finished) dispose(waiter, waiter->error == 0);
}

// Waits up to `wait_ms` for the waiter to end; true when it has (its result in `error`).
bool await(LockWaiter* waiter, std::int64_t wait_ms, int& error) {
  const std::int64_t deadline = monotonic_ms() + wait_ms;
  for (;;) {
    std::uint64_t count = 0;
    if (::read(waiter->ready, &count, sizeof count) == sizeof count) {
      ::pthread_mutex_lock(&waiter->mutex);
      error = waiter->error;
      ::pthread_mutex_unlock(&waiter->mutex);
      return true;
    }
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0 || termination_requested()) return false;
    pollfd ready{waiter->ready, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left));
  }
}

// Permission bits of the file, or of its folder when the file cannot be looked at.
void describe_permissions(const char* path, char* text, std::size_t size) {
  struct stat st {};
  const char* what = "file";
  if (::lstat(path, &st) != 0) {
    std::string folder(path);
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    what = "folder";
    if (::stat(folder.c_str(), &st) != 0) {
      std::snprintf(text, size, "permission denied");
      return;
    }
  }
  std::snprintf(text, size,
                "permission denied (the %s: owner %u, group %u, mode %04o; this process runs as "
                "uid %u, gid %u)",
                what, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(::geteuid()),
                static_cast<unsigned>(::getegid()));
}

}  // namespace

bool lock_whole_file(int fd, bool exclusive, bool* process_lock) {
  struct flock lock = whole_file(exclusive);
  if (process_lock) *process_lock = false;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
  lock = whole_file(exclusive);
  if (::fcntl(fd, F_SETLK, &lock) != 0) return false;
  if (process_lock) *process_lock = true;
  return true;
}

bool wait_lock_whole_file(int fd, bool exclusive, std::int64_t wait_ms, bool* process_lock) {
  if (wait_ms <= 0 || virtual_clock_active()) return lock_whole_file(fd, exclusive, process_lock);
  if (process_lock) *process_lock = false;
  int command = F_OFD_SETLKW;
  const std::int64_t deadline = monotonic_ms() + wait_ms;
  for (;;) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0 || termination_requested()) {
      errno = EAGAIN;
      return false;
    }
    if (!arm_lock_timer(left)) return lock_by_tries(fd, exclusive, left, process_lock);
    struct flock lock = whole_file(exclusive);
    const int result = ::fcntl(fd, command, &lock);
    const int code = errno;
    disarm_lock_timer();
    if (result == 0) {
      if (process_lock) *process_lock = command == F_SETLKW;
      return true;
    }
    if (code == EINVAL && command == F_OFD_SETLKW) {
      command = F_SETLKW;
      continue;
    }
    if (code != EINTR) {
      errno = code;
      return false;
    }
  }
}

void unlock_whole_file(int fd, bool process_lock) {
  struct flock lock = whole_file(false);
  lock.l_type = F_UNLCK;
  ::fcntl(fd, process_lock ? F_SETLK : F_OFD_SETLK, &lock);
}

SharedFile::SharedFile(SharedFile&& other) noexcept
    : fd_(other.fd_),
      exclusive_(other.exclusive_),
      locked_(other.locked_),
      process_lock_(other.process_lock_),
      failing_from_(other.failing_from_),
      waiter_(other.waiter_),
      keep_(other.keep_),
      device_(other.device_),
      inode_(other.inode_) {
  other.fd_ = -1;
  other.locked_ = false;
  other.waiter_ = nullptr;
}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    exclusive_ = other.exclusive_;
    locked_ = other.locked_;
    process_lock_ = other.process_lock_;
    failing_from_ = other.failing_from_;
    waiter_ = other.waiter_;
    keep_ = other.keep_;
    device_ = other.device_;
    inode_ = other.inode_;
    other.fd_ = -1;
    other.locked_ = false;
    other.waiter_ = nullptr;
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
  if (failing_from_ >= 0 && offset + static_cast<std::int64_t>(length) > failing_from_) {
    errno = EIO;
    return -1;
  }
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

bool SharedFile::lock(std::int64_t wait_ms, FileError& error, OpenRefusal* refusal) {
  OpenRefusal ignored;
  OpenRefusal& why = refusal ? *refusal : ignored;
  why = OpenRefusal{};
  error = FileError::none;
  if (fd_ < 0) {
    error = FileError::other;
    why.os_error = EBADF;
    return false;
  }
  if (locked_) return true;
  bool process_lock = false;
  // With a wait in the queue pending, a try would take the lock beside it: it is asked instead.
  bool taken = false;
  if (waiter_)
    errno = EAGAIN;
  else
    taken = lock_whole_file(fd_, exclusive_, &process_lock);
  if (!taken && (errno == EAGAIN || errno == EACCES) && (wait_ms > 0 || waiter_)) {
    if (virtual_clock_active()) {
      sleep_ms(wait_ms);
    } else {
      // What the caller should see while this node waits goes out first.
      console_view_present();
      link_flush();
      taken = waiter_ || interrupted_waits_are_harmful(fd_)
                  ? wait_without_interrupting(wait_ms, &process_lock)
                  : wait_lock_whole_file(fd_, exclusive_, wait_ms, &process_lock);
    }
  }
  if (!taken) {
    const int code = errno;
    why.held = code == EAGAIN || code == EACCES || code == EINTR;
    error = why.held ? FileError::access_denied : FileError::other;
    if (!why.held) why.os_error = code;
    return false;
  }
  locked_ = true;
  process_lock_ = process_lock;
  return true;
}

// The waiting thread keeps the file's place in the queue between calls, until it has the lock
// or the wait is given up (unlock, close).
bool SharedFile::wait_without_interrupting(std::int64_t wait_ms, bool* process_lock) {
  if (!waiter_) waiter_ = start_waiter(fd_, exclusive_);
  if (!waiter_) return lock_by_tries(fd_, exclusive_, wait_ms, process_lock);
  int error = 0;
  if (!await(waiter_, wait_ms, error)) {
    errno = EAGAIN;
    return false;
  }
  dispose(waiter_, false);  // a lock it took is this file's now
  waiter_ = nullptr;
  // Where description locks are refused, process locks by tries stand in.
  if (error == EINVAL) return lock_by_tries(fd_, exclusive_, wait_ms, process_lock);
  errno = error;
  return error == 0;
}

void SharedFile::unlock() {
  if (waiter_) {
    abandon(waiter_);
    waiter_ = nullptr;
  }
  if (fd_ < 0 || !locked_) return;
  unlock_whole_file(fd_, process_lock_);
  locked_ = false;
}

void SharedFile::close() {
  unlock();
  if (fd_ < 0) return;
  KeptDescriptor* slot = keep_ >= 0 ? &kept_descriptors[static_cast<std::size_t>(keep_)] : nullptr;
  if (slot && slot->fd < 0 && !locked_ && !process_lock_ && waiter_ == nullptr) {
    slot->fd = fd_;
    slot->device = static_cast<dev_t>(device_);
    slot->inode = static_cast<ino_t>(inode_);
    fd_ = -1;
    return;
  }
  ::close(fd_);
  fd_ = -1;
}

SharedFile open_shared_file_unlocked(const char* path, SharedMode mode, FileError& error,
                                     OpenRefusal* refusal, std::int64_t wait_ms) {
  SharedFile file;
  OpenRefusal ignored;
  OpenRefusal& why = refusal ? *refusal : ignored;
  why = OpenRefusal{};
  error = FileError::none;
  // A refusal that no queue can end (permissions, an injected failure) still takes its time.
  const auto refused = [&](FileError what, int code) {
    error = what;
    why.os_error = code;
    if (what == FileError::access_denied && wait_ms > 0) sleep_ms(wait_ms);
    return SharedFile{};
  };
  if (failing_open > 0 && --failing_open == 0) {
    why.held = injected_error == FileError::access_denied;
    return refused(injected_error, 0);
  }
  if (!path || !*path) {
    error = FileError::not_found;
    return file;
  }
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (mode) {
    case SharedMode::read_write: flags |= O_RDWR; break;
    case SharedMode::append: flags |= O_RDWR | O_APPEND; break;
    case SharedMode::read_write_shared: flags |= O_RDWR; break;
    case SharedMode::read_only: flags |= O_RDONLY; break;
  }
  struct stat st {};
  const bool keepable = mode != SharedMode::append;
  int fd = keepable ? take_kept_descriptor(path, flags, st) : -1;
  const bool reused = fd >= 0;
  if (!reused) fd = ::open(path, flags);
  // Created only where nothing is, not even a dangling link; when another process creates it
  // first, its file is opened.
  if (fd < 0 && errno == ENOENT && mode == SharedMode::append) {
    fd = ::open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) fd = ::open(path, flags);
  }
  if (fd < 0) {
    const int code = errno;
    return refused(error_of(code), code);
  }
  if (!reused && ::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return refused(FileError::other, code);
  }
  // A directory is no file to share; a file without any write permission is read-only even
  // for a user whom the permission bits do not stop (as the DOS read-only attribute is).
  const bool writing = mode != SharedMode::read_only;
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return refused(FileError::access_denied, EISDIR);
  }
  if (writing && S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    why.no_write_bit = true;
    return refused(FileError::access_denied, EACCES);
  }
  file.fd_ = fd;
  file.exclusive_ = writing && mode != SharedMode::read_write_shared;
  if (!failing_read_path.empty() && failing_read_path == path) file.failing_from_ = failing_read_offset;
  if (keepable && S_ISREG(st.st_mode) && (reused || on_local_file_system(fd))) {
    if (KeptDescriptor* slot = kept_slot_for(path, flags)) {
      slot->path = path;
      slot->flags = flags;
      file.keep_ = static_cast<std::int8_t>(slot - kept_descriptors.data());
      file.device_ = static_cast<std::uint64_t>(st.st_dev);
      file.inode_ = static_cast<std::uint64_t>(st.st_ino);
    }
  }
  return file;
}

SharedFile open_shared_file(const char* path, SharedMode mode, FileError& error,
                            OpenRefusal* refusal, std::int64_t wait_ms) {
  SharedFile file = open_shared_file_unlocked(path, mode, error, refusal, wait_ms);
  if (file && !file.lock(wait_ms, error, refusal)) file.close();
  return file;
}

void describe_refusal(const char* path, FileError error, const OpenRefusal& refusal, char* text,
                      std::size_t size) {
  if (size == 0) return;
  if (error == FileError::symbolic_link) {
    std::snprintf(text, size, "it is a symbolic link, which is not followed");
  } else if (refusal.held) {
    std::snprintf(text, size, "another process holds it");
  } else if (refusal.no_write_bit) {
    struct stat st {};
    const unsigned mode = ::lstat(path, &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
    std::snprintf(text, size, "read-only: no write permission bit is set (mode %04o)", mode);
  } else if (refusal.os_error == EACCES || refusal.os_error == EPERM) {
    describe_permissions(path, text, size);
  } else if (refusal.os_error == EISDIR) {
    std::snprintf(text, size, "it is a folder, not a file");
  } else if (refusal.os_error != 0) {
    std::snprintf(text, size, "%s", std::strerror(refusal.os_error));
  } else if (error == FileError::not_found) {
    std::snprintf(text, size, "it does not exist");
  } else {
    std::snprintf(text, size, "it cannot be opened");
  }
}

void report_on_standard_error(const char* line) {
  struct stat err {};
  if (::fstat(STDERR_FILENO, &err) != 0) return;
  for (const int fd : {link_read_fd(), link_write_fd()}) {
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino)
      return;
  }
  std::fprintf(stderr, "plebisco: %s\n", line);
  std::fflush(stderr);
}

void shared_file_fail_open(int nth, FileError error) {
  failing_open = nth > 0 ? nth : 0;
  injected_error = error;
}

void shared_file_wait_as_on_fuse(bool on) { waits_as_on_fuse_everywhere = on; }

void shared_file_fail_reads(const char* path, std::int64_t offset) {
  failing_read_path = path ? path : "";
  failing_read_offset = path ? offset : -1;
}

}  // namespace platform
