// System calls of a running door, counted from outside: strace attached for a stretch of the
// session (`strace -c -p PID`), detached at its end.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

struct SyscallFigures {
  long calls = -1;        // -1: not counted (no strace, or it failed)
  std::string breakdown;  // "12 recvfrom, 3 poll, ..." most frequent first
};

class SyscallCount {
 public:
  SyscallCount() = default;
  ~SyscallCount();
  SyscallCount(const SyscallCount&) = delete;
  SyscallCount& operator=(const SyscallCount&) = delete;

  // Attaches to `pid`; returns once the tracer holds it. False when strace cannot run.
  bool start(pid_t pid);
  // Detaches and reads the summary.
  SyscallFigures stop();

  static bool available();

 private:
  pid_t tracer_ = -1;
  pid_t traced_ = -1;
  std::string output_;
};

}  // namespace bench
