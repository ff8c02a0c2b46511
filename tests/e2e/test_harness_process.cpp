// The harness against ordinary programs: spawning on a pty and on each kind of caller line,
// the environment and directory the child gets, typing, exit statuses, signals, terminal
// settings, and the failure messages of the waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {
namespace {

// Runs `script` through /bin/sh -c. Arguments a test appends later become the script's $0, $1 and
// so on. With the defaults the child has neither caller line nor console, and its output is read
// through stdout_text().
DoorOptions shell(const std::string& script, CallerLink caller = CallerLink::none,
                  bool console = false) {
  DoorOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", script};
  options.caller = caller;
  options.local_console = console;
  return options;
}

// The text is UTF-8 in octal escapes: \303\266 is ö and \342\226\240 is ■. $TERM is printed last,
// so once "xterm" shows, everything before it is on the screen too. The exec puts sleep in the
// shell's place, so SIGTERM ends the very process being waited for.
TEST(HarnessProcess, ConsolePtyShowsUtf8TextPositionedAndColoured) {
  DoorProcess p;
  ASSERT_TRUE(p.start(shell(
      R"(printf '\033[2J\033[3;36H\033[1;36mHauptmenu\033[20;3H\033[1;32mOK\033[0m\033[5;1HL\303\266schen \342\226\240 %s' "$TERM"; exec sleep 60)",
      CallerLink::none, true)));
  ASSERT_NE(p.console(), nullptr);
  EXPECT_EQ(p.caller(), nullptr);
  Terminal& console = *p.console();
  ASSERT_TRUE(console.wait_for_text("xterm"));
  const Screen& s = console.screen();
  EXPECT_EQ(s.find("Hauptmenu"), (Position{3, 36}));
  // Colours count in the PC's order, not in that of the escape sequence: cyan is 3 and bold adds
  // 8, so 1;36 gives 11. Green is 2, so 1;32 gives 10.
  EXPECT_EQ(s.foreground(3, 36), 11);
  EXPECT_EQ(s.find("OK"), (Position{20, 3}));
  EXPECT_EQ(s.foreground(20, 4), 10);
  EXPECT_EQ(s.trimmed_row(5), "Löschen ■ xterm");
  // Nine bytes, one for each cell: L, 94 for ö, "schen", a blank and FE for the block. In UTF-8
  // the same text would be longer.
  EXPECT_EQ(s.row_cp437(5).substr(0, 9), "L\x94schen \xFE");
  p.send_signal(SIGTERM);
  EXPECT_TRUE(p.wait_exit().signalled_by(SIGTERM));
}

// One kind of caller line and the DOOR_LINK value the child must see on it. The descriptor matters
// only to the inherited sockets, where the script redirects to it.
struct CallerCase {
  const char* name;
  CallerLink link;
  SocketFamily family;
  int descriptor;
  const char* door_link;
};

// The TCP case uses descriptor 7, so that a number other than 3 is proved to reach both the child
// and DOOR_LINK.
const CallerCase caller_cases[] = {
    {"stdio socket", CallerLink::stdio_socket, SocketFamily::unix_stream, 3, "stdio"},
    {"stdio pipes", CallerLink::stdio_pipes, SocketFamily::unix_stream, 3, "stdio"},
    {"inherited unix socket", CallerLink::inherited_socket, SocketFamily::unix_stream, 3, "fd:3"},
    {"inherited tcp socket", CallerLink::inherited_socket, SocketFamily::tcp_loopback, 7, "fd:7"},
};

// Each kind of line carries code page 437 bytes both ways and names itself in DOOR_LINK.
TEST(HarnessProcess, EveryCallerLineCarriesCodePage437BothWays) {
  for (const CallerCase& c : caller_cases) {
    SCOPED_TRACE(c.name);
    const std::string fd = std::to_string(c.descriptor);
    // The child echoes three bytes from the caller back, in hex, after a greeting.
    const std::string io = c.link == CallerLink::inherited_socket ? " <&" + fd + " >&" + fd : "";
    // The greeting is in code page 437: octal 376 is the block and 224 is ö (hex 94). It goes to
    // row 2 and its line end moves on to row 3, where od writes. `head -c 3` returns after three
    // bytes, so the caller need not close the line. On an inherited socket the braces let one
    // redirection serve the whole group.
    DoorOptions options = shell(
        "{ printf '\\033[2;1H\\376 L\\224schen %s\\r\\n' \"$DOOR_LINK\"; head -c 3 | od -An -tx1; "
        "printf done; }" + io);
    options.caller = c.link;
    options.socket_family = c.family;
    options.caller_descriptor = c.descriptor;
    DoorProcess p;
    ASSERT_TRUE(p.start(options));
    ASSERT_NE(p.caller(), nullptr);
    EXPECT_EQ(p.console(), nullptr);
    Terminal& caller = *p.caller();
    ASSERT_TRUE(caller.wait_for_text(c.door_link));
    EXPECT_EQ(caller.screen().trimmed_row(2), std::string("■ Löschen ") + c.door_link);
    caller.type("Jö");
    caller.press(Key::backspace);
    ASSERT_TRUE(caller.wait_for_text("done"));
    EXPECT_EQ(caller.screen().trimmed_row(3), " 4a 94 08");  // J, ö in code page 437, BS 8
    EXPECT_TRUE(p.exits_with(0));
  }
}

// A caller on a pseudo-terminal, as most hosts start a door: code page 437 both ways, the
// terminal of 80 x 25 is the child's controlling one, and dropping the line hangs it up.
TEST(HarnessProcess, CallerOnAPseudoTerminalIsTheControllingTerminal) {
  DoorProcess p;
  // Raw mode is set before the greeting, so a test that has seen the greeting can type at once: no
  // echo mixes with the output, and the two bytes arrive without a line end. `stty size` prints
  // rows before columns, hence "25 80".
  ASSERT_TRUE(p.start(shell(
      "stty raw -echo; printf '\\376 %s %s ' \"$DOOR_LINK\" \"$(stty size)\"; "
      "head -c 2 | od -An -tx1; printf done; exec sleep 60",
      CallerLink::stdio_pty)));
  ASSERT_NE(p.caller(), nullptr);
  EXPECT_EQ(p.console(), nullptr);
  Terminal& caller = *p.caller();
  ASSERT_TRUE(caller.wait_for_text("■ stdio 25 80"));
  caller.type("Jö");
  ASSERT_TRUE(caller.wait_for_text("done"));
  EXPECT_NE(caller.screen().trimmed_row(1).find(" 4a 94"), std::string::npos)
      << caller.dump();
  // Losing the controlling terminal sends SIGHUP to the session's leader. After the exec that is
  // sleep, which has no handler and dies of it.
  caller.hang_up();
  EXPECT_TRUE(p.wait_exit().signalled_by(SIGHUP)) << p.dump();
}

TEST(HarnessProcess, ConsoleKeysArriveAsXtermSendsThem) {
  DoorProcess p;
  // The nine bytes are the sum of the keys below: ä 2, up 3, backspace 1, Alt-x 2 (ESC, then x)
  // and Enter 1. A key added here needs a larger count, or head stops before it. Raw mode also
  // keeps Enter as 0d instead of turning it into 0a.
  ASSERT_TRUE(p.start(shell(
      "stty raw -echo; printf ready; head -c 9 | od -An -tx1; printf done; exec sleep 60",
      CallerLink::none, true)));
  Terminal& console = *p.console();
  ASSERT_TRUE(console.wait_for_text("ready"));
  console.type("ä");          // UTF-8 from the operator's terminal
  console.press(Key::up);     // ESC [ A
  console.press(Key::backspace);  // DEL from xterm
  console.press_alt('x');
  console.press(Key::enter);
  ASSERT_TRUE(console.wait_for_text("done"));
  EXPECT_NE(console.screen().row_text(1).find("c3 a4 1b 5b 41 7f 1b 78 0d"), std::string::npos)
      << console.dump();
}

TEST(HarnessProcess, BothTerminalsAnswerACursorPositionRequest) {
  // The child asks where the cursor is and shows the answer with ESC made visible.
  const std::string script =
      "printf '\\033[3;7H\\033[6n'; dd bs=1 count=6 2>/dev/null | tr '\\033' E; exec sleep 60";
  // The answer ESC [ 3 ; 7 R is six bytes, just what dd reads. The request does not move the
  // cursor, so the answer appears at row 3, column 7, the place it names.
  for (bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "caller");
    DoorProcess p;
    // Only the console needs stty. In line mode a terminal would hold back an answer that has no
    // line end; a socket has no such mode, and stty would fail on it.
    ASSERT_TRUE(p.start(console ? shell("stty raw -echo; " + script, CallerLink::none, true)
                                : shell(script, CallerLink::stdio_socket)));
    EXPECT_TRUE(p.terminal().wait_for_text_at(3, 7, "E[3;7R"));
  }
}

TEST(HarnessProcess, ChildGetsItsDirectoryArgumentsAndOnlyTheChosenEnvironment) {
  TempDir dir;
  ::setenv("TASK", "7", 1);  // the test's own node number must not leak into the door
  ::setenv("PLEBISCO_HARNESS_KEPT", "kept", 1);
  // ${NAME-none} gives "none" only for a variable that is not set at all; one set to nothing would
  // print as nothing. So the test tells removed variables from empty ones.
  DoorOptions options = shell(
      R"(printf '%s|%s|%s|%s|%s|%s|%s' "$PWD" "${TASK-none}" "${DOOR_LINK-none}" "${TERM-none}" "$EXTRA" "${PLEBISCO_HARNESS_KEPT-gone}" "$1"; echo to-stdout)");
  // The first argument after the script becomes $0, so a filler is needed for "first argument" to
  // arrive as $1.
  options.arguments.push_back("argv0");
  options.arguments.push_back("first argument");
  options.working_directory = dir.path();
  options.environment = {{"EXTRA", "x y"}};
  DoorProcess p;
  ASSERT_TRUE(p.start(options));
  EXPECT_TRUE(p.exits_with(0));
  ::unsetenv("TASK");
  ::unsetenv("PLEBISCO_HARNESS_KEPT");
  // The printf writes no line end, so "to-stdout" follows the last field directly. DOOR_LINK and
  // TERM are unset because this child has no terminal of either kind.
  EXPECT_EQ(p.stdout_text(),
            dir.path() + "|none|none|none|x y|kept|first argument" + "to-stdout\n");

  DoorOptions unset = shell(R"(printf '%s' "${HOME-unset}")");
  unset.unset_environment = {"HOME"};
  DoorProcess q;
  ASSERT_TRUE(q.start(unset));
  EXPECT_TRUE(q.exits_with(0));
  EXPECT_EQ(q.stdout_text(), "unset");
}

TEST(HarnessProcess, DoorLinkAndTermCanBeOverridden) {
  DoorOptions options = shell(R"(printf '%s %s' "$DOOR_LINK" "$TERM")", CallerLink::stdio_socket);
  // Both names get a value from the harness when there is a caller line; the test's own entries
  // must win over it.
  options.environment = {{"DOOR_LINK", "serial:/dev/null"}, {"TERM", "vt100"}};
  DoorProcess p;
  ASSERT_TRUE(p.start(options));
  EXPECT_TRUE(p.caller()->wait_for_text("serial:/dev/null vt100"));
}

// `value` is an exit code or a signal number, depending on `how`. The two cases that get a signal
// print "ready" first, and the one with a trap sets it before that, so the signal cannot come too
// early. A shell runs its trap only after the current command returns, hence the loop of short
// sleeps.
TEST(HarnessProcess, ExitStatusesAndSignalsAreReported) {
  struct Case {
    const char* script;
    int signal_to_send;  // 0: none
    ExitStatus::How how;
    int value;
  };
  const Case cases[] = {
      {"exit 0", 0, ExitStatus::How::exited, 0},
      {"exit 3", 0, ExitStatus::How::exited, 3},
      {"kill -9 $$", 0, ExitStatus::How::signalled, SIGKILL},
      {"printf ready; exec sleep 60", SIGTERM, ExitStatus::How::signalled, SIGTERM},
      {"trap 'exit 5' HUP; printf ready; while :; do sleep 1; done", SIGHUP,
       ExitStatus::How::exited, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    DoorProcess p;
    ASSERT_TRUE(p.start(shell(c.script, CallerLink::stdio_socket)));
    if (c.signal_to_send) {
      ASSERT_TRUE(p.caller()->wait_for_text("ready"));
      p.send_signal(c.signal_to_send);
    }
    const ExitStatus end = p.wait_exit();
    EXPECT_EQ(end.how, c.how) << end.describe();
    EXPECT_EQ(end.how == ExitStatus::How::exited ? end.code : end.signal, c.value);
  }
}

// The inner block ends the life of `p` while both process ids stay known outside, so what its
// destructor did can be checked.
TEST(HarnessProcess, WaitingForTheEndGivesUpWithoutKillingAndTheDestructorCleansUp) {
  pid_t pid;
  pid_t grandchild;
  {
    DoorProcess p;
    // The program starts a child of its own, as a door starts a sysop shell.
    ASSERT_TRUE(p.start(shell("sleep 60 & printf 'child %d.' $!; wait", CallerLink::stdio_socket)));
    // The full stop is printed after the number, so seeing it means that the whole process id has
    // arrived.
    ASSERT_TRUE(p.caller()->wait_for_text("."));
    pid = p.pid();
    // Skips the six characters of "child "; atoi stops at the full stop.
    grandchild = std::atoi(p.caller()->screen().trimmed_row(1).substr(6).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(p.wait_exit(Milliseconds(100)).how, ExitStatus::How::running);
    EXPECT_TRUE(p.running());
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped, not left as a zombie
  // The grandchild was killed with the group. Its parent is gone, so it is left to whoever
  // reaps orphans here; dead means gone or a zombie.
  auto dead = [](pid_t process) {
    // The first three fields are the id, the name in brackets and the state. Reading by words
    // works because "(sleep)" has no blank in it. If the file is gone the reading fails, which
    // also counts as dead.
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string pid_text, name, state;
    return !(stat >> pid_text >> name >> state) || state == "Z";
  };
  // Looks every 5 ms, for up to 10 seconds, as the end of the grandchild is not something this
  // process can wait for.
  for (int i = 0; i < 2000 && !dead(grandchild); ++i) ::usleep(5000);
  EXPECT_TRUE(dead(grandchild));
}

// The console shows standard output only. The error text must not turn up on row 1, where "shown"
// is expected alone.
TEST(HarnessProcess, StandardErrorIsCapturedApartFromTheScreens) {
  DoorProcess p;
  ASSERT_TRUE(p.start(shell("printf 'Critical Error\\n' >&2; printf shown; exit 2",
                            CallerLink::none, true)));
  EXPECT_TRUE(p.exits_with(2));
  EXPECT_EQ(p.stderr_text(), "Critical Error\n");
  EXPECT_EQ(p.console()->screen().trimmed_row(1), "shown");
}

TEST(HarnessProcess, StartFailuresAreReportedNotRun) {
  DoorOptions missing;
  missing.program = "/nonexistent/plebisco";
  DoorProcess p;
  // The system's own error text has to come back through start() itself, not as an exit status of
  // a child that never ran the program.
  const ::testing::AssertionResult started = p.start(missing);
  EXPECT_FALSE(started);
  EXPECT_NE(std::string(started.message()).find("No such file"), std::string::npos)
      << started.message();

  // The program exists here, so the failure can only come from the directory.
  DoorOptions no_dir = shell("exit 0");
  no_dir.working_directory = "/nonexistent/dir";
  DoorProcess q;
  EXPECT_FALSE(q.start(no_dir));
}

TEST(HarnessProcess, ConsoleTermiosShowsWhatTheProgramSetAndRestored) {
  DoorProcess p;
  // The script stops for one key between raw mode and the restored settings. This gives the test a
  // steady moment to read the raw settings; typing "x" then lets the script go on.
  ASSERT_TRUE(p.start(shell(
      "old=$(stty -g); stty raw -echo; printf raw; dd bs=1 count=1 >/dev/null 2>&1; "
      "stty \"$old\"; printf ' back'",
      CallerLink::none, true)));
  Terminal& console = *p.console();
  ASSERT_TRUE(console.wait_for_text("raw"));
  std::optional<termios> raw = p.console_termios();
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->c_lflag & (ICANON | ECHO), 0u);
  console.type("x");
  ASSERT_TRUE(p.exits_with(0));
  EXPECT_TRUE(console.screen().contains("raw back"));
  // Still readable after the program has gone.
  std::optional<termios> after = p.console_termios();
  ASSERT_TRUE(after.has_value());
  // Line mode and echo must both be on again. The comparisons below are stricter: all local and
  // input flags must equal those from before the program ran.
  EXPECT_EQ(after->c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  ASSERT_TRUE(p.initial_console_termios().has_value());
  EXPECT_EQ(after->c_lflag, p.initial_console_termios()->c_lflag);
  EXPECT_EQ(after->c_iflag, p.initial_console_termios()->c_iflag);
}

TEST(HarnessProcess, HangingUpEndsTheLine) {
  struct Case {
    CallerLink link;
    bool console;
  };
  for (const Case c : {Case{CallerLink::stdio_socket, false}, Case{CallerLink::stdio_pipes, false},
                       Case{CallerLink::none, true}}) {
    DoorProcess p;
    ASSERT_TRUE(p.start(shell("printf ready; exec cat", c.link, c.console)));
    Terminal& t = p.terminal();
    ASSERT_TRUE(t.wait_for_text("ready"));
    t.hang_up();
    EXPECT_FALSE(t.open());
    const ExitStatus end = p.wait_exit();
    // How the program ends depends on the line: cat meets the end of its input on a socket or
    // pipe, but a terminal's hang-up brings a signal. So the test asks only that it ended.
    EXPECT_NE(end.how, ExitStatus::How::running) << p.dump();
    t.send("late");  // nothing to send to: ignored, the test goes on
  }
}

TEST(HarnessProcess, OutputWaitsLookFromAMark) {
  DoorProcess p;
  ASSERT_TRUE(p.start(shell("printf one; head -c 1 >/dev/null; printf one; exec sleep 60",
                            CallerLink::stdio_socket)));
  Terminal& caller = *p.caller();
  ASSERT_TRUE(caller.wait_for_output("one"));
  // Taken before the key is sent. Without the mark, the second wait would be met by the first
  // "one", which is already in the received text.
  const std::size_t mark = caller.mark();
  caller.type("x");
  EXPECT_TRUE(caller.wait_for_output("one", mark));
  // A socket does not echo, so the typed "x" is not among the received bytes.
  EXPECT_EQ(caller.received(), "oneone");
}

// A wait whose condition can no longer come true fails at once with the screens in the message.
TEST(HarnessProcess, FailedWaitsSayWhatWasAwaitedAndShowTheScreen) {
  DoorProcess p;
  ASSERT_TRUE(p.start(shell("printf 'Lokaler Login: '; printf oops >&2; exit 1",
                            CallerLink::none, true)));
  // The program exits without ever printing the word, so the wait ends through the program's end.
  // The message must name the text, the exit status, the numbered screen rows and the standard
  // error output.
  const ::testing::AssertionResult seen = p.console()->wait_for_text("Hauptmenu");
  ASSERT_FALSE(seen);
  const std::string message = seen.message();
  EXPECT_NE(message.find("\"Hauptmenu\" on the screen"), std::string::npos) << message;
  EXPECT_NE(message.find("the program ended (exit 1)"), std::string::npos) << message;
  EXPECT_NE(message.find(" 1 |Lokaler Login:"), std::string::npos) << message;
  EXPECT_NE(message.find("oops"), std::string::npos) << message;

  DoorProcess q;
  ASSERT_TRUE(q.start(shell("printf x; exec sleep 60", CallerLink::stdio_socket)));
  // This program stays alive, so only the time limit can end the wait; it is short because it is
  // always used up in full.
  const ::testing::AssertionResult timed_out = q.caller()->wait_for_text("y", Milliseconds(50));
  ASSERT_FALSE(timed_out);
  EXPECT_NE(std::string(timed_out.message()).find("waited 50 ms for \"y\""), std::string::npos)
      << timed_out.message();
}

TEST(HarnessProcess, ALargeBurstOfOutputIsReadWhileTyping) {
  // 64 KiB from the child while the test types: neither side may block the other.
  DoorProcess p;
  // The output starts only after the first typed byte. Each of the 1024 lines is 63 digits and a
  // line end, 64 bytes together.
  ASSERT_TRUE(p.start(shell(
      "head -c 1 >/dev/null; i=0; while [ $i -lt 1024 ]; do "
      "printf '%063d\\n' $i; i=$((i+1)); done; printf end",
      CallerLink::stdio_socket)));
  Terminal& caller = *p.caller();
  caller.type("go");
  ASSERT_TRUE(caller.wait_for_output("end"));
  // 65536 bytes of lines and the 3 of "end". The count is exact because a socket, unlike a
  // terminal, does not turn a line feed into two characters.
  EXPECT_EQ(caller.received().size(), 1024u * 64u + 3u);
  EXPECT_TRUE(caller.screen().contains("end"));
}

}  // namespace
}  // namespace e2e
