// The operator's shell on the local terminal. The child always talks to the controlling
// terminal (never to descriptors that may carry the caller's line); the door ignores the
// terminal's interrupt keys while it waits, as system() does.
#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console_view.h"
#include "platform/keyboard.h"

namespace platform {

namespace {

ShellRunner test_runner = nullptr;

// Ignores SIGINT and SIGQUIT for its lifetime and puts the previous actions back.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int_);
    ::sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~InterruptsIgnored() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// Keeps the terminal in its normal mode for its lifetime.
class KeyboardSuspended {
 public:
  KeyboardSuspended() { keyboard_suspend(); }
  ~KeyboardSuspended() { keyboard_resume(); }
  KeyboardSuspended(const KeyboardSuspended&) = delete;
  KeyboardSuspended& operator=(const KeyboardSuspended&) = delete;
};

void write_all(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// In the child: the terminal on 0, 1 and 2, nothing else open, default signal actions.
[[noreturn]] void exec_in_child(const char* program) {
  int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY);
  if (terminal < 0) {
    const int fd = keyboard_fd();
    if (fd >= 0 && ::isatty(fd) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) terminal = fd;
  }
  if (terminal < 0) ::_exit(127);
  for (int target = 0; target <= 2; ++target)
    if (terminal != target && ::dup2(terminal, target) < 0) ::_exit(127);
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  for (int fd = 3; fd < max_fd; ++fd) ::close(fd);

  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (const int signal :
       {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
    ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execlp(program, program, static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace

const char* shell_program() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "/bin/sh";
}

bool shell_available() { return test_runner != nullptr || keyboard_attached(); }

void shell_set_runner(ShellRunner runner) { test_runner = runner; }

int shell_run(const char* program) {
  if (test_runner) return test_runner(program);

  const bool view = console_view_attached();
  if (view) console_view_present();
  int status = 0;
  pid_t child = -1;
  {
    KeyboardSuspended normal_mode;
    // Colours reset, screen cleared, cursor shown, so the shell starts on a clean terminal.
    if (view) write_all(STDOUT_FILENO, "\x1b[0m\x1b[2J\x1b[H\x1b[?25h");
    InterruptsIgnored interrupts;
    child = ::fork();
    if (child == 0) exec_in_child(program);
    if (child > 0) {
      while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
          child = -1;
          break;
        }
      }
    }
  }
  if (view) {
    console_view_invalidate();
    console_view_present();
  }
  if (child < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform
