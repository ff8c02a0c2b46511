// What the end-to-end tests set up around the door: a scratch directory for its data files,
// drop files as a BBS writes them, and the door started the ways a BBS starts it.
//
// A test in a few lines:
//   TempDir dir;
//   DoorProcess door;
//   ASSERT_TRUE(door.start(remote_session(dir, write_door_sys(dir))));
//   Terminal& caller = *door.caller();
//   ASSERT_TRUE(caller.wait_for_text_at(3, 36, "Hauptmenu"));
//   EXPECT_EQ(caller.screen().foreground(3, 36), 11);
//   caller.type("B");                  // keys, one at a time with human pauses
//   caller.press(Key::escape);
//   EXPECT_TRUE(door.exits_with(0));   // the errorlevel
// Every wait returns an AssertionResult whose message shows the screens and standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness/door_process.h"

namespace e2e {

// A fresh directory, removed with all it holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;  // path/name
  std::string make_dir(std::string_view name) const;  // creates it; returns its path
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;  // empty when absent
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

// The caller as the BBS describes it in DOOR.SYS. Texts are written readably (UTF-8) and go
// into the file as code page 437.
struct DoorSysCaller {
  std::string port = "COM1:";  // COM0: for a local session
  unsigned long baud = 38400;
  int node = 1;
  std::string name = "Hans Tester";
  std::string location = "Hamburg";
  unsigned security = 100;
  int minutes_left = 60;
  std::string graphics = "GR";  // GR: ANSI; NG: none; RIP
  int screen_length = 25;
  int lines = 52;  // the full form has 31 required lines and 21 optional ones
};

// The text of DOOR.SYS, one field a line, each ended by CR LF as DOS BBS programs write it.
std::string door_sys_text(const DoorSysCaller& caller);
// Writes DOOR.SYS into the node directory NODE<n> of `dir`; returns the file's path.
std::string write_door_sys(const TempDir& dir, const DoorSysCaller& caller = {});

// The lines of a text file, without their line ends (LF or CR LF).
std::vector<std::string> lines_of(const std::string& text);

// The door binary built with the tests, and the source tree.
std::string door_binary();
std::string source_dir();

// The door as the operator starts it at the PC: no argument, on an 80 x 25 xterm pty, its
// data files in `dir`.
DoorOptions local_session(const TempDir& dir);
// The door as a BBS starts it for a remote caller: the drop file's path as its argument, the
// caller on the given line, its data files in `dir`.
DoorOptions remote_session(const TempDir& dir, const std::string& drop_file,
                           CallerLink link = CallerLink::stdio_socket);

}  // namespace e2e
