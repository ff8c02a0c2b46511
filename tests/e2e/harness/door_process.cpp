// Spawning the program under test, its pty and caller line, and the waits of the tests.
#include "tests/e2e/harness/door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

// Starts a door program under fork and exec with chosen standard streams, environment and caller
// line, then plays the people at its terminals. DoorProcess::start builds the descriptors and
// hands the test's ends to one Terminal for the operator's console and one for the caller.
// Terminals write keys out and feed what comes back into a Screen and a raw byte log. Everything
// runs in one thread: waits and typing pauses go through DoorProcess::pump, which reads both
// terminals and checks for the child's exit. A test therefore has to call start first, and output
// moves on while it waits, types or presses.
extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the flags first so that the ones already set survive. The non-blocking mode is what lets
// Terminal::read_available drain a line until EAGAIN instead of hanging on it.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Leaves -1 behind, so closing the same variable twice does nothing instead of hitting a
// descriptor number that has since been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Creates an empty file and returns its name, or an empty string if it cannot be made. An unset or
// empty TMPDIR means /tmp. DoorProcess unlinks the files in its destructor.
std::string temp_file(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/plebisco-e2e-" + what + "-XXXXXX";
  // mkstemp writes the chosen name over the X characters in place, so it needs a writable buffer
  // with its own terminator.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return {};
  ::close(fd);
  return buffer.data();
}

std::string read_whole_file(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Does the PATH search in the parent, because execve does not search and the forked child should
// not allocate memory. A name with a slash is taken as it is. A name found nowhere also comes back
// unchanged, and start then reports the error from execve.
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current directory, as in a shell.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

// An entry without '=' gives npos, and so the whole entry counts as its name.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Builds the environment in layers: the inherited entries minus the dropped names, then defaults
// that fit the kind of link, then the test's own values. The fixed list keeps the machine running
// the tests from influencing the door.
std::vector<std::string> child_environment(const DoorOptions& options) {
  std::set<std::string> dropped = {"DOOR_LINK", "TASK", "RA",   "QUICK",  "PCB",
                                   "BBS",       "TERM", "LINES", "COLUMNS"};
  for (const auto& name : options.unset_environment) dropped.insert(name);
  // Names the test sets are dropped from the inherited part, otherwise the child would see the
  // name twice and might pick the old value.
  for (const auto& [name, value] : options.environment) dropped.insert(name);
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!dropped.count(name_of(text))) out.push_back(text);
  }
  // A default gives way both to an explicit value and to an explicit unset, so a test can attach a
  // caller and still leave DOOR_LINK out.
  auto set_default = [&](const std::string& name, const std::string& value) {
    for (const auto& [n, v] : options.environment)
      if (n == name) return;
    for (const auto& n : options.unset_environment)
      if (n == name) return;
    out.push_back(name + "=" + value);
  };
  if (options.local_console) set_default("TERM", "xterm");
  switch (options.caller) {
    case CallerLink::none: break;
    case CallerLink::stdio_socket:
    case CallerLink::stdio_pipes:
    case CallerLink::stdio_pty: set_default("DOOR_LINK", "stdio"); break;
    case CallerLink::inherited_socket:
      // The number must match the descriptor that the child fills in start: with caller_descriptor
      // 5 the variable reads "fd:5" and the socket is placed on 5.
      set_default("DOOR_LINK", "fd:" + std::to_string(options.caller_descriptor));
      break;
  }
  for (const auto& [name, value] : options.environment) out.push_back(name + "=" + value);
  return out;
}

// A connected pair of TCP sockets on the loopback address: [0] for the test, [1] for the door.
bool tcp_pair(int fds[2]) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so bind lets the kernel choose a free one, and getsockname writes
  // it back into address for the connect below.
  bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  fds[0] = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  // Connecting before accepting does not deadlock in one thread: the kernel completes the
  // connection into the listen backlog of 1, and accept4 then picks it up.
  ok = ok && fds[0] >= 0 &&
       ::connect(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  fds[1] = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(listener);
  // A failure at an earlier step also leaves fds[1] at -1, so this one test covers them all. The
  // client socket may already exist and is closed here.
  if (fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    return false;
  }
  return true;
}

::testing::AssertionResult failure_with(std::string message, const std::string& dump) {
  return ::testing::AssertionFailure() << message << "\n" << dump;
}

}  // namespace

// Scales the 30 second base by the environment variable, so 2.5 gives 75000 ms. Text that is not a
// number reads as 0 and, like a negative value, leaves the factor at 1.
Milliseconds patience() {
  double factor = 1.0;
  if (const char* text = std::getenv("PLEBISCO_E2E_PATIENCE")) {
    const double value = std::atof(text);
    if (value > 0) factor = value;
  }
  return Milliseconds(static_cast<long long>(30000 * factor));
}

std::string ExitStatus::describe() const {
  switch (how) {
    case How::running: return "running";
    case How::exited: return "exit " + std::to_string(code);
    case How::signalled:
      return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Terminal

Terminal::Terminal(DoorProcess& owner, TerminalType type, int read_fd, int write_fd,
                   bool is_socket, int rows, int columns)
    : owner_(owner), screen_(type, rows, columns), read_fd_(read_fd), write_fd_(write_fd),
      is_socket_(is_socket) {}

Terminal::~Terminal() { close_descriptors(); }

void Terminal::close_descriptors() {
  // A socket or pty uses one descriptor for both directions. Dropping the second copy first avoids
  // closing the same number twice.
  if (write_fd_ == read_fd_) write_fd_ = -1;
  close_fd(read_fd_);
  close_fd(write_fd_);
}

// Drains what is waiting and returns whether bytes arrived. The bytes go both to received_, for
// searches in the raw output, and to screen_. Once peer_closed_ is set, later calls return false
// without reading, and pump leaves the terminal out of its poll.
bool Terminal::read_available() {
  if (read_fd_ < 0 || peer_closed_) return false;
  bool any = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n > 0) {
      any = true;
      received_.append(buffer, static_cast<std::size_t>(n));
      screen_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    peer_closed_ = true;  // end of file, or EIO from a pty whose other side is gone
    break;
  }
  // Answers go out after the drain, when the screen has seen the whole batch. write_all may pump
  // and so enter this method again, which is harmless to the order because this call's bytes have
  // already been fed.
  if (owner_.answers_queries()) {
    const std::string replies = screen_.take_replies();
    if (!replies.empty() && !peer_closed_) write_all(replies);
  }
  return any;
}

// Handles partial writes by cutting off what was sent and going on. The deadline is looked at when
// the line would block, so a line that keeps taking bytes is not cut short.
void Terminal::write_all(std::string_view bytes) {
  const Clock::time_point deadline = Clock::now() + patience();
  while (!bytes.empty() && write_fd_ >= 0) {
    // MSG_NOSIGNAL works on sockets alone; for pipes and ptys a vanished reader is covered by
    // start, which ignores SIGPIPE, and the write fails with an error instead.
    const ssize_t n = is_socket_ ? ::send(write_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                 : ::write(write_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline) {
      owner_.pump(Milliseconds(10));  // the program may itself wait for us to read
    } else {
      return;  // the program is gone, or does not read: what it missed is lost, as on a line
    }
  }
}

void Terminal::send(std::string_view bytes) { write_all(bytes); }

// Keeps pumping during the pause so that the door's output is taken in meanwhile. A lone escape
// has its own pause length, since a receiver can tell it from the start of a key sequence by
// timing. A longer sequence that begins with escape does not equal "\x1b" and gets the ordinary
// pause.
void Terminal::pause_after(std::string_view key) {
  const Typing& typing = owner_.typing();
  const int ms = key == "\x1b" ? typing.escape_pause_ms
                               : owner_.next_pause_ms(typing.min_pause_ms, typing.max_pause_ms);
  const Clock::time_point until = Clock::now() + Milliseconds(ms);
  for (Clock::time_point now = Clock::now(); now < until; now = Clock::now())
    owner_.pump(std::chrono::duration_cast<Milliseconds>(until - now));
}

// Sends one character at a time, with a pause after each, so a multi-byte character is not split
// by a pause. On a code page 437 terminal "é" is converted from two UTF-8 bytes to one byte before
// it is written.
void Terminal::type(std::string_view utf8) {
  const std::vector<char32_t> characters = decode_utf8(utf8);
  for (char32_t cp : characters) {
    std::string key;
    append_utf8(key, cp);
    if (speaks_cp437(type())) key = utf8_to_cp437(key);
    write_all(key);
    pause_after(key);
  }
}

void Terminal::type_line(std::string_view utf8) {
  type(utf8);
  press(Key::enter);
}

void Terminal::press(Key key, int times) {
  const std::string bytes = key_bytes(key, type());
  for (int i = 0; i < times; ++i) {
    write_all(bytes);
    pause_after(bytes);
  }
}

void Terminal::press_alt(char letter) {
  const std::string bytes = alt_bytes(letter);
  write_all(bytes);
  pause_after(bytes);
}

// shutdown ends the connection even if another process still holds a copy of the socket, which
// close alone would not do. Afterwards the descriptors are -1, so pump skips this terminal and
// writes do nothing.
void Terminal::hang_up() {
  if (is_socket_ && read_fd_ >= 0) ::shutdown(read_fd_, SHUT_RDWR);
  close_descriptors();
}

::testing::AssertionResult Terminal::wait_until(const std::function<bool(const Screen&)>& condition,
                                                std::string_view what, Milliseconds timeout) {
  return owner_.wait_until([&] { return condition(screen_); }, what, timeout);
}

::testing::AssertionResult Terminal::wait_for_text(std::string_view utf8, Milliseconds timeout) {
  return wait_until([&](const Screen& s) { return s.contains(utf8); },
                    "\"" + std::string(utf8) + "\" on the screen", timeout);
}

::testing::AssertionResult Terminal::wait_for_text_at(int row, int column, std::string_view utf8,
                                                      Milliseconds timeout) {
  // Counts characters, not bytes: "né" takes three bytes in UTF-8 but has length 2.
  const int length = static_cast<int>(decode_utf8(utf8).size());
  return wait_until([&](const Screen& s) { return s.text_at(row, column, length) == utf8; },
                    "\"" + std::string(utf8) + "\" at " + describe(Position{row, column}),
                    timeout);
}

::testing::AssertionResult Terminal::wait_for_text_gone(std::string_view utf8,
                                                        Milliseconds timeout) {
  return wait_until([&](const Screen& s) { return !s.contains(utf8); },
                    "\"" + std::string(utf8) + "\" gone from the screen", timeout);
}

::testing::AssertionResult Terminal::wait_for_output(std::string_view bytes, std::size_t from,
                                                     Milliseconds timeout) {
  // Searches the raw log from offset `from`, so a test can note the size of the output before an
  // action and ignore earlier matches. An offset past the end just keeps the wait going.
  return owner_.wait_until(
      [&] {
        return received_.size() >= from &&
               received_.find(bytes, from) != std::string::npos;
      },
      "the bytes \"" + ::testing::PrintToString(std::string(bytes)) + "\" in the output",
      timeout);
}

std::string Terminal::dump(bool with_colours) const { return screen_.dump(with_colours); }

// ---------------------------------------------------------------------------------------
// DoorProcess

DoorProcess::~DoorProcess() {
  if (pid_ > 0 && running()) {
    // The child leads its own session: its group holds whatever it started (a shell).
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so the blocking wait ends and leaves no zombie behind.
    reap(true);
  }
  console_.reset();
  caller_.reset();
  close_fd(console_slave_fd_);
  if (!stderr_path_.empty()) ::unlink(stderr_path_.c_str());
  if (!stdout_path_.empty()) ::unlink(stdout_path_.c_str());
}

::testing::AssertionResult DoorProcess::start(const DoorOptions& options) {
  // pid_ keeps its value after the program exits, so one object runs one program. A failed exec
  // sets it back to -1.
  if (pid_ > 0) return ::testing::AssertionFailure() << "already started";
  options_ = options;
  // The same seed gives the same sequence of random typing pauses, so a run's pause lengths can be
  // repeated.
  pauses_.seed(options.typing.seed);
  // A write to a caller who has gone must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string path = resolve_program(options.program);
  std::vector<std::string> argv_text = {options.program};
  argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
  const std::vector<std::string> env_text = child_environment(options);
  // These arrays point into argv_text and env_text, which must stay unchanged until the exec. They
  // are built before the fork because allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv, envp;
  for (auto& s : argv_text) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  for (auto& s : env_text) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);

  stderr_path_ = temp_file("stderr");
  // Child descriptors: the sources for its 0, 1, 2 and the caller descriptor.
  int child_in = -1, child_out = -1, child_caller = -1;
  int console_master = -1;
  int caller_read = -1, caller_write = -1;
  bool caller_socket = false;

  if (options.local_console) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.console_rows);
    size.ws_col = static_cast<unsigned short>(options.console_columns);
    if (::openpty(&console_master, &console_slave_fd_, nullptr, nullptr, &size) != 0)
      return ::testing::AssertionFailure() << "openpty: " << std::strerror(errno);
    set_cloexec(console_master);
    set_cloexec(console_slave_fd_);
    set_nonblocking(console_master);
    // Taken before the child exists, so it holds the settings the program found, for comparison
    // with console_termios later.
    termios initial{};
    if (::tcgetattr(console_slave_fd_, &initial) == 0) initial_console_termios_ = initial;
    child_in = child_out = console_slave_fd_;
  }

  int pair[2] = {-1, -1};
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  int caller_pty_slave = -1;
  switch (options.caller) {
    case CallerLink::none: break;
    case CallerLink::stdio_pty: {
      // Both ptys would claim descriptors 0 and 1, and a session can have just one controlling
      // terminal.
      if (options.local_console)
        return ::testing::AssertionFailure() << "a caller's pty and a console pty at once";
      winsize size{};
      size.ws_row = 25;
      size.ws_col = 80;
      int master = -1;
      if (::openpty(&master, &caller_pty_slave, nullptr, nullptr, &size) != 0)
        return ::testing::AssertionFailure() << "openpty: " << std::strerror(errno);
      set_cloexec(master);
      set_cloexec(caller_pty_slave);
      caller_read = caller_write = master;
      child_in = child_out = caller_pty_slave;
      break;
    }
    case CallerLink::stdio_socket:
    case CallerLink::inherited_socket: {
      const bool ok = options.socket_family == SocketFamily::tcp_loopback
                          ? tcp_pair(pair)
                          : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
      if (!ok) return ::testing::AssertionFailure() << "socket pair: " << std::strerror(errno);
      // End 0 of the pair stays with the test and end 1 goes to the door, either as its standard
      // input and output or on the caller descriptor.
      caller_read = caller_write = pair[0];
      caller_socket = true;
      if (options.caller == CallerLink::stdio_socket) {
        child_in = child_out = pair[1];
      } else {
        child_caller = pair[1];
      }
      break;
    }
    case CallerLink::stdio_pipes:
      if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);
      // The pipes cross over: the door reads from in_pipe and writes to out_pipe, and the test
      // holds the opposite ends. This is the one link with separate read and write descriptors.
      child_in = in_pipe[0];
      child_out = out_pipe[1];
      caller_write = in_pipe[1];
      caller_read = out_pipe[0];
      break;
  }
  if (caller_read >= 0) set_nonblocking(caller_read);
  if (caller_write >= 0 && caller_write != caller_read) set_nonblocking(caller_write);

  // Without a terminal or a caller on them, standard input is empty and output goes to a file.
  int null_in = -1, file_out = -1;
  if (child_in < 0) {
    null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    child_in = null_in;
  }
  if (child_out < 0) {
    stdout_path_ = temp_file("stdout");
    file_out = ::open(stdout_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    child_out = file_out;
  }
  const int file_err = ::open(stderr_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);

  // Tells the parent whether the exec worked. A successful exec closes the write end and the
  // parent reads end of file; a failure sends the errno value through it.
  int exec_error[2];
  if (::pipe2(exec_error, O_CLOEXEC) != 0)
    return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);

  const char* directory =
      options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  // A target of 12 puts the staged copies at 13 and up; a target of 5 puts them at 10 and up,
  // clear of 0, 1 and 2 as well.
  const int caller_target = options.caller_descriptor;
  // The child first moves its descriptors above every target, so that placing one of them
  // never overwrites another that is still to be placed.
  const int staging_fd = caller_target > 9 ? caller_target + 1 : 10;
  const pid_t pid = ::fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (pid == 0) {
    // The child: only async-signal-safe calls from here to exec.
    sigset_t all;
    // The signal mask survives exec, so a signal blocked in the test process would otherwise stay
    // blocked in the door.
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // Ignored signals stay ignored across exec. Without this the door would inherit the SIGPIPE
    // setting that start made for the test process.
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
      ::signal(s, SIG_DFL);
    ::setsid();
    // This copy has to close on exec, or the parent would wait for end of file as long as the door
    // runs. The copies below go through dup2, whose results stay open across the exec.
    int error_fd = ::fcntl(exec_error[1], F_DUPFD_CLOEXEC, staging_fd);
    const int in = ::fcntl(child_in, F_DUPFD, staging_fd);
    const int out = ::fcntl(child_out, F_DUPFD, staging_fd);
    const int err = ::fcntl(file_err, F_DUPFD, staging_fd);
    const int sock = child_caller >= 0 ? ::fcntl(child_caller, F_DUPFD, staging_fd) : -1;
    // Needs the setsid above, because only a session leader without a controlling terminal can
    // take one. It also has to come before the loop below closes the slave.
    if (options.local_console) ::ioctl(console_slave_fd_, TIOCSCTTY, 0);
    if (caller_pty_slave >= 0) ::ioctl(caller_pty_slave, TIOCSCTTY, 0);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (sock >= 0) ::dup2(sock, caller_target);
    // Closes the staged copies and anything else inherited, keeping the error pipe and the
    // caller's socket. An unknown or very large limit is replaced by 4096, which bounds the loop.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 && limit < 4096 ? limit : 4096); ++fd) {
      if (fd != error_fd && !(sock >= 0 && fd == caller_target)) ::close(fd);
    }
    int code = 0;
    if (directory && ::chdir(directory) != 0) {
      code = errno;
    } else {
      ::execve(path.c_str(), argv.data(), envp.data());
      code = errno;
    }
    // _exit skips the exit handlers and buffered output copied from the test process, which exit
    // would run or write a second time.
    if (::write(error_fd, &code, sizeof code) < 0) _exit(127);
    _exit(127);
  }

  pid_ = pid;
  status_ = ExitStatus{};
  // The parent's own write end must go before the read below, or that read would never see end of
  // file.
  close_fd(exec_error[1]);
  for (int* fd : {&null_in, &file_out}) close_fd(*fd);
  int stderr_fd = file_err;
  close_fd(stderr_fd);
  // While the test still held the door's end of a line, it would get no end of file when the door
  // exits. The console's slave is kept on purpose, so the end of a console program shows through
  // waitpid instead.
  if (pair[1] >= 0) ::close(pair[1]);
  if (caller_pty_slave >= 0) ::close(caller_pty_slave);  // its end is the door's alone
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);

  int code = 0;
  ssize_t n;
  // Blocks until the exec has succeeded or failed, so on success the new program is already in
  // place when start returns.
  do {
    n = ::read(exec_error[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  close_fd(exec_error[0]);
  if (n == static_cast<ssize_t>(sizeof code)) {
    reap(true);
    pid_ = -1;
    close_fd(console_master);
    if (caller_read >= 0) ::close(caller_read);
    if (caller_write >= 0 && caller_write != caller_read) ::close(caller_write);
    return ::testing::AssertionFailure()
           << "cannot start " << path
           << (directory ? std::string(" in ") + directory : std::string()) << ": "
           << std::strerror(code);
  }

  // From here the Terminal owns the descriptors and closes them in its destructor or in hang_up.
  if (console_master >= 0)
    console_ = std::make_unique<Terminal>(*this, TerminalType::xterm_utf8, console_master,
                                          console_master, false, options.console_rows,
                                          options.console_columns);
  if (caller_read >= 0)
    caller_ = std::make_unique<Terminal>(*this,
                                         speaks_cp437(options.caller_terminal)
                                             ? options.caller_terminal
                                             : TerminalType::ansi_bbs,
                                         caller_read, caller_write, caller_socket, 25, 80);
  return ::testing::AssertionSuccess();
}

// Records the exit once. After that it returns early, because the kernel may give a reaped pid to
// another process. With WNOHANG a live child yields 0, which differs from pid_ and leaves the
// status at running.
void DoorProcess::reap(bool block) {
  if (pid_ <= 0 || status_.how != ExitStatus::How::running) return;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  if (WIFEXITED(raw)) {
    status_.how = ExitStatus::How::exited;
    status_.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status_.how = ExitStatus::How::signalled;
    status_.signal = WTERMSIG(raw);
  }
}

bool DoorProcess::running() {
  reap(false);
  return status_.how == ExitStatus::How::running;
}

ExitStatus DoorProcess::status() {
  reap(false);
  return status_;
}

// The range includes both ends: 20 and 50 give a remainder from 0 to 30 and so a pause from 20 to
// 50. An empty or reversed range returns low, or 0 if low is negative, without drawing a number.
int DoorProcess::next_pause_ms(int low, int high) {
  if (high <= low) return low < 0 ? 0 : low;
  return low + static_cast<int>(pauses_() % static_cast<unsigned>(high - low + 1));
}

// Does one round of waiting and reading, and may return well before max_wait, so callers loop
// against their own deadline. Both terminals are served, since a door blocked on one line would
// not go on with the other.
void DoorProcess::pump(Milliseconds max_wait) {
  std::vector<pollfd> fds;
  std::vector<Terminal*> owners;
  for (Terminal* t : {console_.get(), caller_.get()}) {
    // A closed line would make poll return at once each time and turn the wait into a busy loop.
    if (t && t->read_fd_ >= 0 && !t->peer_closed_) {
      fds.push_back(pollfd{t->read_fd_, POLLIN, 0});
      owners.push_back(t);
    }
  }
  // A short slice, so that the end of a program on a pty (whose slave we hold) is noticed.
  long long wait = max_wait.count();
  if (wait > 25) wait = 25;
  if (wait < 0) wait = 0;
  int ready;
  // With nothing left to read it still sleeps for the slice, so that loops around pump do not
  // spin.
  if (fds.empty()) {
    struct timespec pause{0, static_cast<long>(wait) * 1000000L};
    ::nanosleep(&pause, nullptr);
    ready = 0;
  } else {
    ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
  }
  if (ready > 0) {
    // Any event counts, including a hang-up or an error; the read then finds the cause and sets
    // peer_closed_.
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) owners[i]->read_available();
  }
  reap(false);
}

::testing::AssertionResult DoorProcess::wait_until(const std::function<bool()>& condition,
                                                   std::string_view what, Milliseconds timeout) {
  // The condition is tested before the clock, so even a zero timeout checks it once.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return ::testing::AssertionSuccess();
    if (!running()) {
      // Take in whatever the program wrote before it ended, then decide once.
      for (int i = 0; i < 100; ++i) {
        // read_available stands before `|| any` so that the second terminal is read even when the
        // first had bytes. The limit of 100 rounds ends the drain if a process left behind keeps
        // writing.
        bool any = false;
        for (Terminal* t : {console_.get(), caller_.get()})
          if (t) any = t->read_available() || any;
        if (!any) break;
      }
      if (condition()) return ::testing::AssertionSuccess();
      return failure_with("waited for " + std::string(what) + ", but the program ended (" +
                              status_.describe() + ")",
                          dump());
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
      return failure_with("waited " + std::to_string(timeout.count()) + " ms for " +
                              std::string(what),
                          dump());
    pump(std::chrono::duration_cast<Milliseconds>(deadline - now));
  }
}

void DoorProcess::send_signal(int signal) {
  // running() reaps first, so no signal goes to the pid of a child already collected.
  if (pid_ > 0 && running()) ::kill(pid_, signal);
}

// On a timeout the returned status still says running, and exits_with then reports that as a
// mismatch.
ExitStatus DoorProcess::wait_exit(Milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (running()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return status_;
    pump(std::chrono::duration_cast<Milliseconds>(deadline - now));
  }
  // Takes in the last output after the exit, so that the screens and dumps show the program's
  // final words.
  for (int i = 0; i < 100; ++i) {
    bool any = false;
    for (Terminal* t : {console_.get(), caller_.get()})
      if (t) any = t->read_available() || any;
    if (!any) break;
  }
  return status_;
}

::testing::AssertionResult DoorProcess::exits_with(int code, Milliseconds timeout) {
  const ExitStatus end = wait_exit(timeout);
  if (end.exited_with(code)) return ::testing::AssertionSuccess();
  return failure_with("expected exit " + std::to_string(code) + ", got " + end.describe(), dump());
}

std::string DoorProcess::stderr_text() const { return read_whole_file(stderr_path_); }
std::string DoorProcess::stdout_text() const { return read_whole_file(stdout_path_); }

std::optional<termios> DoorProcess::console_termios() const {
  // Without a local console there is no slave to ask. With one, the slave held since start keeps
  // the settings readable after the program has ended.
  if (console_slave_fd_ < 0) return std::nullopt;
  termios settings{};
  if (::tcgetattr(console_slave_fd_, &settings) != 0) return std::nullopt;
  return settings;
}

std::string DoorProcess::dump() const {
  std::string out = "program " + options_.program + " (pid " + std::to_string(pid_) + "): " +
                    status_.describe() + "\n";
  if (console_) out += "--- operator's console (pty, UTF-8) ---\n" + console_->dump();
  if (caller_) {
    out += caller_->type() == TerminalType::avatar_bbs ? "--- caller's AVATAR terminal (code page 437"
                                                      : "--- caller's ANSI terminal (code page 437";
    out += caller_->closed_by_peer() ? ", line closed" : "";
    out += ") ---\n" + caller_->dump();
  }
  std::string err = stderr_text();
  // Keeps the end of a long error text, where the last messages are: of 5000 bytes the final 2000
  // remain after "...".
  if (err.size() > 2000) err = "..." + err.substr(err.size() - 2000);
  if (!err.empty()) out += "--- standard error ---\n" + err + "\n";
  return out;
}

}  // namespace e2e
