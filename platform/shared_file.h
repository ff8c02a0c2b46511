// Files shared between nodes, as DOS file sharing gave them: an open takes a whole-file lock,
// so an open of a file that another process (or another open in this process) holds is
// refused with access denied. Read-only files (no write permission bit at all, whoever opens
// them), refused permissions and directories are access denied too; a missing file is not
// found; a symbolic link is never followed. Append mode creates the file, exclusively, with
// mode 0666 less the umask. A refused open may wait a bounded time for the holder to let go,
// in the kernel's queue of the lock. The lock is released before the descriptor is closed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct LockWaiter;

enum class FileError { none, access_denied, not_found, symbolic_link, other };

enum class SharedMode {
  read_write,   // "r+b": the file must exist
  append,       // "a+b": created when missing; writes go to the end
  read_only,    // "rb" with a shared lock: excludes writers, not other readers
  // "r+b" for a step that only reads: refused where read_write is (a read-only file), but
  // locked shared like read_only
  read_write_shared,
};

// Why an open was refused, for a report that names the cause.
struct OpenRefusal {
  bool held = false;  // another open holds a conflicting lock (waiting may end it)
  int os_error = 0;   // the system's error code otherwise (0 when none applies)
  bool no_write_bit = false;  // a file without any write permission bit opened for writing
};

class SharedFile {
 public:
  SharedFile() = default;
  SharedFile(SharedFile&& other) noexcept;
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile();

  bool is_open() const { return fd_ >= 0; }
  explicit operator bool() const { return is_open(); }
  int fd() const { return fd_; }

  std::int64_t size() const;  // -1 on error
  // Reads up to `length` bytes at `offset`; returns the count (short only at the end of the
  // file), -1 on error.
  std::int64_t read_at(std::int64_t offset, void* buffer, std::size_t length) const;
  // Writes all bytes at `offset`; false on any error or short write.
  bool write_at(std::int64_t offset, const void* buffer, std::size_t length);
  bool sync();
  // Takes the lock of the mode the file was opened in, waiting up to `wait_ms` as
  // open_shared_file does; false with `error` and `refusal` as that gives them, the file still
  // open. True at once when the lock is held already.
  bool lock(std::int64_t wait_ms, FileError& error, OpenRefusal* refusal = nullptr);
  // Lets the lock go; the file stays open.
  void unlock();
  bool locked() const { return locked_; }
  // Unlocks, then closes: a lock left to the close lingers on some network file systems. A
  // regular file on a local file system keeps its descriptor for the next open of its name,
  // which takes it where the name still leads to that file (one lstat instead of an open,
  // its checks and a close).
  void close();

 private:
  friend SharedFile open_shared_file_unlocked(const char*, SharedMode, FileError&,
                                              OpenRefusal*, std::int64_t);
  bool wait_without_interrupting(std::int64_t wait_ms, bool* process_lock);
  int fd_ = -1;
  bool exclusive_ = false;         // the mode's lock: exclusive, or shared
  bool locked_ = false;
  bool process_lock_ = false;      // a process lock stands in for the description's lock
  std::int64_t failing_from_ = -1; // fault injection: reads reaching this offset fail
  LockWaiter* waiter_ = nullptr;   // a wait in the queue that outlives one call of lock()
  std::int8_t keep_ = -1;          // where close() keeps the descriptor for the next open
  std::uint64_t device_ = 0;       // the file's identity, for the kept descriptor
  std::uint64_t inode_ = 0;
};

// Opens `path` and locks it: exclusively, or shared for read_only and read_write_shared. A conflicting holder gives
// access_denied with `refusal->held`. With `wait_ms` above 0 a refused open takes up to that
// long before it returns: in the lock's queue when the file is held (so it has the file the
// moment the holder lets go), asleep otherwise; the console is drawn and waiting output sent
// before it blocks.
SharedFile open_shared_file(const char* path, SharedMode mode, FileError& error,
                            OpenRefusal* refusal = nullptr, std::int64_t wait_ms = 0);
// The same open and checks without the lock, which SharedFile::lock takes later: a step that
// needs two files opens both before it locks the first, so that neither open (a round trip or
// two on a network file system) falls into the time a file is held. A refusal that is access
// denied takes `wait_ms`, as with open_shared_file.
SharedFile open_shared_file_unlocked(const char* path, SharedMode mode, FileError& error,
                                     OpenRefusal* refusal = nullptr, std::int64_t wait_ms = 0);

// Closes the descriptors that closed files keep for their next open (see SharedFile::close).
void shared_files_close_kept();

// Locks the whole of an open file without waiting (an open-file-description lock, or a process
// lock where those are refused, reported through `process_lock`); false with EAGAIN or EACCES
// when someone else holds it.
bool lock_whole_file(int fd, bool exclusive, bool* process_lock = nullptr);
// Waits up to `wait_ms` in the kernel's queue for that lock; false when the time ran out
// (errno EAGAIN) or on an error.
bool wait_lock_whole_file(int fd, bool exclusive, std::int64_t wait_ms,
                          bool* process_lock = nullptr);
// Releases the lock that one of the two above took.
void unlock_whole_file(int fd, bool process_lock);

// One line on why an open of `path` was refused, as "permission denied (owner 0, group 0, mode
// 0644; this process runs as uid 65534, gid 65534)"; written into `text`.
void describe_refusal(const char* path, FileError error, const OpenRefusal& refusal, char* text,
                      std::size_t size);

// Writes "plebisco: <line>" to standard error, unless standard error is the caller's line
// (a host that hands the caller over on descriptors 0 to 2), where it would reach the caller.
void report_on_standard_error(const char* line);

// Fault injection for tests: the Nth following open (1 = the next) fails with `error`;
// 0 cancels a pending injection.
void shared_file_fail_open(int nth, FileError error);
// Fault injection for tests: every read of a file opened by the name `path` from now on fails
// once it reaches byte `offset`; a null path cancels.
void shared_file_fail_reads(const char* path, std::int64_t offset);
// For tests: every wait is left to a waiting thread, as on a FUSE file system.
void shared_file_wait_as_on_fuse(bool on);

}  // namespace platform
