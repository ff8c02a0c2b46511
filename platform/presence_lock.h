// The presence sentinel: a small file beside the data files on which every running door holds a
// shared lock for its whole life, and which a sysop tool takes exclusively, without waiting, to
// be sure that no session is running on any node. The locks are open-file-description locks, so
// two opens in one process conflict just as two processes do. The sentinel is never followed
// through a symbolic link; it is created exclusively, readable by everyone (a shared lock needs
// no more than read access), and given the owner and group of the data files where the process
// may do so. Also the directory sync that makes a rename beside the data files durable.
#pragma once

#include "platform/shared_file.h"

namespace platform {

enum class PresenceMode {
  shared,     // a running door: many may hold it at once
  exclusive,  // a sysop tool: only while no door holds it
};

class PresenceLock {
 public:
  PresenceLock() = default;
  PresenceLock(PresenceLock&& other) noexcept;
  PresenceLock& operator=(PresenceLock&& other) noexcept;
  PresenceLock(const PresenceLock&) = delete;
  PresenceLock& operator=(const PresenceLock&) = delete;
  ~PresenceLock();

  bool is_held() const { return fd_ >= 0; }
  explicit operator bool() const { return is_held(); }
  void release();

 private:
  friend PresenceLock take_presence_lock(const char*, PresenceMode, FileError&, const char*,
                                         OpenRefusal*);
  int fd_ = -1;
  bool process_lock_ = false;
};

// Takes the lock on `path` (created when missing) without waiting. A conflicting holder gives
// FileError::access_denied; a symbolic link gives symbolic_link; a file that can be neither
// opened nor created gives not_found or other. A sentinel it creates takes the owner and group
// of `owner_like` (a data file), or of its folder when that file is missing. `refusal` tells
// why a take failed (describe_refusal words it). The descriptor is not inherited by programs
// the holder starts.
PresenceLock take_presence_lock(const char* path, PresenceMode mode, FileError& error,
                                const char* owner_like = nullptr, OpenRefusal* refusal = nullptr);

// Flushes the directory entry changes (renames, new files) of `directory` to the disk.
bool sync_directory(const char* directory);

}  // namespace platform
