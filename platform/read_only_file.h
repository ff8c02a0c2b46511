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

}  // namespace platform
