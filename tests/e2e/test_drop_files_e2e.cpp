// The drop file as hosts really hand it over: paths of Linux length, a drop file that says
// local on a caller's terminal, and a damaged program file that must end before the session
// touches anything of the BBS's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// (A caller on the console pty gets code page 437, which the console reads as UTF-8: only
// the ASCII title is the same text on both.)
bool is_main_screen(const Screen& s) {
  return s.text_at(3, 36, 9) == "Hauptmenu" && s.contains("Neue Frage eingeben");
}

// A folder below `dir` whose full path is `length` characters long, in pieces of at most 200.
std::string long_folder(const TempDir& dir, std::size_t length) {
  std::string relative = "nodes";
  while (dir.path().size() + 1 + relative.size() < length) {
    const std::size_t left = length - (dir.path().size() + 1 + relative.size());
    relative += "/" + std::string(std::min<std::size_t>(200, left > 1 ? left - 1 : 1), 'n');
  }
  fs::create_directories(dir.file(relative));
  return relative;
}

// Node 12's drop file deep down, beside node 1's: node 12's caller is served and only
// node 12's file is written back, whatever the length of the path.
TEST(DropFilePaths, EveryLengthLinuxTakesNamesTheNodesOwnFile) {
  for (std::size_t length : {100u, 1000u, 3900u}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string base = long_folder(dir, length);
    DoorSysCaller node1;
    node1.name = "Erster Knoten";
    DoorSysCaller node12;
    node12.node = 12;
    node12.name = "Zwoelfter Knoten";
    fs::create_directories(dir.file(base + "/node1"));
    fs::create_directories(dir.file(base + "/node12"));
    dir.write(base + "/node1/DOOR.SYS", door_sys_text(node1));
    dir.write(base + "/node12/DOOR.SYS", door_sys_text(node12));
    const std::string path = dir.file(base + "/node12/DOOR.SYS");
    ASSERT_GE(path.size(), length);

    DoorProcess door;
    ASSERT_TRUE(door.start(remote_session(dir, path)));
    Terminal& caller = *door.caller();
    ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
    caller.press(Key::escape);
    ASSERT_TRUE(door.exits_with(0));
    EXPECT_EQ(dir.read(base + "/node1/DOOR.SYS"), door_sys_text(node1));
    const std::vector<std::string> lines = lines_of(dir.read(base + "/node12/DOOR.SYS"));
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[9], "ZWOELFTER KNOTEN");
    EXPECT_NE(dir.read("PLEBISC12.LOG").find("Zwoelfter Knoten"), std::string::npos);
  }
}

// The folder named by BBSDir and the log file named by LogFileName, both longer than a
// configuration line of old (256 characters).
TEST(DropFilePaths, LongBbsDirInTheConfigurationFile) {
  TempDir dir;
  const std::string base = long_folder(dir, 1500);
  fs::create_directories(dir.file(base + "/node3"));
  DoorSysCaller caller_data;
  caller_data.node = 3;
  dir.write(base + "/node3/DOOR.SYS", door_sys_text(caller_data));
  dir.write("PLEBISCO.CFG", "BBSDir " + dir.file(base + "/node3") + "\r\n");
  DoorOptions options = remote_session(dir, dir.file("elsewhere"));
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  caller.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
  EXPECT_NE(dir.read(base + "/node3/DOOR.SYS"), door_sys_text(caller_data)) << "written back";
}

// A drop file that says local, on the pseudo-terminal a host gives a caller: that caller gets
// a remote session, and ESC j (the operator's shell key) gives no shell. DOOR_LINK=local says
// the operator sits at the terminal: the shell is the operator's.
TEST(LocalDropFile, OnACallersTerminalNoShell) {
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    const char* door_link;  // nullptr: not set
    bool shell;
  };
  DoorSysCaller local;
  local.port = "COM0:";
  const std::string dorinfo =
      "THE BBS\r\nSVEN\r\nSYSOP\r\nCOM0\r\n0 BAUD,N,8,1\r\n 0\r\nHANS\r\nTESTER\r\nHAMBURG\r\n1\r\n"
      "100\r\n60\r\n";
  const Case cases[] = {
      {"DOOR.SYS COM0:", "DOOR.SYS", door_sys_text(local), nullptr, false},
      {"DORINFO1.DEF COM0", "DORINFO1.DEF", dorinfo, nullptr, false},
      {"DOOR32.SYS comm type 0", "DOOR32.SYS",
       "0\r\n-1\r\n0\r\nBBS\r\n1\r\nHANS TESTER\r\nHT\r\n100\r\n60\r\n1\r\n1\r\n", nullptr, false},
      {"DOOR.SYS COM0: with DOOR_LINK=local", "DOOR.SYS", door_sys_text(local), "local", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.make_dir("node1");
    dir.write(std::string("node1/") + c.name, c.bytes);
    const std::string marker = dir.file("shell-ran");
    dir.write("shell.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
    ::chmod(dir.file("shell.sh").c_str(), 0755);
    DoorOptions options = local_session(dir);
    options.arguments = {dir.file(std::string("node1/") + c.name)};
    options.environment = {{"SHELL", dir.file("shell.sh")}, {"COMSPEC", dir.file("shell.sh")}};
    if (c.door_link) options.environment.push_back({"DOOR_LINK", c.door_link});
    DoorProcess door;
    ASSERT_TRUE(door.start(options));
    Terminal& terminal = *door.console();
    ASSERT_TRUE(terminal.wait_until(is_main_screen, "the main screen"));
    terminal.press_alt('j');
    // Keys are taken in order: by the time ESC has ended the session, the shell key has acted.
    terminal.press(Key::escape);
    ASSERT_TRUE(door.exits_with(0)) << door.dump();
    EXPECT_EQ(fs::exists(marker), c.shell);
    const std::string log = dir.read("PLEBISC1.LOG");
    EXPECT_EQ(log.find("Invoking operating system shell") != std::string::npos, c.shell) << log;
  }
}

// A drop file that says local while DOOR_LINK=fd:N hands the door the caller's socket (and
// standard input is none of a caller's): the caller on that socket is served, and leaves with
// ESC; a drop of that line is a carrier loss. Taken as local, the caller met a silent line and
// the door sat without a terminal until its inactivity limit.
TEST(LocalDropFile, OnAnInheritedCallersSocketRemote) {
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "the caller hangs up" : "the caller leaves with ESC");
    TempDir dir;
    DoorSysCaller local;
    local.port = "COM0:";
    DoorOptions options = remote_session(dir, write_door_sys(dir, local), CallerLink::inherited_socket);
    DoorProcess door;
    ASSERT_TRUE(door.start(options));
    Terminal& caller = *door.caller();
    ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
    if (hang_up) {
      caller.hang_up();
      EXPECT_TRUE(door.exits_with(1));
    } else {
      caller.press(Key::escape);
      EXPECT_TRUE(door.exits_with(0));
    }
  }
}

// A name with a terminal's control sequence in it reaches neither the caller nor the log as
// such; the BBS gets it back with the control bytes replaced.
TEST(DropFileTexts, ControlBytesOfANameNeverActOnATerminal) {
  TempDir dir;
  DoorSysCaller evil;
  evil.name = "EVIL\x1b]0;pwned\x07";
  const std::string drop_file = write_door_sys(dir, evil);
  DoorProcess door;
  ASSERT_TRUE(door.start(remote_session(dir, drop_file)));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  caller.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
  EXPECT_EQ(caller.received().find("\x1b]0;"), std::string::npos);
  const std::string log = dir.read("PLEBISC1.LOG");
  EXPECT_NE(log.find("Evil?]0;pwned? enters via BBS"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
  EXPECT_EQ(lines_of(dir.read("NODE1/DOOR.SYS")).at(9), "EVIL?]0;PWNED?");
}

// A program file that fails its integrity check ends like every other start-up failure: its
// message, errorlevel 0, no log, and the BBS's drop file as it was; wherever the program lies.
TEST(DamagedProgram, EndsBeforeTheSessionTouchesAnything) {
  std::ifstream in(door_binary(), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string sound = bytes.str();
  std::string damaged = sound;
  const std::size_t at = damaged.find("Hauptmenu");
  ASSERT_NE(at, std::string::npos);
  damaged[at] = 'X';
  struct Case {
    const char* what;
    std::size_t folder_length;  // of the program's folder; 0: the test directory
    bool sound;
  };
  const Case cases[] = {
      {"damaged", 0, false},
      {"damaged, in a folder of 3900 characters", 3900, false},
      {"sound, in a folder of 3900 characters", 3900, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string folder = c.folder_length ? long_folder(dir, c.folder_length) : ".";
    const std::string program = folder + "/plebisco";
    dir.write(program, c.sound ? sound : damaged);
    ::chmod(dir.file(program).c_str(), 0755);
    const std::string drop_file = write_door_sys(dir);
    const std::string drop_before = dir.read("NODE1/DOOR.SYS");

    DoorOptions options = remote_session(dir, drop_file, CallerLink::inherited_socket);
    options.program = dir.file(program);
    DoorProcess door;
    ASSERT_TRUE(door.start(options));
    if (c.sound) {
      ASSERT_TRUE(door.caller()->wait_until(is_main_screen, "the main screen"));
      door.caller()->press(Key::escape);
      EXPECT_TRUE(door.exits_with(0)) << door.dump();
      EXPECT_NE(dir.read("NODE1/DOOR.SYS"), drop_before);
      continue;
    }
    EXPECT_TRUE(door.exits_with(0)) << door.dump();
    EXPECT_EQ(door.stdout_text(),
              "Critical Error [DoorKit]: Program file is damaged (checksum mismatch), reinstall "
              "the door.\n");
    EXPECT_EQ(dir.read("NODE1/DOOR.SYS"), drop_before);
    EXPECT_FALSE(dir.exists("PLEBISC1.LOG"));
    EXPECT_FALSE(door.caller()->screen().contains("PLEBISCO")) << door.caller()->dump();
  }
}

}  // namespace
}  // namespace e2e
