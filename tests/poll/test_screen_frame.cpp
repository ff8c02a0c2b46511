// The scene style, centring, the status row of the poll screens, and the background each
// screen starts from.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "door/session.h"
#include "door/colour_output.h"
#include "door/terminal_ops.h"
#include "platform/cp437.h"
#include "platform/console.h"
#include "poll/poll_state.h"
#include "poll/screen_frame.h"
#include "tests/support/door_fixture.h"

namespace {

class ScreenFrame : public DoorFixture {};

struct StyleCase {
  const char* input;
  std::string expected;
};

TEST_F(ScreenFrame, SceneStyleTable) {
  poll_state.scene_style = 1;
  const StyleCase cases[] = {
      {"Hauptmenu", CP437("hAUPTMε∩U").c_str()},
      {"Eingabe der Frage:", CP437("e¡∩GABε dεR ƒRAGε:").c_str()},
      {"^Beantworten", CP437("^BεA∩TW0RTε∩").c_str()},  // the A stays: no step removes a letter
      {"`bright red`RETURN", CP437("`bright red`rεTUR∩").c_str()},
      {"[`bright yellow`RETURN`bright red`]", CP437("[`bright yellow`rεTUR∩`bright red`]").c_str()},
      {CP437("Löschen für Grüße").c_str(), CP437("löSCHε∩ ƒüR gRüßε").c_str()},
      {"Olaf 0815", CP437("o£Aƒ o815").c_str()},
      {"a\\Ja", CP437("a\\J").c_str() + std::string("A")},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(std::string(apply_scene_style(c.input)), c.expected) << c.input;
}

TEST_F(ScreenFrame, SceneStyleOffReturnsTheTextItself) {
  const char* text = "Hauptmenu";
  EXPECT_EQ(apply_scene_style(text), text);
}

struct CentreCase {
  std::size_t length;
  int column;
};

TEST_F(ScreenFrame, ShowCentredColumns) {
  start_remote();
  const CentreCase cases[] = {{0, 41}, {9, 36}, {75, 3}, {80, 1}, {81, 1}};
  for (const CentreCase& c : cases) {
    sent();
    show_centred(3, std::string(c.length, 'x').c_str());
    const std::string move = "\x1b[3;" + std::to_string(c.column) + "H";
    EXPECT_EQ(sent().substr(0, move.size()), move)
        << c.length;
  }
}

TEST_F(ScreenFrame, StatusRowIsPaddedAndWaitsForOneKeyOnlyWhenAsked) {
  start_remote();
  show_status("OK", 0);
  EXPECT_EQ(sent(), "\x1b[20;3HOK" + std::string(75, ' '));
  type("ab");
  show_status("Fehler", 1);
  EXPECT_EQ(screen_row(20).substr(2, 6), "Fehler");
  EXPECT_EQ(door_session.input_count, 1);  // the 'b' is still waiting
}

TEST_F(ScreenFrame, PercentSignsInTextsArePrintedAsSuch) {
  start_remote();
  print_styled("100% %s %d");
  EXPECT_EQ(sent(), "100% %s %d");
}

// The background: PLEBISCO.ANS in the door's folder (any letter case), else the one installed
// with the door, else a cleared screen; no screen keeps what the screen before it left.
TEST_F(ScreenFrame, EveryScreenStartsFromItsBackground) {
  ASSERT_EQ(::mkdir("installed", 0700), 0);
  const struct {
    const char* name;
    const char* folder_file;     // name of the door folder's background, or none
    bool installed;              // the installed background exists
    const char* sent_first;      // what the caller gets first
  } cases[] = {
      {"the door's own background", "PLEBISCO.ANS", true, "\x1b[2JOWN"},
      {"found in any letter case", "plebisco.ans", true, "\x1b[2JOWN"},
      {"the installed background", nullptr, true, "\x1b[2JINSTALLED"},
      {"none at all: a cleared screen", nullptr, false, "\x1b[0;37;40m\x0c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote();
    std::remove("PLEBISCO.ANS");
    std::remove("plebisco.ans");
    std::remove("installed/PLEBISCO.ANS");
    if (c.folder_file) write_file(c.folder_file, "\x1b[2JOWN");
    if (c.installed) write_file("installed/PLEBISCO.ANS", "\x1b[2JINSTALLED");
    set_installed_background((dir() + "/installed/PLEBISCO.ANS").c_str());
    // What the screen before left: the main menu's hint and a longer banner.
    door_move_cursor(15, 30);
    door_print("ESC zur BBS");
    door_move_cursor(1, 1);
    door_print("%s", std::string(79, 'X').c_str());
    sent();
    draw_screen_frame("Titel");
    const std::string out = sent();
    EXPECT_EQ(out.substr(0, std::strlen(c.sent_first)), c.sent_first);
    if (c.folder_file || c.installed) continue;  // the file's own clear acts on the caller's side
    EXPECT_EQ(screen_row(15), std::string(80, ' '));
    EXPECT_EQ(screen_row(1).find('X'), std::string::npos);
    EXPECT_EQ(screen_row(3).substr(37, 5), "Titel");
  }
}

}  // namespace
