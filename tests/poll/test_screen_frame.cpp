// The scene style, centring and the status row of the poll screens.
#include <string>

#include "door/session.h"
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

}  // namespace
