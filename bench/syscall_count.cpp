// strace as a counter of system calls: attached with -c to one process, stopped with SIGINT,
// its summary table read back.
#include "bench/syscall_count.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

namespace {

// Counts a process's system calls by running strace as a child. start forks it with a temporary
// output file and waits until the kernel reports that child as the tracer; stop interrupts and
// reaps it, parses the file and deletes it. tracer_ links the two calls: a positive value is a
// child still to be reaped, which the destructor also handles. tracer_of yields 0 for an untraced
// process and -1 when its status cannot be read.
pid_t tracer_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("TracerPid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 10));
  return -1;
}

}  // namespace

SyscallCount::~SyscallCount() {
  if (tracer_ > 0) stop();
}

bool SyscallCount::available() { return ::access("/usr/bin/strace", X_OK) == 0; }

bool SyscallCount::start(pid_t pid) {
  if (!available()) return false;
  // A writable array, because mkstemp replaces the X's in place with the name it created.
  char path[] = "/tmp/plebisco-strace-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return false;
  ::close(fd);
  output_ = path;
  traced_ = pid;
  const std::string target = std::to_string(pid);
  tracer_ = ::fork();
  if (tracer_ == 0) {
    // BENCH_STRACE_LOG=FILE: each stretch's calls one by one, appended there, for a look.
    const char* log = std::getenv("BENCH_STRACE_LOG");
    if (log)
      ::execl("/usr/bin/strace", "strace", "-qq", "-C", "-s", "40", "-A", "-o", log, "-p",
              target.c_str(), static_cast<char*>(nullptr));
    ::execl("/usr/bin/strace", "strace", "-qq", "-c", "-o", output_.c_str(), "-p", target.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (tracer_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // fork returns before strace has attached, and calls made in that gap would go uncounted. On
  // timeout tracer_ stays set, so stop or the destructor still ends the child.
  while (tracer_of(pid) != tracer_) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

SyscallFigures SyscallCount::stop() {
  SyscallFigures figures;
  if (tracer_ <= 0) return figures;
  ::kill(tracer_, SIGINT);
  int status = 0;
  ::waitpid(tracer_, &status, 0);
  // Reaped by now, so the summary is complete; the reset makes a second stop return -1 calls
  // instead of signalling a stale pid.
  tracer_ = -1;
  std::ifstream in(output_);
  std::string line;
  std::vector<std::pair<long, std::string>> counts;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // "% time seconds usecs/call calls [errors] syscall"
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0]))) continue;
    // The errors column may be blank, so the name comes from the last word: "40.00 0.000020 2 10 3
    // poll" gives 10 and poll.
    const long calls = std::atol(words[3].c_str());
    if (words.back() == "total")
      figures.calls = calls;
    else
      counts.emplace_back(calls, words.back());
  }
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [calls, name] : counts) {
    if (!figures.breakdown.empty()) figures.breakdown += ", ";
    figures.breakdown += std::to_string(calls) + " " + name;
  }
  // Rows without a total line leave calls at -1.
  if (figures.calls < 0 && counts.empty()) figures.calls = 0;  // nothing was called
  std::remove(output_.c_str());
  return figures;
}

}  // namespace bench
