// Runs a program as a BBS host runs a door, and plays the people at both ends of it:
//   - the operator at the PC, on a pseudo-terminal of 80 x 25 with TERM=xterm (a local
//     session, or the sysop's view of a remote one);
//   - a caller on the line: standard input and output on a socket pair or on two pipes
//     (DOOR_LINK=stdio), or a connected socket inherited on descriptor N (DOOR_LINK=fd:N).
// Every byte that reaches either end is kept and fed to that end's emulated terminal. Keys
// are typed one at a time with human pauses. Every wait is for a condition, bounded by a
// generous timeout; none of them sleeps a fixed time to decide a test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/harness/keys.h"
#include "tests/e2e/harness/screen.h"

namespace e2e {

using Milliseconds = std::chrono::milliseconds;

// The default bound of every wait: 30 seconds, times PLEBISCO_E2E_PATIENCE when that is set
// (a factor for slow machines and sanitizer builds).
Milliseconds patience();

enum class CallerLink {
  none,              // no caller: a local session
  stdio_socket,      // DOOR_LINK=stdio; standard input and output are one end of a socket pair
  stdio_pipes,       // DOOR_LINK=stdio; standard input and output are two pipes
  inherited_socket,  // DOOR_LINK=fd:N; a connected socket on descriptor N
  stdio_pty,         // DOOR_LINK=stdio; standard input and output are a pseudo-terminal of
                     // 80 x 25 that is the door's controlling terminal, as most hosts start doors
};

enum class SocketFamily { unix_stream, tcp_loopback };

struct Typing {
  int min_pause_ms = 30;  // pause after each key, drawn from [min, max]
  int max_pause_ms = 80;
  int escape_pause_ms = 400;  // after a lone ESC, so that the next key is not read as Alt+key
  unsigned seed = 1;          // the pauses are the same on every run
};

// Keys typed the moment each is due, with no pause: for runs that time the door, not a caller.
inline Typing typing_without_pauses(unsigned seed = 1) { return Typing{0, 0, 0, seed}; }

struct DoorOptions {
  std::string program;  // a path, or a name looked up in PATH
  std::vector<std::string> arguments;
  // Set in the child after the defaults; DOOR_LINK, TASK, RA, QUICK, PCB, BBS, TERM, LINES and
  // COLUMNS of the test's own environment are never passed on.
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> unset_environment;
  std::string working_directory;  // empty: the test's current directory
  bool local_console = false;     // standard input and output (without a caller) on a pty
  int console_rows = 25;
  int console_columns = 80;
  CallerLink caller = CallerLink::none;
  SocketFamily socket_family = SocketFamily::unix_stream;
  int caller_descriptor = 3;  // N of DOOR_LINK=fd:N
  // The caller's terminal program: ANSI, or AVATAR (which also understands ANSI).
  TerminalType caller_terminal = TerminalType::ansi_bbs;
  // Both emulated terminals answer queries (a cursor position request) as real ones do.
  bool answer_queries = true;
  Typing typing;
};

struct ExitStatus {
  enum class How { running, exited, signalled };
  How how = How::running;
  int code = 0;    // exit status (the errorlevel) when exited
  int signal = 0;  // when signalled
  bool exited_with(int expected) const { return how == How::exited && code == expected; }
  bool signalled_by(int expected) const { return how == How::signalled && signal == expected; }
  std::string describe() const;  // "running", "exit 0", "signal 15 (Terminated)"
};

class DoorProcess;

// One end of the door: the console pty or the caller's line, with its emulated terminal.
class Terminal {
 public:
  Terminal(DoorProcess& owner, TerminalType type, int read_fd, int write_fd, bool is_socket,
           int rows, int columns);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  TerminalType type() const { return screen_.type(); }
  const Screen& screen() const { return screen_; }
  // Every byte received since the start, as it came (code page 437 from a caller).
  const std::string& received() const { return received_; }
  std::size_t mark() const { return received_.size(); }
  bool closed_by_peer() const { return peer_closed_; }
  bool open() const { return read_fd_ >= 0; }
  int descriptor() const { return read_fd_; }  // for figures of the connection (TCP_INFO)

  // Sends bytes at once, as one write.
  void send(std::string_view bytes);
  // Types a text key by key; the text is UTF-8 and goes out in the terminal's encoding
  // (code page 437 from a caller; a character without a form there goes as '?').
  void type(std::string_view utf8);
  void type_line(std::string_view utf8);  // the text, then Enter
  void press(Key key, int times = 1);
  void press_alt(char letter);
  // Drops the line (or closes the pty master): the door sees end of input / a hang-up.
  void hang_up();

  // Waits, reading everything that arrives, until the condition holds.
  ::testing::AssertionResult wait_until(const std::function<bool(const Screen&)>& condition,
                                        std::string_view what, Milliseconds timeout = patience());
  ::testing::AssertionResult wait_for_text(std::string_view utf8, Milliseconds timeout = patience());
  ::testing::AssertionResult wait_for_text_at(int row, int column, std::string_view utf8,
                                              Milliseconds timeout = patience());
  ::testing::AssertionResult wait_for_text_gone(std::string_view utf8,
                                                Milliseconds timeout = patience());
  // Until these bytes (as sent, not decoded) arrive at or after offset `from` of received().
  ::testing::AssertionResult wait_for_output(std::string_view bytes, std::size_t from = 0,
                                             Milliseconds timeout = patience());

  std::string dump(bool with_colours = false) const;

 private:
  friend class DoorProcess;
  void write_all(std::string_view bytes);
  void pause_after(std::string_view key);
  // Reads what is there; false when nothing was read.
  bool read_available();
  void close_descriptors();

  DoorProcess& owner_;
  Screen screen_;
  int read_fd_;
  int write_fd_;  // the same descriptor as read_fd_ for a socket or a pty
  bool is_socket_;
  bool peer_closed_ = false;
  std::string received_;
};

class DoorProcess {
 public:
  DoorProcess() = default;
  ~DoorProcess();  // a program still running is killed (SIGKILL, with its group) and reaped
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  ::testing::AssertionResult start(const DoorOptions& options);

  pid_t pid() const { return pid_; }
  bool running();
  ExitStatus status();

  Terminal* console() { return console_.get(); }  // nullptr without local_console
  Terminal* caller() { return caller_.get(); }    // nullptr without a caller line
  // The caller when there is one, else the console.
  Terminal& terminal() { return caller_ ? *caller_ : *console_; }

  // Reads whatever arrives within `max_wait` (returns earlier once something came).
  void pump(Milliseconds max_wait);
  ::testing::AssertionResult wait_until(const std::function<bool()>& condition,
                                        std::string_view what, Milliseconds timeout = patience());

  void send_signal(int signal);
  // Waits for the end (reading all output meanwhile); How::running when the time ran out.
  ExitStatus wait_exit(Milliseconds timeout = patience());
  ::testing::AssertionResult exits_with(int code, Milliseconds timeout = patience());

  // The child's standard error, and its standard output where that was neither the console
  // nor the caller's line (captured to files).
  std::string stderr_text() const;
  std::string stdout_text() const;

  // The terminal settings of the console pty now, as the program set or left them (the slave
  // side), and as they were when the pty was made, before the program could touch them.
  std::optional<termios> console_termios() const;
  std::optional<termios> initial_console_termios() const { return initial_console_termios_; }

  // Status, each terminal's screen and the tail of standard error, for failure messages.
  std::string dump() const;

 private:
  friend class Terminal;
  void reap(bool block);
  int next_pause_ms(int low, int high);
  const Typing& typing() const { return options_.typing; }
  bool answers_queries() const { return options_.answer_queries; }

  DoorOptions options_;
  pid_t pid_ = -1;
  ExitStatus status_;
  std::unique_ptr<Terminal> console_;
  std::unique_ptr<Terminal> caller_;
  int console_slave_fd_ = -1;  // kept open to read the pty's settings after the program ends
  std::optional<termios> initial_console_termios_;
  std::string stderr_path_;
  std::string stdout_path_;
  std::minstd_rand pauses_;
};

}  // namespace e2e
