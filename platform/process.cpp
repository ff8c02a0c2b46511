// Process end and signals: the exit sequence with its test hook, the restorers that put the
// terminal and the line back on every way out, and the hang-up and termination signals turned
// into a flag and a self-pipe that wakes a waiting poll().
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

ExitHook exit_hook = nullptr;

constexpr std::size_t max_exit_handlers = 32;
std::array<void (*)(), max_exit_handlers> exit_handlers{};
std::size_t exit_handler_count = 0;

// Restorers are called from signal handlers too, so they live in a fixed table.
constexpr int max_restorers = 16;
void (*restorers[max_restorers])() = {};
volatile sig_atomic_t restorer_count = 0;

volatile sig_atomic_t termination_flag = 0;
int termination_pipe[2] = {-1, -1};

// An own stack for the crash handlers, so that a stack overflow still restores the terminal.
alignas(16) char crash_stack[65536];

void run_restorers() {
  for (int i = restorer_count - 1; i >= 0; --i)
    if (restorers[i]) restorers[i]();
}

// Registered during static initialisation, so it runs after every later exit handler:
// the door's own end first, then the terminal and the line put back.
struct RestorersAtExit {
  RestorersAtExit() { std::atexit(run_restorers); }
};
RestorersAtExit restorers_at_exit;

void on_termination(int) {
  const int saved_errno = errno;
  termination_flag = 1;
  if (termination_pipe[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = ::write(termination_pipe[1], &byte, 1);  // a full pipe already wakes
    (void)ignored;
  }
  errno = saved_errno;
}

// A signal that ends the process: put the terminal back, then die of the signal as before.
void on_fatal(int signal_number) {
  run_restorers();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal_number, &dfl, nullptr);
  ::raise(signal_number);
}

void install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal_number, &action, nullptr);
}

// SIGINT and SIGQUIT that the host started the door with ignored stay ignored.
bool ignored_at_start(int signal_number) {
  struct sigaction current {};
  ::sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

bool dispositions_checked = false;
bool interrupt_ignored = false;
bool quit_ignored = false;

bool make_termination_pipe() {
  if (termination_pipe[0] >= 0) return true;
  return ::pipe2(termination_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

}  // namespace

void process_exit(int errorlevel) {
  if (exit_hook) exit_hook(errorlevel);
  std::exit(errorlevel);
}

void process_set_exit_hook(ExitHook hook) { exit_hook = hook; }

void process_at_exit(void (*handler)()) {
  for (std::size_t i = 0; i < exit_handler_count; ++i)
    if (exit_handlers[i] == handler) return;
  if (exit_handler_count == max_exit_handlers) return;
  exit_handlers[exit_handler_count++] = handler;
  std::atexit(handler);
}

void process_install_signal_handlers(bool interrupt_ends) {
  make_termination_pipe();

  stack_t stack{};
  stack.ss_sp = crash_stack;
  stack.ss_size = sizeof crash_stack;
  ::sigaltstack(&stack, nullptr);

  install(SIGPIPE, SIG_IGN, 0);
  install(SIGHUP, on_termination, SA_RESTART);
  install(SIGTERM, on_termination, SA_RESTART);
  if (!dispositions_checked) {
    dispositions_checked = true;
    interrupt_ignored = ignored_at_start(SIGINT);
    quit_ignored = ignored_at_start(SIGQUIT);
  }
  if (interrupt_ends)
    install(SIGINT, on_termination, SA_RESTART);
  else if (!interrupt_ignored)
    install(SIGINT, on_fatal, SA_RESETHAND | SA_NODEFER);
  if (!quit_ignored) install(SIGQUIT, on_fatal, SA_RESETHAND | SA_NODEFER);
  for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    install(crash, on_fatal, SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
}

namespace {
sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  return set;
}
}  // namespace

void process_hold_interrupts() {
  const sigset_t set = interrupt_signals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void process_release_interrupts() {
  const sigset_t set = interrupt_signals();
  const timespec now{};
  while (::sigtimedwait(&set, nullptr, &now) > 0) {
  }
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool termination_requested() { return termination_flag != 0; }

void clear_termination_request() {
  termination_flag = 0;
  drain_termination_fd();
}

int termination_fd() { return termination_pipe[0]; }

void drain_termination_fd() {
  if (termination_pipe[0] < 0) return;
  char buffer[64];
  while (::read(termination_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

void process_register_restorer(void (*restore)()) {
  for (int i = 0; i < restorer_count; ++i)
    if (restorers[i] == restore) return;
  if (restorer_count == max_restorers) return;
  restorers[restorer_count] = restore;
  restorer_count = restorer_count + 1;
}

const char* environment(const char* name) { return std::getenv(name); }

bool change_directory(const char* path) { return path && ::chdir(path) == 0; }

bool current_directory(char* buffer, std::size_t size) {
  return buffer && size > 0 && ::getcwd(buffer, size) != nullptr;
}

bool program_path(char* buffer, std::size_t size) {
  if (!buffer || size == 0) return false;
  const ssize_t n = ::readlink("/proc/self/exe", buffer, size);
  if (n <= 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = '\0';
    return false;
  }
  buffer[n] = '\0';
  return true;
}

}  // namespace platform
