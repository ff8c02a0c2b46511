// The screens as a caller's terminal shows them: without any background screen every screen
// starts from a cleared one, and texts that callers typed keep their "|", "^", backquotes and
// "@" on every screen while the vote lands on the answer shown. And the operator's view on a
// terminal one row short of 80 x 25.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "poll/data_files.h"
#include "poll/screen_frame.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/poll_files.h"

namespace e2e {
namespace {

// Runs a door against a terminal and compares what stands at fixed rows and columns with the
// expected text. Two tests follow a remote caller in a scratch directory into which no background
// screen is copied; the third logs in at the local console. Keys are sent once the text they
// answer has appeared, and cells are read after a wait for a text on the same screen. The voting
// test also reads the saved question once the door has exited, so that screen and file can be
// compared.
class Screens : public ::testing::Test {
 protected:
  DoorOptions call() { return remote_session(dir_, write_door_sys(dir_, DoorSysCaller{})); }
  TempDir dir_;
};

TEST_F(Screens, WithoutABackgroundEveryScreenStartsFromACleanScreen) {
  std::error_code error;
  // The overload with an error code does not throw; if the check itself fails, it returns false
  // and the test runs.
  if (std::filesystem::exists(installed_background_file, error))
    GTEST_SKIP() << "an installed background exists at " << installed_background_file
                 << "; this test needs a machine without one";
  DoorProcess door;
  ASSERT_TRUE(door.start(call()));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_for_text("für zurück zur BBS"));
  // The menu's first row serves as the reference for the two screens that follow.
  const std::string banner = caller.screen().trimmed_row(1);
  caller.type("N");
  ASSERT_TRUE(caller.wait_for_text("Eingabe der Frage:")) << door.dump();
  // The new prompt alone would not prove a cleared screen; the text of the menu has to be gone
  // too.
  ASSERT_TRUE(caller.wait_for_text_gone("für zurück zur BBS")) << door.dump();
  EXPECT_EQ(caller.screen().trimmed_row(1), banner);
  EXPECT_EQ(caller.screen().trimmed_row(15), "");
  caller.type_line("");  // no question: back to the main menu
  ASSERT_TRUE(caller.wait_for_text("für zurück zur BBS")) << door.dump();
  EXPECT_EQ(caller.screen().trimmed_row(1), banner);
  EXPECT_EQ(caller.screen().row_text(1).find("■ PLE■"), std::string::npos);
  caller.press(Key::escape);
  EXPECT_TRUE(door.exits_with(0)) << door.dump();
}

TEST_F(Screens, TypedTextsStayTextsAndTheVoteLandsOnTheAnswerShown) {
  DoorProcess door;
  ASSERT_TRUE(door.start(call()));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_for_text("Hauptmenu"));
  caller.type("N");
  ASSERT_TRUE(caller.wait_for_text("Eingabe der Frage:"));
  caller.type_line("Wer sagt `flashing bright red on blue`?");
  ASSERT_TRUE(caller.wait_for_text("Eingabe der möglichen Antworten"));
  // Three of the four answers carry a special character, and the empty line ends the list.
  for (const char* answer : {"Rot|Gelb", "Blau", "mail@host", "^Grau", ""}) caller.type_line(answer);
  ASSERT_TRUE(caller.wait_for_text("Sollen die User eigene Antworten"));
  caller.type("N");
  ASSERT_TRUE(caller.wait_for_text("Frage speichern"));
  caller.type("J");
  ASSERT_TRUE(caller.wait_for_text("Hauptmenu")) << door.dump();

  caller.type("B");
  ASSERT_TRUE(caller.wait_for_text("[Seite 1]"));
  ASSERT_TRUE(caller.wait_for_text("A. Wer sagt `flashing bright red on blue`?")) << door.dump();
  caller.type("A");
  // The last answer is waited for so that the ones above it, on rows 6 to 8, can be read.
  ASSERT_TRUE(caller.wait_for_text("D. ^Grau")) << door.dump();
  const Screen& menu = caller.screen();
  // Covers the whole line of 46 cells, so a backquote that was swallowed would shift the rest and
  // fail the comparison.
  EXPECT_EQ(menu.text_at(3, 3, 46), "Frage: Wer sagt `flashing bright red on blue`?");
  EXPECT_EQ(menu.text_at(6, 4, 11), "A. Rot|Gelb");
  EXPECT_EQ(menu.text_at(7, 4, 7), "B. Blau");
  EXPECT_EQ(menu.text_at(8, 4, 12), "C. mail@host");
  // Votes with the selection bar instead of a letter: it starts on the first answer, and one step
  // down reaches the second.
  caller.press(Key::down);
  caller.press(Key::enter);  // the bar on "B. Blau"
  ASSERT_TRUE(caller.wait_for_text("Frage wurde von Hans Tester gestellt!")) << door.dump();
  const Screen& results = caller.screen();
  // Compares the full column of 30 cells including the blanks, so remains of an earlier screen
  // behind a short answer would be noticed.
  EXPECT_EQ(results.text_at(7, 3, 30), "Rot|Gelb                      ");
  EXPECT_EQ(results.text_at(8, 3, 30), "Blau                          ");
  EXPECT_EQ(results.text_at(9, 3, 30), "mail@host                     ");
  // Five cells of votes, two blanks and four cells of percentage make the 11 cells compared. Blau
  // is the second answer and therefore on row 8; the loop checks the other three rows.
  EXPECT_EQ(results.text_at(8, 35, 11), "    1  100%");
  for (int row : {7, 9, 10}) EXPECT_EQ(results.text_at(row, 35, 11), "    0    0%") << row;
  caller.press(Key::enter);
  ASSERT_TRUE(caller.wait_for_text("Du hast auf alle Fragen geantwortet!"));
  caller.press(Key::enter);
  ASSERT_TRUE(caller.wait_for_text("Hauptmenu"));
  caller.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0)) << door.dump();
  // The answer is stored as it was typed, and the vote is at index 1, the answer that the bar was
  // on.
  const QuestionRecord saved = question_in(dir_, 0);
  EXPECT_EQ(text_of(saved.answers[0]), "Rot|Gelb");
  EXPECT_EQ(saved.votes[0], 0);
  EXPECT_EQ(saved.votes[1], 1);
}

// A 24-row terminal at the PC: the door's rows stay in their rows and the last row says why
// the status rows are missing.
TEST(LocalView, ATerminalOneRowShortShowsThePictureAndTheNotice) {
  TempDir dir;
  DoorOptions options = local_session(dir);
  // One row fewer than the local view needs, which is what brings up the notice.
  options.console_rows = 24;
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  Terminal& console = *door.console();
  // The local session asks for the caller's name at the console.
  ASSERT_TRUE(console.wait_for_text("Lokaler Login: "));
  console.type_line("Hans Tester");
  ASSERT_TRUE(console.wait_for_text("für zurück zur BBS")) << door.dump();
  // Checks the exact place as well as the text: the notice starts in column 1 of the last row.
  ASSERT_TRUE(console.wait_for_text_at(24, 1, "The local view needs 80 x 25; this terminal is 80 x 24."))
      << door.dump();
  const Screen& screen = console.screen();
  // Rows near the top, middle and bottom of the picture must be in their usual places; had the
  // notice scrolled the screen, they would all be one row higher.
  EXPECT_NE(screen.row_text(1).find("■ PLEBISCO V1.21ß ■"), std::string::npos) << door.dump();
  EXPECT_NE(screen.row_text(3).find("Hauptmenu"), std::string::npos) << door.dump();
  EXPECT_NE(screen.row_text(22).find("■ Eine Stimme pro Frage"), std::string::npos) << door.dump();
  console.press(Key::escape);
  EXPECT_TRUE(door.exits_with(0)) << door.dump();
}

}  // namespace
}  // namespace e2e
