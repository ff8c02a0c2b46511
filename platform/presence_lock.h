// The presence sentinel: a small file beside the data files on which every running door holds a
// shared lock for its whole life, and which a sysop tool takes exclusively, without waiting, to
// be sure that no session is running on any node. The locks are open-file-description locks, so
// two opens in one process conflict just as two processes do. Also the directory sync that makes
// a rename beside the data files durable.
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
  friend PresenceLock take_presence_lock(const char*, PresenceMode, FileError&);
  int fd_ = -1;
};

// Takes the lock on `path` (created when missing) without waiting. A conflicting holder gives
// FileError::access_denied; a file that can be neither opened nor created gives not_found or
// other. The descriptor is not inherited by programs the holder starts.
PresenceLock take_presence_lock(const char* path, PresenceMode mode, FileError& error);

// Flushes the directory entry changes (renames, new files) of `directory` to the disk.
bool sync_directory(const char* directory);

}  // namespace platform
