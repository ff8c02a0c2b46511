// The sysop's monitor, end to end: a door with a remote caller on a socket pair, and
// `plebisco monitor` on a pseudo-terminal of its own. The monitor's screen (through libvterm)
// is compared with the caller's, the sysop's keys are typed at the monitor and judged by what
// the caller sees, the log, the drop file and the errorlevel; `plebisco nodes` lists what two
// doors are doing; another account is kept out.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "poll/data_files.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {
namespace {

constexpr int monitor_rows = 26;  // the node's 25 rows and the monitor's footer

void install_background(const TempDir& dir) {
  std::ifstream in(source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  dir.write("PLEBISCO.ANS", bytes.str());
}

std::string question_bytes(const char* text) {
  QuestionRecord q;
  set_text(q.text, text);
  set_text(q.answers[0], "Rot");
  set_text(q.answers[1], "Blau");
  q.answer_count = 2;
  set_text(q.author, "Sysop");
  QuestionBytes bytes{};
  encode_question(q, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool is_main_screen(const Screen& s) {
  return s.text_at(3, 36, 9) == "Hauptmenu" && s.contains("ESC für zurück zur BBS");
}

// The main menu drawn whole, its bar (blue) on item `item`.
bool menu_bar_on(const Screen& s, int item) {
  return is_main_screen(s) && s.contains("Löschen einer Frage") &&
         s.background(7 + item, 30) == 1;
}

// A cell shows nothing but its background: a blank, or a glyph in the background's colour.
bool shows_nothing(char glyph, std::uint8_t attribute) {
  return glyph == ' ' || glyph == 0 || (attribute & 0x0F) == ((attribute >> 4) & 0x07);
}

// Rows 1 to 23 of both screens look the same: the same glyphs in the same colours, or nothing
// on the same background (blinking, which the sysop's terminal does not show, aside). Empty
// when they agree, else the first difference.
std::string first_difference(const Screen& caller, const Screen& monitor) {
  for (int row = 1; row <= 23; ++row) {
    const std::string a = caller.row_cp437(row);
    const std::string b = monitor.row_cp437(row);
    for (int column = 1; column <= 80; ++column) {
      const char ca = a[static_cast<std::size_t>(column - 1)];
      const char cb = b[static_cast<std::size_t>(column - 1)];
      const std::uint8_t aa = caller.attribute(row, column);
      const std::uint8_t ab = monitor.attribute(row, column);
      const bool same = shows_nothing(ca, aa) && shows_nothing(cb, ab)
                            ? (aa & 0x70) == (ab & 0x70)
                            : ca == cb && (aa & 0x7F) == (ab & 0x7F);
      if (same) continue;
      char detail[96];
      std::snprintf(detail, sizeof detail, "row %d column %d: caller %02x/%02x, monitor %02x/%02x",
                    row, column, static_cast<unsigned char>(ca), aa, static_cast<unsigned char>(cb),
                    ab);
      return detail;
    }
  }
  return {};
}

// "Time left N min" on the monitor's status row; -1 when not shown.
int shown_time_left(const Screen& s) {
  static const std::regex pattern("Time left (-?[0-9]+) min");
  std::smatch match;
  const std::string row = s.row_text(25);
  return std::regex_search(row, match, pattern) ? std::atoi(match[1].str().c_str()) : -1;
}

bool nobody_available(std::string& why) {
  if (::geteuid() != 0) {
    why = "needs root to run a program as another account";
    return false;
  }
  if (!::getpwnam("nobody")) {
    why = "no account 'nobody'";
    return false;
  }
  if (::access("/usr/bin/setpriv", X_OK) != 0) {
    why = "no setpriv";
    return false;
  }
  return true;
}

class MonitorE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    install_background(dir_);
    dir_.write(question_file_name, question_bytes("Welche Farbe?"));
  }

  ::testing::AssertionResult start_door(DoorProcess& door, int node = 1,
                                        const char* name = "Hans Tester") {
    DoorSysCaller who;
    who.node = node;
    who.name = name;
    const ::testing::AssertionResult started = door.start(remote_session(dir_, write_door_sys(dir_, who)));
    if (!started) return started;
    return door.caller()->wait_until([](const Screen& s) { return menu_bar_on(s, 1); },
                                     "the main menu");
  }

  DoorOptions monitor_options(std::vector<std::string> arguments, int rows = monitor_rows) {
    DoorOptions options;
    options.program = door_binary();
    options.arguments = {"monitor"};
    for (auto& a : arguments) options.arguments.push_back(a);
    options.working_directory = dir_.path();
    options.local_console = true;
    options.console_rows = rows;
    return options;
  }

  ::testing::AssertionResult attach(DoorProcess& monitor, const char* node = "1") {
    const ::testing::AssertionResult started = monitor.start(monitor_options({node}));
    if (!started) return started;
    return monitor.console()->wait_until(is_main_screen, "the node's main screen on the monitor");
  }

  // A tool run to its end; its standard output.
  std::string run_tool(std::vector<std::string> arguments, int& code) {
    DoorProcess tool;
    DoorOptions options;
    options.program = door_binary();
    options.arguments = std::move(arguments);
    options.working_directory = dir_.path();
    EXPECT_TRUE(tool.start(options));
    const ExitStatus status = tool.wait_exit();
    code = status.how == ExitStatus::How::exited ? status.code : -1;
    return tool.stdout_text() + tool.stderr_text();
  }

  TempDir dir_;
};

// The monitor shows what the caller sees, cell for cell, and follows every change; the status
// rows are there as at the local console; detaching leaves the caller's session as it was.
TEST_F(MonitorE2E, ShowsTheCallersScreenCellForCellAndDetachesWithoutATrace) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  Terminal& caller = *door.caller();
  const std::size_t before_attach = caller.mark();

  DoorProcess monitor;
  ASSERT_TRUE(attach(monitor));
  Terminal& sysop = *monitor.console();
  ASSERT_TRUE(sysop.wait_until(
      [&](const Screen& s) { return first_difference(caller.screen(), s).empty(); },
      "the monitor showing the caller's screen"))
      << first_difference(caller.screen(), sysop.screen()) << "\n" << caller.dump();
  ASSERT_TRUE(sysop.wait_until(
      [](const Screen& s) { return s.row_text(24).find("Hans Tester") != std::string::npos; },
      "the status line with the caller's name"));
  EXPECT_EQ(sysop.screen().attribute(24, 1), 0x70);  // black on grey, as at the local console
  EXPECT_NE(sysop.screen().row_text(26).find("Ctrl-] detaches"), std::string::npos);
  // Watching sent the caller nothing.
  EXPECT_EQ(caller.mark(), before_attach);

  // The caller moves the bar; the monitor follows.
  caller.press(Key::down);
  ASSERT_TRUE(caller.wait_until([](const Screen& s) { return menu_bar_on(s, 2); },
                                "the bar on the second item"));
  ASSERT_TRUE(sysop.wait_until(
      [&](const Screen& s) { return first_difference(caller.screen(), s).empty(); },
      "the monitor following the bar"))
      << first_difference(caller.screen(), sysop.screen());

  const std::size_t before_detach = caller.mark();
  sysop.send("\x1d");  // Ctrl-]
  ASSERT_TRUE(monitor.exits_with(0));
  EXPECT_NE(monitor.console()->received().find("Detached from node 1"), std::string::npos);
  EXPECT_EQ(caller.mark(), before_detach);
  EXPECT_TRUE(door.running());

  // The session goes on as before: the caller still picks the item.
  caller.press(Key::enter);
  ASSERT_TRUE(caller.wait_for_text("Anzeigen der Antworten"));
}

// Alt+C at the monitor opens the chat: the sysop's line reaches the caller, the caller's line
// reaches the monitor, and the log has both chat events.
TEST_F(MonitorE2E, ChatFromTheMonitorReachesTheCallerAndTheLog) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  Terminal& caller = *door.caller();
  DoorProcess monitor;
  ASSERT_TRUE(attach(monitor));
  Terminal& sysop = *monitor.console();

  sysop.press_alt('c');
  ASSERT_TRUE(caller.wait_for_text("Chat mode: you are talking with the system operator."));
  sysop.type("Hallo vom Sysop");
  ASSERT_TRUE(caller.wait_for_text("Hallo vom Sysop"));
  const std::optional<Position> at = caller.screen().find("Hallo vom Sysop");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(caller.screen().foreground(at->row, at->column), 12);  // the sysop's colour
  caller.send("\r");
  caller.type("Hallo zurueck");
  ASSERT_TRUE(sysop.wait_for_text("Hallo zurueck"));

  sysop.press_alt('c');
  ASSERT_TRUE(caller.wait_for_text("Chat mode ended."));
  caller.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
  const std::string log = dir_.read("PLEBISC1.LOG");
  const std::size_t entering = log.find("Entering sysop chat mode");
  ASSERT_NE(entering, std::string::npos) << log;
  EXPECT_NE(log.find("Terminating sysop chat mode", entering), std::string::npos) << log;
}

// The up arrow at the monitor gives a minute: on the status row at once and in the drop file
// the door writes back.
TEST_F(MonitorE2E, UpArrowAddsAMinuteOnTheStatusRowAndInTheDropFile) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  DoorProcess monitor;
  ASSERT_TRUE(attach(monitor));
  Terminal& sysop = *monitor.console();
  ASSERT_TRUE(sysop.wait_until([](const Screen& s) { return shown_time_left(s) > 0; },
                               "the time left on the status row"));
  const int before = shown_time_left(sysop.screen());
  sysop.press(Key::up);
  ASSERT_TRUE(sysop.wait_until(
      [&](const Screen& s) { return shown_time_left(s) == before + 1; }, "one minute more"));
  const int shown = shown_time_left(sysop.screen());

  door.caller()->press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
  const std::vector<std::string> lines = lines_of(dir_.read("NODE1/DOOR.SYS"));
  ASSERT_GE(lines.size(), 19u);
  EXPECT_EQ(std::atoi(lines[18].c_str()), shown);
  ASSERT_TRUE(monitor.exits_with(0));
  EXPECT_NE(monitor.console()->received().find("The session on node 1 has ended."),
            std::string::npos);
}

// The keys that end the call, typed at the monitor: the errorlevel, the log line and what the
// drop file tells the BBS; the socket goes with the door and the monitor says so.
struct EndingKey {
  char letter;
  int errorlevel;
  const char* log_line;
  const char* security_written_back;  // DOOR.SYS line 15
};

class MonitorEndingKey : public MonitorE2E, public ::testing::WithParamInterface<EndingKey> {};

TEST_P(MonitorEndingKey, EndsTheCallAsAtTheConsole) {
  const EndingKey& c = GetParam();
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  DoorProcess monitor;
  ASSERT_TRUE(attach(monitor));
  EXPECT_TRUE(dir_.exists("PLEBISCO.MON/NODE1"));
  monitor.console()->press_alt(c.letter);
  ASSERT_TRUE(door.exits_with(c.errorlevel));
  const std::string log = dir_.read("PLEBISC1.LOG");
  EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
  const std::vector<std::string> lines = lines_of(dir_.read("NODE1/DOOR.SYS"));
  ASSERT_GE(lines.size(), 15u);
  EXPECT_EQ(lines[14], c.security_written_back);
  ASSERT_TRUE(monitor.exits_with(0));
  EXPECT_NE(monitor.console()->received().find("The session on node 1 has ended."),
            std::string::npos);
  EXPECT_FALSE(dir_.exists("PLEBISCO.MON/NODE1"));
}

INSTANTIATE_TEST_SUITE_P(
    SysopKeys, MonitorEndingKey,
    ::testing::Values(EndingKey{'h', 2, "System operator terminating call, exiting door", "100"},
                      EndingKey{'l', 2, "System operator terminating call, exiting door", "0"},
                      EndingKey{'d', 5, "System operator returning user to BBS, exiting door",
                                "100"}),
    [](const ::testing::TestParamInfo<EndingKey>& info) {
      return std::string("Alt") + static_cast<char>(info.param.letter - 'a' + 'A');
    });

// The keys that change the status rows, typed at the monitor, change them on the monitor.
TEST_F(MonitorE2E, StatusRowKeysWorkFromTheMonitor) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  DoorProcess monitor;
  ASSERT_TRUE(attach(monitor));
  Terminal& sysop = *monitor.console();
  ASSERT_TRUE(sysop.wait_until([](const Screen& s) { return shown_time_left(s) > 0; },
                               "the time left on the status row"));
  const int before = shown_time_left(sysop.screen());
  sysop.press(Key::down);
  ASSERT_TRUE(sysop.wait_until([&](const Screen& s) { return shown_time_left(s) == before - 1; },
                               "one minute less"));
  sysop.press_alt('k');
  ASSERT_TRUE(sysop.wait_for_text("KEYBOARD OFF"));
  sysop.press_alt('n');
  ASSERT_TRUE(sysop.wait_for_text("SYSOP NEXT"));
  sysop.press(Key::f10);
  ASSERT_TRUE(sysop.wait_until(
      [](const Screen& s) { return s.trimmed_row(24).empty() && s.trimmed_row(25).empty(); },
      "no status line"));
  sysop.press(Key::f1);
  ASSERT_TRUE(sysop.wait_for_text("KEYBOARD OFF"));
  // With the caller's keyboard off, the caller's ESC does not leave.
  door.caller()->press(Key::escape);
  sysop.press_alt('k');
  ASSERT_TRUE(sysop.wait_for_text_gone("KEYBOARD OFF"));
  EXPECT_TRUE(door.running());
}

// Alt+J is refused at a monitor with a notice; nothing reaches the caller.
TEST_F(MonitorE2E, ShellKeyIsRefusedAtAMonitor) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  Terminal& caller = *door.caller();
  DoorProcess monitor;
  ASSERT_TRUE(attach(monitor));
  Terminal& sysop = *monitor.console();
  const std::size_t before = caller.mark();
  sysop.press_alt('j');
  ASSERT_TRUE(sysop.wait_until(
      [](const Screen& s) { return s.row_text(26).find("Alt+J is not offered") != std::string::npos; },
      "the refusal on the monitor's footer"));
  // A key after it still works, so the refusal was seen by a door that went on.
  sysop.press(Key::f9);
  ASSERT_TRUE(sysop.wait_until(
      [](const Screen& s) { return s.row_text(24).find("Alt") != std::string::npos &&
                                   s.row_text(24).find("Hans Tester") == std::string::npos; },
      "the help status line"));
  EXPECT_EQ(caller.received().find("Please wait a moment", before), std::string::npos);
  EXPECT_TRUE(door.running());
}

// Two monitors watch one node; keys from both reach the door.
TEST_F(MonitorE2E, TwoMonitorsWatchOneNode) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  DoorProcess first, second;
  ASSERT_TRUE(attach(first));
  ASSERT_TRUE(attach(second));
  first.console()->press(Key::f9);  // the help status line on both
  for (DoorProcess* m : {&first, &second})
    ASSERT_TRUE(m->console()->wait_until(
        [](const Screen& s) { return s.row_text(24).find("Hans Tester") == std::string::npos; },
        "the help status line"));
  second.console()->press(Key::f1);  // and back, from the other monitor
  for (DoorProcess* m : {&first, &second})
    ASSERT_TRUE(m->console()->wait_until(
        [](const Screen& s) { return s.row_text(24).find("Hans Tester") != std::string::npos; },
        "the normal status line"));
}

// A terminal smaller than the node's screen gets a message, not garbled rows.
TEST_F(MonitorE2E, SmallTerminalGetsAClearMessage) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  DoorProcess monitor;
  ASSERT_TRUE(monitor.start(monitor_options({"1"}, 24)));
  ASSERT_TRUE(monitor.console()->wait_for_text("this terminal is 80 x 24"));
  EXPECT_FALSE(monitor.console()->screen().contains("Hauptmenu"));
  monitor.console()->send("\x1d");
  ASSERT_TRUE(monitor.exits_with(0));
}

// A local session is offered too: the monitor's keys type at the console as the sysop's.
TEST_F(MonitorE2E, LocalSessionIsWatchedAndTypedAtFromAMonitor) {
  DoorProcess door;
  ASSERT_TRUE(door.start(local_session(dir_)));
  Terminal& console = *door.console();
  ASSERT_TRUE(console.wait_for_text("Lokaler Login: "));
  DoorProcess monitor;
  ASSERT_TRUE(monitor.start(monitor_options({"1"})));
  Terminal& sysop = *monitor.console();
  ASSERT_TRUE(sysop.wait_for_text("Lokaler Login: "));
  sysop.type_line("Erika Muster");
  ASSERT_TRUE(console.wait_until(is_main_screen, "the main screen at the console"));
  ASSERT_TRUE(sysop.wait_until(is_main_screen, "the main screen at the monitor"));
  int code = -1;
  const std::string json = run_tool({"nodes", "--format", "json"}, code);
  EXPECT_NE(json.find("\"caller\": \"Erika Muster\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"local\": true"), std::string::npos) << json;
  console.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
  ASSERT_TRUE(monitor.exits_with(0));
}

// `plebisco nodes` lists two nodes with what each caller is doing, as a table and as JSON.
TEST_F(MonitorE2E, NodesListsTwoNodesWithTheirActivity) {
  DoorProcess one, two;
  ASSERT_TRUE(start_door(one, 1, "Hans Tester"));
  ASSERT_TRUE(start_door(two, 2, "Erika Muster"));
  Terminal& second = *two.caller();
  second.type("B");  // answer a question: the list, then the question
  ASSERT_TRUE(second.wait_for_text("Welche Farbe?"));
  second.press(Key::enter);
  ASSERT_TRUE(second.wait_for_text("Rot"));

  int code = -1;
  const std::string table = run_tool({"nodes"}, code);
  EXPECT_EQ(code, 0) << table;
  const std::vector<std::string> rows = lines_of(table);
  ASSERT_EQ(rows.size(), 3u) << table;
  EXPECT_EQ(rows[0].rfind("Node", 0), 0u) << table;
  EXPECT_TRUE(std::regex_search(rows[1], std::regex("^ +1  Hans Tester .* main menu$"))) << table;
  EXPECT_TRUE(std::regex_search(rows[2], std::regex("^ +2  Erika Muster .* answering question 1$")))
      << table;

  const std::string json = run_tool({"nodes", "--format", "json"}, code);
  EXPECT_EQ(code, 0) << json;
  EXPECT_NE(json.find("\"node\": 1, \"caller\": \"Hans Tester\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"activity\": \"main menu\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"node\": 2, \"caller\": \"Erika Muster\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"activity\": \"answering\", \"question\": 1"), std::string::npos) << json;
}

// Without a node number the monitor lists the nodes and watches the one chosen.
TEST_F(MonitorE2E, WithoutANodeTheSysopChoosesFromTheList) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door, 3));
  DoorProcess monitor;
  ASSERT_TRUE(monitor.start(monitor_options({})));
  Terminal& sysop = *monitor.console();
  ASSERT_TRUE(sysop.wait_for_text("Watch which node? [3]"));
  sysop.send("\r");
  ASSERT_TRUE(sysop.wait_until(is_main_screen, "node 3's main screen"));
  sysop.send("\x1d");
  ASSERT_TRUE(monitor.exits_with(0));
}

// The run folder and the socket are the door's account's alone, and another account can
// neither reach the socket nor, where a careless install opened the folder, be let in.
TEST_F(MonitorE2E, AnotherAccountIsRefused) {
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  struct stat folder {}, node {};
  ASSERT_EQ(::lstat(dir_.file("PLEBISCO.MON").c_str(), &folder), 0);
  ASSERT_EQ(::lstat(dir_.file("PLEBISCO.MON/NODE1").c_str(), &node), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(node.st_mode));
  EXPECT_EQ(node.st_mode & 0777, 0600u);

  std::string why;
  if (!nobody_available(why)) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);  // nobody may enter the door's folder
  const auto as_nobody = [&](int& code, const char* tool_name = "monitor") {
    DoorProcess tool;
    DoorOptions options;
    options.program = "/usr/bin/setpriv";
    options.arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", door_binary(),
                         tool_name};
    if (std::string(tool_name) == "monitor") options.arguments.push_back("1");
    options.working_directory = dir_.path();
    options.local_console = true;
    options.console_rows = monitor_rows;
    EXPECT_TRUE(tool.start(options));
    const ExitStatus status = tool.wait_exit();
    code = status.how == ExitStatus::How::exited ? status.code : -1;
    return tool.stderr_text();
  };
  int code = -1;
  std::string said = as_nobody(code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(said.find("permission denied"), std::string::npos) << said;
  said = as_nobody(code, "nodes");
  EXPECT_EQ(code, 1);
  EXPECT_NE(said.find("permission denied on PLEBISCO.MON"), std::string::npos) << said;

  // The folder and the socket opened to everyone: the door still checks who is calling.
  ASSERT_EQ(::chmod(dir_.file("PLEBISCO.MON").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir_.file("PLEBISCO.MON/NODE1").c_str(), 0777), 0);
  said = as_nobody(code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(said.find("Refused: only the door's account and root may watch this node."),
            std::string::npos) << said;
  EXPECT_TRUE(door.running());
}

// A socket left behind by a door that was killed is replaced by the next door on the node.
TEST_F(MonitorE2E, StaleSocketOfAKilledDoorIsReplaced) {
  ::mkdir(dir_.file("PLEBISCO.MON").c_str(), 0700);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_.file("PLEBISCO.MON/NODE1");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // bound and gone: what a killed door leaves
  }
  DoorProcess door;
  ASSERT_TRUE(start_door(door));
  DoorProcess monitor;
  ASSERT_TRUE(attach(monitor));
}

}  // namespace
}  // namespace e2e
