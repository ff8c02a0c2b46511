// The sysop tools run as a sysop runs them, beside the door's data files: compaction of a full
// question file followed by a caller's session on the compacted files, compaction refused
// while a caller is online, and the ANSI bulletin read back through the emulated terminal and
// held against the door's own results screen.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/poll_files.h"
#include "tests/poll/question_files.h"

namespace e2e {
namespace {

using poll_test::bytes_of;
using poll_test::make_question;
using poll_test::make_user;
using poll_test::numbered_question;

struct ToolRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

ToolRun run_tool(const TempDir& dir, const std::vector<std::string>& arguments) {
  DoorOptions options;
  options.program = door_binary();
  options.arguments = arguments;
  options.working_directory = dir.path();
  DoorProcess tool;
  EXPECT_TRUE(tool.start(options));
  ToolRun run;
  run.status = tool.wait_exit();
  run.out = tool.stdout_text();
  run.err = tool.stderr_text();
  return run;
}


// Each caller's flags, as the texts of the questions they stand on.
std::map<std::string, std::set<std::string>> flags_by_text(const TempDir& dir) {
  const std::vector<QuestionRecord> questions = questions_in(dir);
  const std::string users = dir.read(user_file_name);
  std::map<std::string, std::set<std::string>> flags;
  for (std::size_t at = 0; at + user_record_size <= users.size(); at += user_record_size) {
    UserBytes bytes{};
    users.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
    const UserRecord user = decode_user(bytes);
    std::set<std::string>& texts = flags[std::string(text_of(user.name))];
    for (std::size_t q = 0; q < user.voted.size(); ++q)
      if (user.voted[q] && !(q < questions.size() && questions[q].deleted))
        texts.insert(q < questions.size() ? std::string(text_of(questions[q].text)) : "<none>");
  }
  return flags;
}

UserRecord caller_with(const char* name, std::initializer_list<int> voted) {
  UserRecord record = make_user(name);
  for (int q : voted) record.voted[static_cast<std::size_t>(q)] = 1;
  return record;
}

bool is_main_screen(const Screen& s) {
  return s.text_at(3, 36, 9) == "Hauptmenu" && s.contains("Löschen einer Frage");
}

// 200 questions, of which only every fourth is live; the caller of DOOR.SYS, Hans Tester, has
// voted on three live and two deleted ones.
void write_full_board(const TempDir& dir) {
  std::string questions;
  for (int n = 0; n < max_questions; ++n) questions += bytes_of(numbered_question(n, n % 4 != 0));
  dir.write(question_file_name, questions);
  dir.write(user_file_name, bytes_of(caller_with("Erika Muster", {196, 199, 5})) +
                                bytes_of(caller_with("Hans Tester", {0, 4, 8, 1, 2})) +
                                bytes_of(caller_with("Otto Normal", {})));
}

TEST(SysopTools, CompactionRenumbersAFullBoardAndTheDoorCarriesOnWithIt) {
  TempDir dir;
  write_full_board(dir);
  const std::map<std::string, std::set<std::string>> before = flags_by_text(dir);
  ASSERT_EQ(before.at("Hans Tester"), (std::set<std::string>{"Frage-R0", "Frage-R4", "Frage-R8"}));

  const ToolRun run = run_tool(dir, {"compact"});
  ASSERT_TRUE(run.status.exited_with(0)) << run.status.describe() << run.err;
  EXPECT_NE(run.out.find("50 of 200 questions kept"), std::string::npos) << run.out;

  const std::vector<QuestionRecord> after = questions_in(dir);
  ASSERT_EQ(after.size(), 50u);
  for (std::size_t q = 0; q < after.size(); ++q)
    EXPECT_EQ(text_of(after[q].text), "Frage-R" + std::to_string(4 * q));
  EXPECT_EQ(flags_by_text(dir), before);
  EXPECT_EQ(dir.read("PLEBISCO.QST.bak").size(), 200u * question_record_size);
  EXPECT_FALSE(dir.exists("PLEBISCO.QST.new"));
  EXPECT_FALSE(dir.exists("PLEBISCO.USR.new"));

  // Hans Tester calls: the board takes a 51st question, and the questions he has answered
  // are not offered to him again.
  const std::string drop_file = write_door_sys(dir);
  DoorProcess door;
  ASSERT_TRUE(door.start(remote_session(dir, drop_file)));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));

  caller.type("N");
  ASSERT_TRUE(caller.wait_for_text("Eingabe der Frage:"));
  caller.type_line("Frage-Neu");
  ASSERT_TRUE(caller.wait_for_text("Eingabe der möglichen Antworten"));
  caller.type_line("Ja");
  ASSERT_TRUE(caller.wait_for_text(" 2: "));
  caller.type_line("Nein");
  ASSERT_TRUE(caller.wait_for_text(" 3: "));
  caller.press(Key::enter);
  ASSERT_TRUE(caller.wait_for_text("Sollen die User eigene Antworten"));
  caller.type("N");
  ASSERT_TRUE(caller.wait_for_text("Frage speichern"));
  caller.type("J");
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen after adding"));
  const std::vector<QuestionRecord> grown = questions_in(dir);
  ASSERT_EQ(grown.size(), 51u);
  EXPECT_EQ(text_of(grown[50].text), "Frage-Neu");

  caller.type("B");
  // The list starts with the first question he has not answered: Frage-R12.
  ASSERT_TRUE(caller.wait_for_text("A. Frage-R12 ")) << caller.dump();
  for (const char* answered : {"Frage-R0 ", "Frage-R4 ", "Frage-R8 "})
    EXPECT_FALSE(caller.screen().contains(answered)) << answered;
  // 48 questions, ten a page: the new one is the last on the fifth page.
  for (int page = 2; page <= 5; ++page) {
    caller.press(Key::right);
    ASSERT_TRUE(caller.wait_for_text("[Seite " + std::to_string(page) + "]")) << caller.dump();
  }
  ASSERT_TRUE(caller.wait_for_text("H. Frage-Neu")) << caller.dump();

  caller.press(Key::escape);
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen again"));
  caller.press(Key::escape);
  EXPECT_TRUE(door.exits_with(0));
}

TEST(SysopTools, CompactionIsRefusedWhileACallerIsOnline) {
  TempDir dir;
  write_full_board(dir);
  const std::string drop_file = write_door_sys(dir, DoorSysCaller{});
  DoorProcess door;
  ASSERT_TRUE(door.start(remote_session(dir, drop_file)));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  const std::string questions = dir.read(question_file_name);
  const std::string users = dir.read(user_file_name);

  const ToolRun refused = run_tool(dir, {"compact"});
  EXPECT_TRUE(refused.status.exited_with(1)) << refused.status.describe();
  EXPECT_EQ(refused.err,
            "plebisco compact: a door session is running on a node (PLEBISCO.RUN is held); "
            "nothing changed\n");
  EXPECT_TRUE(dir.read(question_file_name) == questions) << "the question file changed";
  EXPECT_TRUE(dir.read(user_file_name) == users) << "the user file changed";
  EXPECT_FALSE(dir.exists("PLEBISCO.QST.bak"));

  caller.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
  const ToolRun after = run_tool(dir, {"compact"});
  EXPECT_TRUE(after.status.exited_with(0)) << after.status.describe() << after.err;
  EXPECT_EQ(questions_in(dir).size(), 50u);
}

// A node started in a folder of its own whose configuration names the data folder as DoorDir
// holds its presence beside the data files, where compact looks for it.
TEST(SysopTools, ADoorInAConfiguredDoorDirHoldsOffCompactionThere) {
  TempDir dir;
  write_full_board(dir);
  const std::string drop_file = write_door_sys(dir, DoorSysCaller{});
  const std::string start = dir.make_dir("node1");
  dir.write("node1/PLEBISCO.CFG", "DoorDir " + dir.path() + "\r\n");
  DoorOptions options = remote_session(dir, drop_file);
  options.working_directory = start;
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));

  const ToolRun refused = run_tool(dir, {"compact"});
  EXPECT_TRUE(refused.status.exited_with(1)) << refused.status.describe() << refused.err;
  EXPECT_FALSE(dir.exists("node1/PLEBISCO.RUN"));
  caller.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0));
}

// Rows of one question's results as a terminal shows them, from column 3: each row's text
// and the colour of each of its visible characters.
struct TableView {
  std::vector<std::string> text;
  std::vector<std::vector<int>> colours;
};

TableView table_from(const Screen& s, int title_row, int rows) {
  TableView view;
  for (int row = title_row; row < title_row + rows; ++row) {
    std::string text = s.text_at(row, 3, 76);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    view.text.push_back(text);
    std::vector<int> colours;
    for (int column = 3; column <= 78; ++column)
      if (s.character(row, column) != U' ') colours.push_back(s.foreground(row, column));
    view.colours.push_back(colours);
  }
  return view;
}

TEST(SysopTools, AnsiBulletinShowsWhatTheResultsScreenShows) {
  TempDir dir;
  QuestionRecord record = make_question("Welches Terminal benutzt Du?",
                                        {"SyncTERM", "NetRunner", "mTCP", "Telix", "Qmodem"});
  record.votes = {10, 4, 1, 0, 2};
  record.total_votes = 17;
  QuestionRecord deleted = numbered_question(0, true);
  dir.write(question_file_name, bytes_of(deleted) + bytes_of(record));

  const ToolRun run = run_tool(dir, {"bulletin", "--output", "BULLETIN.ANS"});
  ASSERT_TRUE(run.status.exited_with(0)) << run.status.describe() << run.err;
  const std::string bulletin = dir.read("BULLETIN.ANS");
  Screen page(TerminalType::ansi_bbs);
  page.feed(bulletin);
  ASSERT_TRUE(page.contains("Seite 1/1")) << page.dump();
  const std::optional<Position> bulletin_title = page.find("Frage: Welches Terminal");
  ASSERT_TRUE(bulletin_title.has_value()) << page.dump();
  EXPECT_FALSE(page.contains("Frage-R0"));  // deleted questions are not published

  const std::string drop_file = write_door_sys(dir);
  DoorProcess door;
  ASSERT_TRUE(door.start(remote_session(dir, drop_file)));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  caller.type("A");
  ASSERT_TRUE(caller.wait_for_text("A. Welches Terminal"));
  caller.type("A");
  ASSERT_TRUE(caller.wait_for_text("Gesamt Votes:"));
  const Screen& results = caller.screen();

  // The door: the title on row 3, the table from row 5; the bulletin: the title, then the table.
  const int rows = 4 + 5;  // header, rule, five answers, rule, total
  TableView door_view = table_from(results, 5, rows);
  TableView bulletin_view = table_from(page, bulletin_title->row + 1, rows);
  EXPECT_EQ(bulletin_view.text, door_view.text) << page.dump(true) << results.dump(true);
  EXPECT_EQ(bulletin_view.colours, door_view.colours);
  EXPECT_EQ(page.text_at(bulletin_title->row + 3, 3, 43),
            "SyncTERM                           10   58%");
  EXPECT_EQ(page.trimmed_row(bulletin_title->row), results.trimmed_row(3));
  EXPECT_EQ(page.foreground(bulletin_title->row, 3), results.foreground(3, 3));
  const std::optional<Position> author = results.find("Frage wurde von Erika Muster gestellt!");
  ASSERT_TRUE(author.has_value());
  EXPECT_TRUE(page.contains("Frage wurde von Erika Muster gestellt!"));

  caller.press(Key::enter);
  ASSERT_TRUE(caller.wait_for_text("A. Welches Terminal"));
  caller.press(Key::escape);
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen again"));
  caller.press(Key::escape);
  EXPECT_TRUE(door.exits_with(0));
}

TEST(SysopTools, ToolsReportFailuresInOneLineAndLeaveNoFileBehind) {
  TempDir dir;
  const ToolRun no_files = run_tool(dir, {"compact"});
  EXPECT_TRUE(no_files.status.exited_with(1));
  EXPECT_EQ(no_files.err,
            "plebisco compact: PLEBISCO.QST not found: run this in the door's directory\n");

  const ToolRun bad_format = run_tool(dir, {"bulletin", "--format", "html"});
  EXPECT_TRUE(bad_format.status.exited_with(2));
  EXPECT_EQ(bad_format.err, "plebisco bulletin: --format takes ansi, text or json\n");

  const ToolRun help = run_tool(dir, {"compact", "--help"});
  EXPECT_TRUE(help.status.exited_with(0));
  EXPECT_EQ(help.out, "usage: plebisco compact [--drop-damaged]\n");

  const ToolRun no_dir = run_tool(dir, {"bulletin", "--output", "web/results.json"});
  EXPECT_TRUE(no_dir.status.exited_with(1));
  EXPECT_NE(no_dir.err.find("cannot write web/results.json: not found"), std::string::npos)
      << no_dir.err;
  EXPECT_FALSE(dir.exists("web"));
}

}  // namespace
}  // namespace e2e
