// The door as the operator and as callers meet it: a local session on a pty, and remote
// callers on each kind of line, from the first prompt to the main screen and out again.
// Everything is judged on the emulated terminals, never on the door's own view.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {
namespace {

// The main screen as every caller must see it, whichever terminal shows it.
void expect_main_screen(const Terminal& terminal) {
  const Screen& s = terminal.screen();
  SCOPED_TRACE(s.dump(true));
  // Title centred on row 3 in bright cyan: (80 - 9) / 2 + 1 = column 36.
  EXPECT_EQ(s.text_at(3, 36, 9), "Hauptmenu");
  EXPECT_EQ(s.foreground(3, 36), 11);
  // Status row: "OK" in bright green from column 3.
  EXPECT_EQ(s.text_at(20, 3, 2), "OK");
  EXPECT_EQ(s.foreground(20, 3), 10);
  // The first banner on row 1, bright white, and the second one on row 22.
  const std::optional<int> banner = s.find_in_row(1, "■ PLEBISCO V1.21ß ■");
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(s.foreground(1, *banner), 15);
  const std::string top = s.trimmed_row(1);
  EXPECT_EQ(top.substr(top.size() - 3), "■") << "the banner ends with its closing mark";
  EXPECT_NE(s.trimmed_row(22).find("■ "), std::string::npos);
  EXPECT_EQ(s.foreground(22, static_cast<int>(s.row_text(22).find_first_not_of(' ')) + 1), 15);
  // The four items of the menu, and the leave hint at row 15, column 30.
  for (const char* item : {"Beantworten einer Frage", "Anzeigen der Antworten",
                           "Neue Frage eingeben", "Löschen einer Frage"})
    EXPECT_TRUE(s.contains(item)) << item;
  EXPECT_EQ(s.text_at(15, 30, 22), "ESC für zurück zur BBS");
  EXPECT_EQ(s.foreground(15, 30), 9);
  EXPECT_EQ(s.foreground(15, 34), 11);
}

bool is_main_screen(const Screen& s) {
  return s.text_at(3, 36, 9) == "Hauptmenu" && s.text_at(20, 3, 2) == "OK" &&
         s.contains("Löschen einer Frage") && s.contains("ESC für zurück zur BBS");
}


TEST(DoorProgram, ReportsItsVersion) {
  DoorOptions options;
  options.program = door_binary();
  options.arguments = {"--version"};
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  EXPECT_TRUE(door.exits_with(0));
  EXPECT_EQ(door.stdout_text(), "plebisco 1.21\n");
}

TEST(LocalSession, LoginLeadsToTheMainScreenAndEscapeRestoresTheTerminal) {
  TempDir dir;
  DoorProcess door;
  ASSERT_TRUE(door.start(local_session(dir)));
  Terminal& console = *door.console();

  ASSERT_TRUE(console.wait_for_text("Lokaler Login: "));
  const Position prompt = *console.screen().find("Lokaler Login: ");
  EXPECT_EQ(console.screen().foreground(prompt.row, prompt.column), 14);  // yellow
  // The start screen's banner is there too, and the keyboard is in raw mode.
  EXPECT_TRUE(console.screen().contains("■ PLEBISCO V1.21ß ■")) << console.dump();
  const std::optional<termios> raw = door.console_termios();
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->c_lflag & (ICANON | ECHO), 0u);

  console.type_line("Hans Tester");
  ASSERT_TRUE(console.wait_until(is_main_screen, "the main screen"));
  expect_main_screen(console);

  console.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
  const std::optional<termios> after = door.console_termios();
  const std::optional<termios> before = door.initial_console_termios();
  ASSERT_TRUE(after.has_value() && before.has_value());
  EXPECT_EQ(after->c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_EQ(after->c_lflag, before->c_lflag);
  EXPECT_EQ(after->c_iflag, before->c_iflag);
  EXPECT_EQ(after->c_oflag, before->c_oflag);
  // The caller now has a record in the user file of the door's directory.
  EXPECT_EQ(dir.read("PLEBISCO.USR").size(), 236u);
}

TEST(LocalSession, TerminationSignalEndsTheSessionWithTheTerminalRestored) {
  TempDir dir;
  DoorProcess door;
  ASSERT_TRUE(door.start(local_session(dir)));
  Terminal& console = *door.console();
  ASSERT_TRUE(console.wait_for_text("Lokaler Login: "));
  console.type_line("Hans Tester");
  ASSERT_TRUE(console.wait_until(is_main_screen, "the main screen"));

  door.send_signal(SIGTERM);
  const ExitStatus end = door.wait_exit();
  ASSERT_NE(end.how, ExitStatus::How::running) << door.dump();
  const std::optional<termios> after = door.console_termios();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->c_lflag, door.initial_console_termios()->c_lflag) << end.describe();
}

struct LineCase {
  const char* name;
  CallerLink link;
  SocketFamily family;
};

const LineCase line_cases[] = {
    {"stdio on a socket pair", CallerLink::stdio_socket, SocketFamily::unix_stream},
    {"stdio on pipes", CallerLink::stdio_pipes, SocketFamily::unix_stream},
    {"inherited TCP socket", CallerLink::inherited_socket, SocketFamily::tcp_loopback},
};

// Column where a text of `length` characters starts when centred on an 80-column row.
int centred_column(int length) { return (80 - length) / 2 + 1; }

// Remote sessions run as on a real node: the shipped background screen in the door's directory.
class RemoteSession : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    std::ifstream in(source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
    ASSERT_TRUE(in) << "the background screen file ships in assets/";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    dir_.write("PLEBISCO.ANS", bytes.str());
  }
  DoorOptions options(const std::string& drop_file) const {
    DoorOptions o = remote_session(dir_, drop_file, GetParam().link);
    o.socket_family = GetParam().family;
    return o;
  }
  TempDir dir_;
};

// A caller with ANSI from DOOR.SYS gets the main screen, in code page 437 only, and leaves
// with ESC; the drop file is written back in its full 52-line form.
TEST_P(RemoteSession, AnsiCallerSeesTheMainScreenAndLeavesWithEscape) {
  const std::string drop_file = write_door_sys(dir_);
  DoorProcess door;
  ASSERT_TRUE(door.start(options(drop_file)));
  ASSERT_NE(door.caller(), nullptr);
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  expect_main_screen(caller);
  // Over the background screen nothing else shares the banner rows: each banner is centred.
  for (int row : {1, 22}) {
    const std::string banner = caller.screen().trimmed_row(row);
    const std::size_t first = banner.find_first_not_of(' ');
    ASSERT_NE(first, std::string::npos) << caller.dump();
    const int length = static_cast<int>(decode_utf8(banner.substr(first)).size());
    EXPECT_EQ(static_cast<int>(first) + 1, centred_column(length)) << caller.dump();
  }

  // ß of the banner reaches the caller as code page 437 byte 0xE1, never as UTF-8.
  EXPECT_NE(caller.received().find('\xE1'), std::string::npos);
  EXPECT_EQ(caller.received().find("\xC3\x9F"), std::string::npos);
  EXPECT_EQ(caller.received().find("\xE2\x96\xA0"), std::string::npos);  // UTF-8 of ■

  caller.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
  // Written back for the BBS: all 52 lines, the caller's name in upper case, and the time
  // left as minutes and as the same time in seconds.
  const std::vector<std::string> lines = lines_of(dir_.read("NODE1/DOOR.SYS"));
  ASSERT_EQ(lines.size(), 52u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "COM1:");
  EXPECT_EQ(lines[9], "HANS TESTER");
  const int minutes = std::atoi(lines[18].c_str());
  EXPECT_GE(minutes, 0);
  EXPECT_LE(minutes, 60);
  EXPECT_EQ(lines[17], std::to_string(minutes * 60));
  EXPECT_EQ(lines[49], "Testanrufer");
}

// A dropped line is carrier loss: the door ends by itself with errorlevel 1.
TEST_P(RemoteSession, DroppedLineEndsTheCallWithErrorlevelOne) {
  const std::string drop_file = write_door_sys(dir_);
  DoorProcess door;
  ASSERT_TRUE(door.start(options(drop_file)));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  caller.hang_up();
  EXPECT_TRUE(door.exits_with(1));
}

INSTANTIATE_TEST_SUITE_P(EveryLine, RemoteSession, ::testing::ValuesIn(line_cases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// DOOR.SYS says the caller has no graphics. A terminal that answers the cursor position
// request is taken as ANSI at once; one that stays silent is asked.
TEST(RemoteTerminalProbe, AnsweringTerminalIsTakenAsAnsiSilentOneIsAsked) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answering terminal" : "silent terminal");
    TempDir dir;
    DoorSysCaller plain;
    plain.graphics = "NG";
    DoorOptions options = remote_session(dir, write_door_sys(dir, plain));
    options.answer_queries = answers;
    DoorProcess door;
    ASSERT_TRUE(door.start(options));
    Terminal& caller = *door.caller();
    // The probe is the cursor position request.
    ASSERT_TRUE(caller.wait_for_output("\x1b[6n"));
    if (!answers) {
      ASSERT_TRUE(caller.wait_for_text("Unterstützt Dein System ANSI-Grafiken [J/N]?"));
      caller.type("J");
      ASSERT_TRUE(caller.wait_for_text("Unterstützt Dein System RIP-Grafiken [J/N]?"));
      caller.type("N");
    }
    ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
    EXPECT_FALSE(caller.screen().contains("ANSI-Grafiken")) << caller.dump();
    caller.press(Key::escape);
    EXPECT_TRUE(door.exits_with(0));
  }
}

// A caller who answers yes to all three terminal questions has AVATAR: the door then draws
// with AVATAR commands alone, and the AVATAR terminal shows the same main screen.
TEST(RemoteTerminalProbe, AvatarCallerGetsTheMainScreenInAvatarCommands) {
  TempDir dir;
  DoorSysCaller plain;
  plain.graphics = "NG";
  DoorOptions options = remote_session(dir, write_door_sys(dir, plain));
  options.answer_queries = false;
  options.caller_terminal = TerminalType::avatar_bbs;
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_for_text("Unterstützt Dein System ANSI-Grafiken [J/N]?"));
  caller.type("J");
  ASSERT_TRUE(caller.wait_for_text("Unterstützt Dein System RIP-Grafiken [J/N]?"));
  caller.type("J");
  ASSERT_TRUE(caller.wait_for_text("Unterstuetzt Dein System AVATAR-Grafiken [J/N]?"));
  const std::size_t after_questions = caller.mark();
  caller.type("J");
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  expect_main_screen(caller);
  const std::string drawn = caller.received().substr(after_questions);
  EXPECT_NE(drawn.find("\x16\x01"), std::string::npos) << "colours as ^V^A";
  EXPECT_NE(drawn.find("\x16\x08"), std::string::npos) << "positions as ^V^H";
  // (0x1B also occurs as an attribute byte, bright cyan on blue, so look for ESC [.)
  EXPECT_EQ(drawn.find("\x1b["), std::string::npos) << "no ANSI sequence for an AVATAR caller";
  caller.press(Key::escape);
  EXPECT_TRUE(door.exits_with(0));
}

// Typeahead beyond the input queue (a paste, or bytes bunched by a slow network): 50 down/up
// pairs in one write, 300 bytes, lose no part of a key. The bar goes back and forth between
// the first two items; two more downs in the same write take it to the third, which it can
// reach only when every sequence arrived whole, and the caller is still in the menu.
TEST(RemoteTypeahead, BurstOfCursorKeysBeyondTheInputQueueLosesNoPartOfAKey) {
  TempDir dir;
  DoorProcess door;
  ASSERT_TRUE(door.start(remote_session(dir, write_door_sys(dir))));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  const std::string down = key_bytes(Key::down, TerminalType::ansi_bbs);
  const std::string up = key_bytes(Key::up, TerminalType::ansi_bbs);
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += down + up;
  ASSERT_EQ(burst.size(), 300u);
  caller.send(burst + down + down);
  // The bar: the item whose background differs from that of the other two rows.
  const auto bar_on_third_item = [](const Screen& s) {
    const std::optional<int> first = s.find_in_row(8, "Beantworten einer Frage");
    const std::optional<int> second = s.find_in_row(9, "Anzeigen der Antworten");
    const std::optional<int> third = s.find_in_row(10, "Neue Frage eingeben");
    return first && second && third && s.background(10, *third) != s.background(8, *first) &&
           s.background(10, *third) != s.background(9, *second);
  };
  ASSERT_TRUE(caller.wait_until(bar_on_third_item, "the bar on the third item"));
  EXPECT_TRUE(door.running()) << door.dump();
  EXPECT_TRUE(is_main_screen(caller.screen())) << caller.dump();
  caller.press(Key::escape);
  EXPECT_TRUE(door.exits_with(0));
}

// Without a drop file the session cannot start: one line on the door's standard output.
TEST(RemoteStartUp, MissingDropFileIsACriticalErrorOnStandardOutput) {
  TempDir dir;
  DoorOptions options = remote_session(dir, dir.file("NODE1/DOOR.SYS"),
                                       CallerLink::inherited_socket);
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  const ExitStatus end = door.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << door.dump();
  EXPECT_EQ(door.stdout_text(),
            "Critical Error [DoorKit]: Unable to read door information (drop) file.\n")
      << door.dump();
  EXPECT_FALSE(door.caller()->screen().contains("Hauptmenu"));
}

}  // namespace
}  // namespace e2e
