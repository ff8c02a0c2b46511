// Files written by name without ever following a symbolic link, and without ever changing a
// file's owner, group or mode: a replacement of a file's contents, and a file opened for
// appending (the log).
//
// A replacement goes through a new file beside the old one, created exclusively, given the old
// one's owner, group and mode, synced and renamed over it, so that a crash or a full disk never
// leaves a cut file. Where that would change the owner, group or mode (a process that may not
// give a file away, a folder it may not write to, a file with more than one name), the file is
// rewritten in place instead. A file without write permission for the process, or without any
// write permission bit at all, is never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class ReplaceError {
  none,
  link,           // the name is a symbolic link
  not_regular,    // a directory, device or pipe
  read_only,      // no write permission bit at all
  no_permission,  // the process may not write it (or, missing, may not create it)
  not_found,      // missing, and not to be created
  io_error,
};
// "is a symbolic link", "is not a regular file", "is read-only", "permission denied",
// "not found", "input/output error".
const char* replace_error_text(ReplaceError error);

// Owner, group and permission bits of a file, for a new file to copy.
struct FileOwnership {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // permission bits, 07777
};
// Those of an open file; false when they cannot be had.
bool ownership_of(int fd, FileOwnership& ownership);

enum class ReplaceWay { rename, in_place };

struct ReplaceOptions {
  // A missing file is created: with `like`'s owner, group and mode as far as the process may
  // give them, or else as the process's own with mode 0666 less the umask.
  bool create = false;
  const FileOwnership* like = nullptr;
  // The name gets a new file whatever it holds now (a link there is replaced, not followed),
  // with `like`'s owner, group and mode as far as the process may give them: for a copy.
  bool new_file = false;
};

// A replacement under way: the new contents are written, then committed at once. Dropped
// without a commit, it leaves the old file and no new file behind.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  explicit operator bool() const { return target_fd_ >= 0 || temporary_fd_ >= 0; }
  ReplaceWay way() const { return way_; }

  // Appends to the new contents; false on a write error.
  bool write(const void* data, std::size_t size);
  // Puts the new contents in place and onto the disk. False with `error` set when that failed;
  // a failed rename leaves the old file as it was, a failed rewrite in place may leave it cut.
  bool commit(ReplaceError& error);
  // Gives the replacement up: the new file goes, the old one stays.
  void abandon();

 private:
  friend FileReplacement prepare_replace(const char*, const ReplaceOptions&, ReplaceError&);
  bool rewrite_in_place(ReplaceError& error);
  std::string path_;
  std::string temporary_;
  int target_fd_ = -1;     // the old file, open for writing (none when it is created)
  int temporary_fd_ = -1;  // the new file beside it (rename only)
  ReplaceWay way_ = ReplaceWay::rename;
  std::string pending_;    // the new contents until the commit (in place only)
  std::int64_t written_ = 0;
};

// Starts replacing `path`. Nothing is written to the file itself before the commit.
FileReplacement prepare_replace(const char* path, const ReplaceOptions& options,
                                ReplaceError& error);

// Replaces the contents of `path` by `bytes` in one step. `way`, when given, tells how.
bool replace_file(const char* path, std::string_view bytes, const ReplaceOptions& options,
                  ReplaceError& error, ReplaceWay* way = nullptr);

// A file opened for appending: created when missing with mode 0666 less the umask, never
// through a link, and only when it is a regular file. Each write goes to the end whole.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  explicit operator bool() const { return fd_ >= 0; }
  bool write(std::string_view bytes);
  void close();

 private:
  friend AppendFile open_append_file(const char*, ReplaceError&);
  int fd_ = -1;
};

AppendFile open_append_file(const char* path, ReplaceError& error);

// Fault injection for tests: the nth following step of a replacement (1 = the next), counting
// the creation of each new file and each commit, fails with an input/output error; 0 cancels.
void file_replace_fail_step(int nth);

}  // namespace platform
