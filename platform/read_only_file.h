// Files the door only reads and that the sysop puts in place (screen files): found by their
// name in any letter case, as DOS found them, and opened only when they are regular files, so
// that a link to a device or a pipe never streams into the caller's line or blocks the door.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace platform {

struct ReadOnlyFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ReadOnlyFile = std::unique_ptr<std::FILE, ReadOnlyFileCloser>;

// The path of the entry that `path` names, its last component matched in any letter case
// (ASCII letters) within its directory: the exact name when it exists, else the matching entry
// first in byte order, so the choice never depends on directory order. False when none.
bool find_in_any_case(const char* path, std::string& found);
// Opens `path` (found in any letter case) for reading raw bytes; empty when there is no such
// entry, when it cannot be opened, or when it is not a regular file. Never blocks.
ReadOnlyFile open_read_only_file(const char* path);

// What tells one version of a file from another: a file replaced, rewritten or touched has a
// different identity.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modified_seconds = 0;
  long modified_nanoseconds = 0;
  long long changed_seconds = 0;
  long changed_nanoseconds = 0;
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
// The path (found in any letter case, as open_read_only_file finds it) and the identity of the
// regular file that `path` names, links followed. False when there is none.
bool regular_file_identity(const char* path, std::string& found, FileIdentity& identity);
// True when the file of `identity` last changed long enough ago (two seconds, beyond the
// coarsest timestamps) that any later change gives it another identity.
bool identity_settled(const FileIdentity& identity);
// Reads the whole of the regular file at `path` (a name as found, not searched for) when it
// holds at most `limit` bytes, with the identity it had when read. False when it is not a
// regular file, cannot be read or is larger.
bool read_regular_file(const char* path, std::size_t limit, std::string& bytes,
                       FileIdentity& identity);

}  // namespace platform
