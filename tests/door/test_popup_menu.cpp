// The popup lightbar menu: item strings, geometry, keys with their timings, kept menus, the
// redraw of a highlight move, and the save and changed-cells-only restore of the area beneath.
#include <malloc.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/popup_menu.h"
#include "door/screen_renderer.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace std::string_view_literals;
using Cells = std::array<platform::Cell, platform::screen_rows * platform::screen_columns>;

// The widest items have 5 characters, so at left column 10 the box runs from column 10 to 18. Beta
// is one shorter and shows the padding.
constexpr const char* four_items = "^Alpha|^Beta|^Gamma|^Delta|";

// The bytes without their colour sequences (ESC [ ... m).
std::string without_colours(const std::string& bytes) {
  // Only complete sequences ending in m are dropped. Any other sequence is copied from its ESC on,
  // so cursor moves such as ESC [6;11H stay visible to the tests.
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
      if (end < bytes.size() && bytes[end] == 'm') {
        // Moves to the final m; the loop's own step then goes past it.
        i = end;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  return out;
}

class PopupMenu : public DoorFixture {
 protected:
  // A screen worth restoring: text in several colours on every row of the window.
  void fill_screen() {
    // Neighbouring rows differ in letter and background: row 1 is 'b' in 0x17, row 2 'c' in 0x27,
    // row 3 'd' in 0x07. A cell restored from the wrong row therefore shows.
    for (int row = 1; row <= platform::output_window_bottom; ++row) {
      platform::console_set_attribute(static_cast<std::uint8_t>(0x07 + (row % 3) * 0x10));
      platform::console_write_at(row, 1, std::string(80, static_cast<char>('a' + row % 26)),
                                 static_cast<std::uint8_t>(0x07 + (row % 3) * 0x10));
    }
    platform::console_set_attribute(0x07);
    platform::console_move_cursor(1, 1);
  }

  // Returns a copy, so it can serve as a snapshot to compare with after the menu has drawn.
  static Cells cells() { return platform::console().cells; }

  // The text shown in a row from a column on.
  std::string text_at(int row, int column, std::size_t length) const {
    // Screen columns count from 1 and string positions from 0.
    return screen_row(row).substr(static_cast<std::size_t>(column - 1), length);
  }

  static std::int64_t now() { return platform::monotonic_ms(); }
};

// ---- item strings ----

struct ItemCase {
  const char* name;
  std::string items;
  std::vector<std::string> shown;
  std::vector<int> hotkeys;  // position of each item's hotkey in its text, -1 for none
};

TEST_F(PopupMenu, ItemStringsGiveItemsAndHotkeys) {
  const std::string long_item(80, 'L');
  // The mark stands right behind the 76 characters an item keeps, so neither the mark nor the Z
  // may show, and the item has its first character as hotkey.
  const std::string at_76 = std::string(76, 'k') + "^Z";
  std::string twenty_two;
  for (int i = 0; i < 22; ++i) twenty_two += std::string("^") + static_cast<char>('A' + i) + "|";
  std::vector<std::string> twenty_one;
  for (int i = 0; i < 21; ++i) twenty_one.push_back(std::string(1, static_cast<char>('A' + i)));
  // Runs a text through door_literal, so that bars and marks in it are shown and do not split
  // items or set hotkeys. The result is copied into a string that outlives the local field.
  const auto literal = [](const char* text) {
    char field[31] = {};
    std::snprintf(field, sizeof field, "%s", text);
    return std::string(door_literal(field).c_str());
  };
  const ItemCase cases[] = {
      {"literal texts keep their bars and marks",
       "^A. " + literal("x|y^z") + "|^B. " + literal("^`b@|") + "|",
       {"A. x|y^z", "B. ^`b@|"}, {0, 0}},
      {"final bars", "^Yes|^No|", {"Yes", "No"}, {0, 0}},
      {"no final bar", "Yes|No", {"Yes", "No"}, {0, 0}},
      {"hotkey inside the text", "A^bc|x^y", {"Abc", "xy"}, {1, 1}},
      {"two bars give an empty item", "a||b|", {"a", "", "b"}, {0, -1, 0}},
      {"only the first mark counts", "^ab^c|", {"abc"}, {0}},
      {"a mark with nothing after it", "ab^|", {"ab"}, {0}},
      {"an item keeps 76 characters", long_item + "|", {long_item.substr(0, 76)}, {0}},
      {"a mark at position 76 is ignored", at_76 + "|", {std::string(76, 'k')}, {0}},
      {"22 items: the first 21 are taken", twenty_two, twenty_one, std::vector<int>(21, 0)},
      {"main menu", CP437("     ^Beantworten einer Frage     |       ^Löschen einer Frage       |").c_str(),
       {"     Beantworten einer Frage     ", CP437("       Löschen einer Frage       ").c_str()}, {5, 7}},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    platform::console_reset();
    start_remote();
    type("\r");  // chosen at once; kept, so the menu stays to be looked at
    ASSERT_EQ(door_menu(nullptr, c.items.c_str(), 1, 1, 1, menu_keep), 1);
    const int count = static_cast<int>(c.shown.size());
    std::size_t width = 0;
    for (const std::string& s : c.shown) width = std::max(width, s.size());
    // Around the text there are a border and a blank on each side. With "Yes" as the widest item
    // the text fills columns 3 to 5 and the right border stands in column 7. The items start in
    // row 2, so the bottom edge is in row count + 2.
    const int right = 1 + static_cast<int>(width) + 3;
    // Characters from 0x80 up may be negative as char, so the cast comes before the comparison
    // with the CP437 corner codes.
    EXPECT_EQ(static_cast<std::uint8_t>(screen_row(count + 2)[0]), 0xC0) << "bottom-left corner";
    EXPECT_EQ(static_cast<std::uint8_t>(screen_row(count + 2)[static_cast<std::size_t>(right - 1)]), 0xD9);
    for (int k = 0; k < count; ++k) {
      const std::string& text = c.shown[static_cast<std::size_t>(k)];
      const int row = 2 + k;
      EXPECT_EQ(text_at(row, 3, text.size()), text) << "item " << k;
      // Shorter items are filled up to the widest one, plus the blank before the right border.
      EXPECT_EQ(text_at(row, 3 + static_cast<int>(text.size()), width - text.size() + 1),
                std::string(width - text.size() + 1, ' '));
      const bool highlighted = k == 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        // A position of -1 matches no character, so an item without a hotkey must have one colour
        // throughout; the empty item has no cells to check here.
        const bool key = static_cast<int>(i) == c.hotkeys[static_cast<std::size_t>(k)];
        // The menu opens with the bar on the first item, which is grey on black with a bright
        // hotkey. The other items are black on grey, and their hotkey is bright white on grey.
        const std::uint8_t expected = highlighted ? (key ? 0x0F : 0x07) : (key ? 0x7F : 0x70);
        EXPECT_EQ(attribute_at(row, 3 + static_cast<int>(i)), expected) << "item " << k << " at " << i;
      }
    }
    EXPECT_EQ(door_menu(nullptr, nullptr, 0, 0, 1, menu_close), 0);
  }
}

TEST_F(PopupMenu, TitleSitsInTheTopLineAndCanWidenTheMenu) {
  struct TitleCase {
    const char* title;
    const char* items;
    // The inner width is that of the widest item or of the title with its two blanks, whichever is
    // larger: "Hauptmenu" needs 9 + 2 = 11, more than the items' 2. When the title does not fill
    // the line, an odd dash goes to its right, as with "Titel": two on the left, three on the
    // right.
    int width;            // n
    const char* top_line; // with '-' for the horizontal edge, '<' '>' for the corners
  };
  // The strings built here must outlive the table, which keeps pointers into them. The title is
  // cut to 74 characters, because 74 and its two blanks make up the widest inner width of 76.
  const std::string long_title(80, 'T');
  const std::string cut_title_line = "<- " + std::string(74, 'T') + " ->";
  const auto literal_title = door_literal("Wer|`x`");  // shown as it is
  const TitleCase cases[] = {
      {nullptr, "ab|cd", 2, "<---->"},
      {"", "ab|cd", 2, "<---->"},
      {"Hauptmenu", "ab|cd", 11, "<- Hauptmenu ->"},
      {"Menu", "abcdefghij|x", 10, "<--- Menu --->"},
      {"Titel", "abcdefghij|x", 10, "<-- Titel --->"},
      {long_title.c_str(), "x", 76, cut_title_line.c_str()},
      {literal_title.c_str(), "abcdefghij|x", 10, "<- Wer|`x` -->"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.title ? c.title : "(none)");
    door_reset_for_tests();
    platform::console_reset();
    start_remote();
    type("\r");
    ASSERT_EQ(door_menu(c.title, c.items, 1, 3, 1, menu_keep), 1);
    std::string top = text_at(3, 1, static_cast<std::size_t>(c.width + 4));
    // Turns the CP437 edge and corners into plain characters, so that the expected lines in the
    // table can be read.
    for (char& ch : top) {
      if (static_cast<std::uint8_t>(ch) == 0xC4) ch = '-';
      if (static_cast<std::uint8_t>(ch) == 0xDA) ch = '<';
      if (static_cast<std::uint8_t>(ch) == 0xBF) ch = '>';
    }
    EXPECT_EQ(top, c.top_line);
    if (c.title && *c.title) {
      // The first blank of the line belongs to the title and already has the title's colour, while
      // the corner keeps the colour of the border.
      const std::size_t at = top.find(' ');
      EXPECT_EQ(attribute_at(3, 1 + static_cast<int>(at)), 0x74) << "title colour";
      EXPECT_EQ(attribute_at(3, 1), 0x70) << "border colour";
    }
    door_menu(nullptr, nullptr, 0, 0, 1, menu_close);
  }
}

// ---- cannot be shown ----

TEST_F(PopupMenu, MenuThatCannotBeShownDrawsNothing) {
  struct FailCase {
    const char* name;
    bool ansi, avatar;
    const char* items;
    int left, top, level;
  };
  const std::string too_wide = std::string(73, 'w');  // left 4: right 4 + 73 + 3 = 80 fits
  const std::string one_more = std::string(74, 'w');  // right would be 81
  const FailCase cases[] = {
      {"level 0", true, false, four_items, 1, 1, 0},
      {"level 11", true, false, four_items, 1, 1, 11},
      {"no item string", true, false, nullptr, 1, 1, 1},
      {"an empty item string", true, false, "", 1, 1, 1},
      {"a plain-text caller", false, false, four_items, 1, 1, 1},
      {"right column 81", true, false, one_more.c_str(), 4, 1, 1},
      {"left column 0", true, false, four_items, 0, 1, 1},
      {"top row 0", true, false, four_items, 1, 0, 1},
      {"below the output window", true, false, four_items, 1, 19, 1},  // bottom row 24
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    platform::console_reset();
    start_remote(c.ansi, c.avatar);
    // Fills the local screen directly, so nothing goes to the caller and whatever sent() returns
    // afterwards would come from the menu.
    fill_screen();
    const Cells before = cells();
    EXPECT_EQ(door_menu(nullptr, c.items, c.left, c.top, c.level, menu_allow_escape), -1);
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(cells() == before);
  }
  // The widest menu that fits is shown.
  door_reset_for_tests();
  // The level is free and the session new again, so the two calls below differ from the refused
  // ones in size and place alone.
  start_remote();
  type("\x1b");
  EXPECT_EQ(door_menu(nullptr, too_wide.c_str(), 4, 1, 1, menu_allow_escape), 0);
  // A menu ending on the window's last row is shown too (rows 18 to 23).
  type("\x1b");
  EXPECT_EQ(door_menu(nullptr, four_items, 1, 18, 1, menu_allow_escape), 0);
}

// ---- keys ----

struct Key {
  // A view carries its own length, which the NUL codes need: as a C string, "\0P" would end before
  // its first character.
  std::string_view bytes;
  // Zero stands for a key that is already waiting when the menu is called.
  int after_ms;  // after the menu starts
};

struct KeyCase {
  const char* name;
  const char* items;
  int flags;
  std::vector<Key> keys;
  int result;
};

TEST_F(PopupMenu, KeysMoveTheBarAndChoose) {
  const int esc = menu_allow_escape;
  // With menu_left_right, left and right close the menu with -2 and -3 whichever code they arrive
  // as; without it they move the bar up and down.
  const int lr = menu_allow_escape | menu_left_right;
  // Hotkeys are looked up before the keypad meaning of a digit: "8" chooses the fourth item here,
  // while in the other menu it moves the bar up.
  const char* digits = "^2 zwei|^4 vier|^6 sechs|^8 acht|";
  // The timed cases probe how long an escape sequence may take. A [ 100 ms after ESC and a B 400
  // ms after that still move the bar, whereas a [ after 500 ms leaves a lone ESC. In "a late
  // final" the A comes 1000 ms after the [ and counts as Alpha's hotkey, giving 1 where an arrow
  // would have moved to item 4. With two equal hotkeys the search starts at the top: the bar is on
  // item 2, yet "a" gives 1.
  const KeyCase cases[] = {
      {"Enter takes the highlighted item", four_items, esc, {{"\r", 0}}, 1},
      {"line feed as well", four_items, esc, {{"\n", 0}}, 1},
      {"hotkey in lower case", four_items, esc, {{"b", 0}}, 2},
      {"hotkey in upper case", four_items, esc, {{"G", 0}}, 3},
      {"down", four_items, esc, {{"\x1b[B\r", 0}}, 2},
      {"up from the first wraps to the last", four_items, esc, {{"\x1b[A\r", 0}}, 4},
      {"down from the last wraps to the first", four_items, esc, {{"\x1b[B\x1b[B\x1b[B\x1b[B\r", 0}}, 1},
      {"NUL codes", four_items, esc, {{"\0P\0P\0H\r"sv, 0}}, 2},
      {"NUL up", four_items, esc, {{"\0H\r"sv, 0}}, 4},
      {"unknown NUL codes are ignored", four_items, esc, {{"\0c\r"sv, 0}}, 1},
      {"Ctrl-X and Ctrl-E", four_items, esc, {{"\x18\x18\x05\r", 0}}, 2},
      {"Ctrl-D and Ctrl-S act as down and up", four_items, esc, {{"\x04\x04\x13\r", 0}}, 2},
      {"right and left act as down and up", four_items, esc, {{"\x1b[C\x1b[C\x1b[D\r", 0}}, 2},
      {"keypad digits", four_items, esc, {{"2\r", 0}}, 2},
      {"keypad 8 and 4 go up", four_items, esc, {{"84\r", 0}}, 3},
      {"keypad 6 goes down", four_items, esc, {{"6\r", 0}}, 2},
      {"digits that are hotkeys choose", digits, esc, {{"8", 0}}, 4},
      {"digit hotkey 2", digits, esc, {{"2", 0}}, 1},
      {"the first of two equal hotkeys wins", "^Apfel|^Ananas|", esc, {{"\x1b[B", 0}, {"a", 300}}, 1},
      {"ESC with the flag", four_items, esc, {{"\x1b", 0}}, 0},
      {"ESC without the flag does nothing", four_items, 0, {{"\x1b", 0}, {"\r", 1000}}, 1},
      {"ESC [ A moves without the flag", four_items, 0, {{"\x1b[A\r", 0}}, 4},
      {"the key right after a lone ESC is consumed", four_items, 0, {{"\x1b" "b", 0}, {"\r", 1000}}, 1},
      {"unknown final characters are ignored", four_items, esc, {{"\x1b[Z\r", 0}}, 1},
      {"sequence keys in time", four_items, esc, {{"\x1b", 0}, {"[", 100}, {"B", 500}, {"\r", 1500}}, 2},
      {"a late final is a key of its own", four_items, 0, {{"\x1b[", 0}, {"A", 1000}}, 1},
      {"a late [ makes the ESC a lone one", four_items, esc, {{"\x1b", 0}, {"[A", 500}}, 0},
      {"a late [ without the flag", four_items, 0, {{"\x1b", 0}, {"[A", 500}}, 1},
      {"left gives -2", four_items, lr, {{"\x1b[D", 0}}, -2},
      {"right gives -3", four_items, lr, {{"\x1b[C", 0}}, -3},
      {"NUL left", four_items, lr, {{"\0K"sv, 0}}, -2},
      {"NUL right", four_items, lr, {{"\0M"sv, 0}}, -3},
      {"Ctrl-S is left", four_items, lr, {{"\x13", 0}}, -2},
      {"Ctrl-D is right", four_items, lr, {{"\x04", 0}}, -3},
      {"keypad 4 is left", four_items, lr, {{"4", 0}}, -2},
      {"keypad 6 is right", four_items, lr, {{"6", 0}}, -3},
      {"up and down still move", four_items, lr, {{"\x1b[B\x1b[B\r", 0}}, 3},
      {"other keys are ignored", four_items, esc, {{"xyz!\x01\r", 0}}, 1},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote();
    // Read after the session has started, so that the delays count from just before the menu call
    // and not from the time the start may have taken.
    const std::int64_t start = now();
    for (const Key& key : c.keys) type(key.bytes, key.after_ms == 0 ? -1 : start + key.after_ms);
    EXPECT_EQ(door_menu(nullptr, c.items, 10, 5, 1, c.flags), c.result);
  }
}

TEST_F(PopupMenu, LocalUsersMoveTheBarWithTheKeypad) {
  start_local();
  // Up and down arrows are the operator's minute keys; the keypad digits move the bar.
  const std::int16_t minutes = door_session.time_left;
  // The down arrow takes a minute off and leaves the bar alone. The digits then move it from 1 to
  // 2, 3, 2 and 3, where Enter chooses.
  for (const std::uint16_t key : {platform::key::down, std::uint16_t{'2'}, std::uint16_t{'2'},
                                  std::uint16_t{'8'}, std::uint16_t{'2'}, platform::key::enter})
    platform::fake_keyboard_push(key);
  EXPECT_EQ(door_menu(nullptr, four_items, 10, 5, 1, menu_allow_escape), 3);
  EXPECT_EQ(door_session.time_left, minutes - 1);
  // Left and right arrows reach the menu as NUL and their scan codes.
  platform::fake_keyboard_push(platform::key::right);
  EXPECT_EQ(door_menu(nullptr, four_items, 10, 5, 1, menu_left_right), -3);
}

TEST_F(PopupMenu, KeysTypedAheadAreLeftForLater) {
  start_remote();
  // The menu takes "b" as Beta's hotkey and must stop reading there, so that the next prompt gets
  // the rest.
  type("bXY");
  EXPECT_EQ(door_menu(nullptr, four_items, 10, 5, 1, menu_allow_escape), 2);
  std::string rest;
  while (!input_queue_empty()) rest.push_back(static_cast<char>(door_read_key(false)));
  EXPECT_EQ(rest, "XY");
}

// ---- drawing ----

TEST_F(PopupMenu, HotkeyWhileDrawingClosesBeforeTheMenuIsComplete) {
  start_remote();
  fill_screen();
  const Cells before = cells();
  // The key is waiting before the menu is called, so it is found while drawing is still under way.
  type("g");
  EXPECT_EQ(door_menu(nullptr, four_items, 10, 5, 1, menu_allow_escape), 3);
  const std::string out = sent();
  // Alpha's row would be the first item drawn. The search leaves out its hotkey letter, which is
  // sent in a colour of its own.
  EXPECT_EQ(without_colours(out).find("lpha"), std::string::npos) << "no item row was drawn";
  // Whatever part of the frame was drawn by then must be taken away again.
  EXPECT_TRUE(cells() == before);
}

TEST_F(PopupMenu, HighlightMoveRedrawsTwoRowsOnly) {
  struct MoveCase {
    const char* name;
    std::string_view keys;
    int result;
    // Going back into a kept menu sends one cursor move to the current item, hence the first ESC
    // [6;11H; the redraw of the old row begins with the second. Each row is sent with its blanks
    // and followed by a move back to its start. In the burst the bar goes straight from row 6 to
    // row 9, and rows 7 and 8 are not sent.
    const char* rows;  // what is sent, colours left out
  };
  const MoveCase cases[] = {
      {"one step", "\x1b[B", 2,
       "\x1b[6;11H\x1b[6;11H Alpha \x1b[6;11H\x1b[7;11H Beta  \x1b[7;11H"},
      {"a burst of three steps", "\x1b[B\x1b[B\x1b[B", 4,
       "\x1b[6;11H\x1b[6;11H Alpha \x1b[6;11H\x1b[9;11H Delta \x1b[9;11H"},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote();
    type("\r");
    ASSERT_EQ(door_menu(nullptr, four_items, 10, 5, 1, menu_keep), 1);  // drawn and kept
    // Taking the bytes empties the record, so the drawing of the menu does not count in the
    // comparison below.
    sent();
    // The arrows arrive together once the menu is waiting, so a burst can be handled before
    // anything is redrawn. Enter follows much later, when the redraw is done.
    type(c.keys, now() + 200);
    type("\r", now() + 2000);
    ASSERT_EQ(door_menu(nullptr, nullptr, 0, 0, 1, 0), c.result);
    EXPECT_EQ(without_colours(sent()), c.rows);
    // The text starts in column 12, after the border in 10 and the blank in 11. Item 1 is in row
    // 6, so the new bar is in row 6 + result - 1.
    EXPECT_EQ(attribute_at(6, 12), 0x7F) << "Alpha's hotkey back to normal";
    EXPECT_EQ(attribute_at(6 + c.result - 1, 12), 0x0F) << "the new bar's hotkey";
    door_menu(nullptr, nullptr, 0, 0, 1, menu_close);
  }
}

TEST_F(PopupMenu, CallerSeesWhatTheLocalScreenShows) {
  // The whole stream sent to the caller, rendered, gives the local screen at every step.
  for (const bool avatar : {false, true}) {
    SCOPED_TRACE(avatar ? "AVATAR" : "ANSI");
    door_reset_for_tests();
    platform::console_reset();
    start_remote(!avatar, avatar);
    // Collects everything since the start, because the caller's screen is the result of the whole
    // stream and not of its last part.
    std::string stream;
    // The stream through the renderer on a fresh screen; the door's own state is put back.
    const auto caller_screen = [&stream]() {
      // The renderer draws on the same console that holds the door's local screen. The console and
      // the current colour are therefore saved, the stream is played on an empty screen, the cells
      // are copied, and both are put back before the test goes on.
      const platform::ConsoleState saved = platform::console();
      const std::int16_t attribute = door_session.current_attribute;
      platform::console_reset();
      screen_renderer_reset();
      screen_renderer_feed(stream);
      const Cells shown = platform::console().cells;
      platform::console() = saved;
      door_session.current_attribute = attribute;
      return shown;
    };
    // A screen both sides know: drawn through the door.
    for (int row = 1; row <= 12; ++row) {
      // Drawn with the door's own output calls, so that the caller receives these rows too.
      // Writing to the console directly would leave them out of the stream, and the comparison
      // after the restore would fail.
      door_move_cursor(row, 1);
      door_set_colour(0x07 + (row % 4) * 0x10);
      // 79 characters stop short of the last column, so the cursor is not carried into the next
      // row.
      door_print_text(std::string(79, static_cast<char>('a' + row)).c_str());
    }
    stream += sent();
    const Cells original = cells();
    type("\x1b[B\r");
    ASSERT_EQ(door_menu("Titel", four_items, 20, 3, 1, menu_keep | menu_allow_escape), 2);
    stream += sent();
    EXPECT_TRUE(caller_screen() == cells()) << "with the menu";
    // The flags passed with this call are 0, yet ESC closes the menu: a kept menu goes on with the
    // flags it was opened with.
    type("\x1b");
    ASSERT_EQ(door_menu(nullptr, nullptr, 0, 0, 1, 0), 0);
    stream += sent();
    EXPECT_TRUE(cells() == original) << "local screen restored exactly";
    EXPECT_TRUE(caller_screen() == original) << "caller's screen restored";
  }
}

// ---- kept menus ----

TEST_F(PopupMenu, KeptMenuStaysAndContinuesAtItsItem) {
  start_remote();
  fill_screen();
  const Cells before = cells();
  const int flags = menu_keep | menu_allow_escape;
  // Two steps down and Enter choose Gamma, item 3, which is where the next call has to continue.
  type("\x1b[B\x1b[B\r");
  EXPECT_EQ(door_menu(nullptr, four_items, 10, 5, 1, flags), 3);
  EXPECT_EQ(text_at(8, 12, 5), "Gamma") << "still on screen";
  sent();
  // The next call ignores title, items and place and goes on at Gamma.
  type("\r");
  // Enter gives 3 once more and the menu stays, although this call passes no menu_keep: that flag
  // too is remembered from the opening.
  EXPECT_EQ(door_menu("ignored", "^Other|", 50, 1, 1, 0), 3);
  EXPECT_EQ(without_colours(sent()), "\x1b[8;11H") << "cursor to the kept item, nothing redrawn";
  // Another level opens and closes over it without disturbing it.
  const Cells with_menu = cells();
  // The delay lets the second menu be drawn completely before ESC closes it, so that its restore
  // has all of its cells to put back.
  type("\x1b", now() + 500);
  EXPECT_EQ(door_menu(nullptr, "^One|^Two|", 30, 6, 2, menu_allow_escape), 0);
  EXPECT_TRUE(cells() == with_menu);
  // menu_close removes it.
  EXPECT_EQ(door_menu(nullptr, nullptr, 0, 0, 1, menu_close), 0);
  EXPECT_TRUE(cells() == before);
  // The level is free again: a new menu is drawn there.
  type("\x1b", now() + 500);
  EXPECT_EQ(door_menu(nullptr, "^One|^Two|", 30, 6, 1, menu_allow_escape), 0);
  EXPECT_NE(without_colours(sent()).find(" One "), std::string::npos);
}

TEST_F(PopupMenu, EscapeOrArrowsRemoveAKeptMenu) {
  struct RemoveCase {
    const char* name;
    std::string_view keys;
    int result;
  };
  // Enter leaves a kept menu on screen, but these keys take it away with the same results as for
  // an ordinary menu.
  const RemoveCase cases[] = {{"ESC", "\x1b", 0}, {"left", "\x1b[D", -2}, {"right", "\x1b[C", -3}};
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote();
    fill_screen();
    const Cells before = cells();
    const int flags = menu_keep | menu_allow_escape | menu_left_right;
    type("\r");
    ASSERT_EQ(door_menu(nullptr, four_items, 10, 5, 1, flags), 1);
    type(c.keys);
    // Passes no flags; leaving by ESC, left or right is still allowed because the opening call
    // allowed it.
    EXPECT_EQ(door_menu(nullptr, nullptr, 0, 0, 1, 0), c.result);
    EXPECT_TRUE(cells() == before);
  }
}

// ---- restoring ----

struct RestoreCase {
  const char* name;
  bool avatar;
  std::vector<int> changed;  // columns (1-20 of row 5) that the block changes to 'X'
  // All bytes sent, including the last move, which puts the cursor back to row 1, column 1.
  // Resending a gap saves bytes up to a point: AVATAR moves the cursor in four bytes, so four
  // cells are sent again and five are skipped. In ANSI the move to column 10 takes seven bytes,
  // fewer than the eight cells it skips.
  std::string_view expected;
};

TEST_F(PopupMenu, RestoreSendsOnlyChangedCellsAndShortGaps) {
  const RestoreCase cases[] = {
      {"nothing changed: only the cursor goes back", false, {}, "\x1b[1;1H"},
      {"ANSI: a gap of 7 is sent again", false, {1, 9}, "\x1b[5;1HXaaaaaaaX\x1b[1;1H"},
      {"ANSI: a gap of 8 is a cursor move", false, {1, 10}, "\x1b[5;1HX\x1b[5;10HX\x1b[1;1H"},
      {"ANSI: neighbours go in one run", false, {3, 4, 5}, "\x1b[5;3HXXX\x1b[1;1H"},
      {"AVATAR: a gap of 4 is sent again", true, {1, 6}, "\x16\x08\x05\x01XaaaaX\x16\x08\x01\x01"},
      {"AVATAR: a gap of 5 is a cursor move", true, {1, 7},
       "\x16\x08\x05\x01X\x16\x08\x05\x07X\x16\x08\x01\x01"},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    platform::console_reset();
    start_remote(!c.avatar, c.avatar);
    platform::console_write_at(5, 1, std::string(20, 'a'), 0x07);
    // Matches the colour of the text written above, so the expected bytes need no colour sequence.
    door_session.current_attribute = 0x07;
    ScreenBlock block;
    ASSERT_TRUE(door_save_block(1, 5, 20, 5, block));
    // The block covers a single row from column 1, so column 1 is at index 0.
    for (const int column : c.changed) block[static_cast<std::size_t>(column - 1)].character = 'X';
    ASSERT_TRUE(door_restore_block(1, 5, 20, 5, block));
    EXPECT_EQ(sent(), c.expected);
    std::string shown;
    for (const platform::Cell& cell : block) shown.push_back(static_cast<char>(cell.character));
    EXPECT_EQ(text_at(5, 1, 20), shown) << "the local screen takes the block";
  }
}

TEST_F(PopupMenu, RestoreComparesBlanksByBackgroundAndSendsColours) {
  start_remote();
  // Row 5: blank in blue, 'a' in grey; row 6: grey text.
  platform::console_write_at(5, 1, "  aaaaaaaa", 0x17);
  // Written over the line above, this leaves blue under the two leading blanks alone; columns 3 to
  // 10 become grey on black.
  platform::console_write_at(5, 3, "aaaaaaaa", 0x07);
  platform::console_write_at(6, 1, "bbbbbbbbbb", 0x07);
  door_session.current_attribute = 0x07;
  ScreenBlock block;
  ASSERT_TRUE(door_save_block(1, 5, 10, 6, block));
  // Character 0 counts as a blank, and the foreground of a blank cannot be seen. 0x17 and 0x1E
  // share the blue background, so nothing is sent for column 1 and the output begins at column 2.
  block[0] = platform::Cell{0, 0x1E};      // blank, same background: unchanged
  block[1] = platform::Cell{' ', 0x27};    // blank, other background: changed
  block[3].attribute = 0x1F;               // same character, other colour: changed
  block[4].character = 'X';                // changed
  // Cells are stored row by row, ten to a row here, so index 19 is row 6, column 10.
  block[10 + 9].character = 'Y';           // row 6: its first change moves the cursor
  ASSERT_TRUE(door_restore_block(1, 5, 10, 6, block));
  // Each colour sequence holds only what differs from the colour before. From 0x07 to 0x27 the
  // background is enough, and 0x1F adds bright and blue. Going back to 0x07 needs a reset to end
  // bright, and because the reset also clears both colours, they are sent again. Row 6 has the
  // colour already in force, so its Y follows the move directly.
  EXPECT_EQ(sent(),
            "\x1b[5;2H"
            "\x1b[42m "            // blank on green: the background differs
            "\x1b[40ma"            // the unchanged cell between, sent again in its colour
            "\x1b[1;44ma"          // same character, other colour
            "\x1b[0;37;40mX"       // other character
            "\x1b[6;10HY"
            "\x1b[1;1H");
  // The local cell takes the new foreground even though the caller was sent nothing for it.
  EXPECT_EQ(platform::console_cell(5, 1).attribute, 0x1E) << "the local screen takes the block";
}

// A restore of the whole output window with a colour change before every cell: far more
// bytes than go out in one piece, still every byte in its order and the cells locally.
TEST_F(PopupMenu, ALargeRestoreSendsEveryCellInOrder) {
  start_remote();
  door_session.current_attribute = 0x07;
  // Each of the 80 by 23 cells costs a five-byte colour sequence and its character, together 11040
  // bytes before the cursor moves.
  const int bottom = platform::output_window_bottom;
  ScreenBlock block;
  ASSERT_TRUE(door_save_block(1, 1, platform::screen_columns, bottom, block));
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = platform::Cell{'X', static_cast<std::uint8_t>(i % 2 == 0 ? 0x01 : 0x07)};
  ASSERT_TRUE(door_restore_block(1, 1, platform::screen_columns, bottom, block));
  std::string expected;
  // A row has 80 cells, an even number, so every row starts at an even index: odd columns are blue
  // (0x01, sent as 34) and even ones grey (0x07, sent as 37).
  for (int row = 1; row <= bottom; ++row) {
    expected += "\x1b[" + std::to_string(row) + ";1H";
    for (int column = 1; column <= platform::screen_columns; ++column)
      expected += column % 2 == 1 ? "\x1b[34mX" : "\x1b[37mX";
  }
  expected += "\x1b[1;1H";
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(text_at(bottom, 1, platform::screen_columns), std::string(platform::screen_columns, 'X'));
  EXPECT_EQ(platform::console_cell(bottom, 1).attribute, 0x01);
}

TEST_F(PopupMenu, SaveAndRestoreRefuseBadRectangles) {
  start_remote();
  ScreenBlock block;
  // Refused in turn for a left column of 0, a right column of 81, a bottom row below the output
  // window, and a right column left of the left one.
  EXPECT_FALSE(door_save_block(0, 1, 5, 1, block));
  EXPECT_FALSE(door_save_block(1, 1, 81, 1, block));
  EXPECT_FALSE(door_save_block(1, 20, 5, 24, block));
  EXPECT_FALSE(door_save_block(5, 1, 4, 1, block));
  ASSERT_TRUE(door_save_block(1, 1, 5, 2, block));
  // The size is 5 columns times 2 rows. A restore compares it with its own rectangle, so the three
  // rows tried next do not fit the block.
  EXPECT_EQ(block.size(), 10u);
  EXPECT_FALSE(door_restore_block(1, 1, 5, 3, block)) << "block of another size";
  EXPECT_FALSE(door_restore_block(1, 23, 5, 24, block));
  EXPECT_FALSE(door_restore_block(2, 1, 1, 2, block));
  EXPECT_EQ(sent(), "");
  // The caller now has neither ANSI nor AVATAR, so even the rectangle accepted above is refused
  // for both saving and restoring.
  door_session.ansi = false;
  EXPECT_FALSE(door_save_block(1, 1, 5, 2, block));
  EXPECT_FALSE(door_restore_block(1, 1, 5, 2, block));
}

TEST_F(PopupMenu, LocalSessionRestoresWithoutSending) {
  start_local();
  platform::console_write_at(5, 1, "abcdef", 0x07);
  ScreenBlock block;
  ASSERT_TRUE(door_save_block(1, 5, 6, 5, block));
  // Index 2 is the third column, where 'c' becomes 'Z'. A local session has no caller to send to,
  // so the screen alone shows the change.
  block[2].character = 'Z';
  ASSERT_TRUE(door_restore_block(1, 5, 6, 5, block));
  EXPECT_EQ(text_at(5, 1, 6), "abZdef");
  EXPECT_EQ(sent(), "");
}

// ---- memory ----

TEST_F(PopupMenu, OpeningTheMainMenuAgainUsesNoMoreMemory) {
  start_local();
  const char* items = "     ^Beantworten einer Frage     |     ^Anzeigen der Antworten      |";
  constexpr int openings = 1000;
  // Every key is scripted before the measurement, so the fake keyboard's own queue only shrinks.
  for (int i = 0; i < openings + 2; ++i) {
    // Each opening gets one step down, so that a highlight move is part of what is measured, and
    // 40 ms later the ESC that closes the menu. The two extra rounds serve the openings before the
    // measurement.
    platform::fake_keyboard_push('2', 100 * i + 10);
    platform::fake_keyboard_push(platform::key::escape, 100 * i + 50);
  }
  const auto open_once = [items]() { return door_menu(nullptr, items, 23, 7, 1, menu_allow_escape); };
  // Two openings run unmeasured, so that storage set up on first use and kept from then on does
  // not count as growth.
  ASSERT_EQ(open_once(), 0);
  ASSERT_EQ(open_once(), 0);
  // uordblks is the number of bytes malloc has handed out and not got back, so memory that each
  // opening failed to release would add up over the 1000 rounds.
  const std::size_t in_use = mallinfo2().uordblks;
  for (int i = 0; i < openings; ++i) ASSERT_EQ(open_once(), 0);
  // Less is allowed as well as equal, because the scripted keys are used up during the loop and
  // their queue may give memory back.
  EXPECT_LE(mallinfo2().uordblks, in_use);
}

}  // namespace
