// The operator's mirror and the caller's screen agree: the door runs in this process on the
// fake line, libvterm rebuilds the caller's screen from every byte sent, and the two are
// compared cell by cell over the output window.
#include <fstream>
#include <sstream>
#include <string>

#include "door/popup_menu.h"
#include "door/session.h"
#include "platform/console.h"
#include "platform/link.h"
#include "poll/poll_state.h"
#include "poll/screen_frame.h"
#include "tests/e2e/harness/screen.h"
#include "tests/support/door_fixture.h"

namespace {

constexpr const char* main_items =
    "     ^Beantworten einer Frage     |     ^Anzeigen der Antworten      |"
    "       ^Neue Frage eingeben       |       ^L\x94schen einer Frage       |";

class ConsoleAgreement : public DoorFixture {
 protected:
  void install_background() {
    std::ifstream in(std::string(PLEBISCO_SOURCE_DIR) + "/assets/PLEBISCO.ANS", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ASSERT_FALSE(bytes.str().empty());
    write_file("PLEBISCO.ANS", bytes.str());
  }

  // Every cell of rows 1 to 23: the glyph (a blank and a zero are the same) and the attribute.
  void expect_same_cells(const e2e::Screen& caller, const char* when) {
    int differing = 0;
    std::string first;
    for (int row = 1; row <= platform::output_window_bottom; ++row) {
      const std::string seen = caller.row_cp437(row);
      for (int column = 1; column <= platform::screen_columns; ++column) {
        const platform::Cell& local = platform::console_cell(row, column);
        const char local_char = local.character == 0 ? ' ' : static_cast<char>(local.character);
        const char caller_char = seen[static_cast<std::size_t>(column - 1)];
        const bool blank = local_char == ' ' && caller_char == ' ';
        const bool same_colour = blank ? (local.attribute & 0x70) == (caller.attribute(row, column) & 0x70)
                                       : local.attribute == caller.attribute(row, column);
        if (local_char != caller_char || !same_colour) {
          if (differing++ == 0)
            first = "row " + std::to_string(row) + " column " + std::to_string(column);
        }
      }
    }
    EXPECT_EQ(differing, 0) << when << ": first difference at " << first << "\n" << caller.dump();
  }
};

TEST_F(ConsoleAgreement, BackgroundAndMainMenuLookTheSameOnBothScreens) {
  install_background();
  start_remote();
  set_text(poll_state.banner_top, "\xFE PLEBISCO V1.21\xE1 \xFE");
  set_text(poll_state.banner_bottom, "\xFE unten \xFE");
  e2e::Screen caller(e2e::TerminalType::ansi_bbs);

  draw_screen_frame("Hauptmenu");
  door_session.colours = ColourSettings{0x0F, 0x0C, 0, 0, 0, 0, 0, 0x0F, 0x00, 0x00, 0x0B, 0x09, 0x1B, 0x1E};
  type("B", 100);
  ASSERT_EQ(door_menu(nullptr, main_items, 23, 7, 1, menu_allow_escape | menu_keep), 1);
  caller.feed(sent());
  ASSERT_TRUE(caller.find_in_row(3, "Hauptmenu").has_value()) << caller.dump();
  ASSERT_TRUE(caller.find_in_row(8, "Beantworten einer Frage").has_value()) << caller.dump();
  expect_same_cells(caller, "menu on screen");

  ASSERT_EQ(door_menu(nullptr, main_items, 23, 7, 1, menu_close), 0);
  caller.feed(sent());
  expect_same_cells(caller, "menu closed");
}

}  // namespace
