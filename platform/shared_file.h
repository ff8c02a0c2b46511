// Files shared between nodes, as DOS file sharing gave them: an open takes an exclusive
// whole-file lock without waiting, so an open of a file that another process (or another open
// in this process) holds fails with access denied. Read-only files (no write permission bit at
// all, whoever opens them), refused permissions and directories are access denied too; a
// missing file is not found. Append mode creates the file (0644 less the umask). The lock is
// released with the close.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class FileError { none, access_denied, not_found, other };

enum class SharedMode {
  read_write,   // "r+b": the file must exist
  append,       // "a+b": created when missing; writes go to the end
  read_only,    // "rb" with a shared lock: excludes writers, not other readers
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
  // Reads up to `length` bytes at `offset`; returns the count (short at the end), -1 on error.
  std::int64_t read_at(std::int64_t offset, void* buffer, std::size_t length) const;
  // Writes all bytes at `offset`; false on any error or short write.
  bool write_at(std::int64_t offset, const void* buffer, std::size_t length);
  bool sync();
  void close();

 private:
  friend SharedFile open_shared_file(const char*, SharedMode, FileError&);
  int fd_ = -1;
};

SharedFile open_shared_file(const char* path, SharedMode mode, FileError& error);

// Locks the whole of an open file without waiting (an open-file-description lock, or a process
// lock where those are refused); false with EAGAIN or EACCES when someone else holds it.
bool lock_whole_file(int fd, bool exclusive);

// Fault injection for tests: the Nth following open (1 = the next) fails with `error`;
// 0 cancels a pending injection.
void shared_file_fail_open(int nth, FileError error);

}  // namespace platform
