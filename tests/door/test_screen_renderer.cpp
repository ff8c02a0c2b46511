// The local renderer of screen files: bytes in, cells out, for the ANSI and AVATAR sequences,
// and every case again with the bytes split at every point (a serial line splits anywhere).
#include <string>
#include <string_view>
#include <vector>

#include "door/screen_renderer.h"
#include "door/session.h"
#include "platform/console.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace std::string_view_literals;

// The value -1 is a real expectation for current_attribute (the colour on the caller's terminal is
// unknown), so the mark for "do not look" has to be a different number.
constexpr int unchecked = -2;  // for attributes and cursor positions a case does not look at

// Rows and columns count from 1. Trailing spaces in the text are part of the check: "QQQQQ " also
// proves that no sixth Q was drawn.
struct CellCheck {
  int row;
  int column;
  std::string_view text;  // the characters from (row, column) on
  int attribute;          // of each of them, or unchecked
};

// The members with defaults stand last, so a case lists only as many values as it needs. The
// tables fill them by position: after the cells come cursor row, cursor column, current attribute,
// start attribute and the control code mode.
struct RenderCase {
  const char* name;
  // A literal holding a zero byte needs the sv suffix. Without it the view is built from a plain
  // pointer and stops at the first zero, so "A\0B" would shrink to "A".
  std::string_view bytes;
  std::vector<CellCheck> cells;
  // The row alone decides whether check() looks at the cursor, so a case gives both row and column
  // or neither.
  int cursor_row = unchecked;
  int cursor_column = unchecked;
  // Here -1 is compared like any other value; only unchecked skips the comparison.
  int current_attribute = unchecked;  // door_session.current_attribute afterwards
  std::uint8_t start_attribute = 0x07;
  bool plain_control_codes = true;
};

// Everything the renderer leaves behind.
struct Outcome {
  // The whole screen is kept, so a stray character in a place that no CellCheck names still shows
  // up as a difference between two runs.
  std::array<platform::Cell, platform::screen_rows * platform::screen_columns> cells;
  int row, column;
  std::uint8_t attribute;
  std::int16_t current_attribute;
  // Equal screens are not enough: a renderer still waiting for the rest of a sequence would treat
  // the next bytes differently.
  bool idle;
  bool operator==(const Outcome& o) const {
    return cells == o.cells && row == o.row && column == o.column && attribute == o.attribute &&
           current_attribute == o.current_attribute && idle == o.idle;
  }
};

// Both helpers work alike: begin() puts console, session and renderer into a known state, the
// bytes are fed, and the console is read back. check() compares with the cells of the table.
// check_splits() compares the renderer only with itself, so it relies on check() to show that the
// unsplit result is right. The state lives outside the fixture object, hence a new begin() before
// each run.
class ScreenRenderer : public DoorFixture {
 protected:
  void begin(const RenderCase& c) {
    platform::console_reset();
    // Set after the console reset, so that the reset cannot undo the start colour.
    platform::console_set_attribute(c.start_attribute);
    // Console and session start with the same colour, and may part during a case. "\x1b[mX"
    // started in 0x1E leaves the cell at 0x1E while the session's value becomes -1.
    door_session.current_attribute = c.start_attribute;
    door_session.plain_control_codes = c.plain_control_codes;
    // The renderer keeps a half-read sequence from feed to feed. One left over from an earlier run
    // would swallow the first bytes of this one.
    screen_renderer_reset();
  }

  // The cells are copied into the result, so an outcome stays valid when the next run resets the
  // console.
  Outcome outcome() const {
    const platform::ConsoleState& console = platform::console();
    return Outcome{console.cells, console.row, console.column, console.attribute,
                   door_session.current_attribute, screen_renderer_idle()};
  }

  // The cuts are the ends of all pieces but the last, ascending and inside the bytes. For 5 bytes,
  // {2} feeds bytes 0 to 1 and then 2 to 4, and an empty list feeds everything at once. The vector
  // is taken by value because the final end is appended to it.
  Outcome render_in_pieces(const RenderCase& c, std::vector<std::size_t> cuts) {
    begin(c);
    std::size_t from = 0;
    cuts.push_back(c.bytes.size());
    for (const std::size_t cut : cuts) {
      // The length is unsigned, so a cut smaller than the one before it would wrap around and feed
      // the whole rest.
      screen_renderer_feed(c.bytes.substr(from, cut - from));
      from = cut;
    }
    return outcome();
  }

  // Expectations do not stop the case: all wrong cells of one picture are reported together, under
  // the name of the case.
  void check(const RenderCase& c) {
    SCOPED_TRACE(c.name);
    begin(c);
    screen_renderer_feed(c.bytes);
    for (const CellCheck& cell : c.cells) {
      for (std::size_t i = 0; i < cell.text.size(); ++i) {
        const int column = cell.column + static_cast<int>(i);
        // The cast keeps bytes from 0x80 up positive; as a signed char they would not match the
        // character code of the cell.
        EXPECT_EQ(platform::console_cell(cell.row, column).character,
                  static_cast<std::uint8_t>(cell.text[i]))
            << "cell " << cell.row << "," << column;
        // The attribute is compared for each character of the text, not just the first, so a
        // colour change in the middle of a run is noticed.
        if (cell.attribute != unchecked) {
          EXPECT_EQ(platform::console_cell(cell.row, column).attribute, cell.attribute)
              << "attribute of " << cell.row << "," << column;
        }
      }
    }
    if (c.cursor_row != unchecked) {
      EXPECT_EQ(platform::console().row, c.cursor_row);
      EXPECT_EQ(platform::console().column, c.cursor_column);
    }
    if (c.current_attribute != unchecked) {
      EXPECT_EQ(door_session.current_attribute, c.current_attribute);
    }
    // Each case has to end between sequences, also those that end at Ctrl-Z. A case that
    // deliberately stops halfway needs its own test, as ResetForgetsAHalfSequence has.
    EXPECT_TRUE(screen_renderer_idle());
  }

  // Split at every point, and byte by byte: the same screen as in one piece.
  void check_splits(const RenderCase& c) {
    SCOPED_TRACE(c.name);
    // With no cuts the bytes go in as one feed, which is the reference for the runs below.
    const Outcome whole = render_in_pieces(c, {});
    // Cuts at 0 and at the full length are left out, since they would only add an empty piece.
    // Three bytes give the cuts 1 and 2.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut)
      EXPECT_TRUE(render_in_pieces(c, {cut}) == whole) << "split after byte " << cut;
    // One call with all the cuts: for "ABC" the list {1, 2} feeds A, B and C separately. This
    // finds state that survives one interruption but not several in a row.
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) every.push_back(cut);
    EXPECT_TRUE(render_in_pieces(c, every) == whole) << "byte by byte";
  }
};

// An attribute holds blink in bit 7, background in bits 4 to 6, bright in bit 3 and foreground in
// bits 0 to 2. ANSI counts red as 1 and blue as 4, the PC the other way round, so 44;37 gives
// 0x17. In the same way 5;1;46;30 gives 0x80 + 0x30 + 0x08 + 0 = 0xB8. Swapping 0x1E exchanges 1
// and 6 but leaves bright in place: 0x69.
const std::vector<RenderCase>& ansi_cases() {
  // Some literals are written in two parts because a hex escape takes all hex digits that follow:
  // "\x1bAB" would be one oversized number, while "\x1b" "AB" is ESC, A, B.
  static const std::vector<RenderCase> cases = {
      {"plain text", "AB", {{1, 1, "AB", 0x07}}, 1, 3},
      {"bright and colour", "\x1b[1;33mHi", {{1, 1, "Hi", 0x0E}}, 1, 3, 0x0E},
      {"background in ANSI order", "\x1b[44;37mX", {{1, 1, "X", 0x17}}, unchecked, unchecked, 0x17},
      {"foregrounds mapped to PC order",
       "\x1b[31mR\x1b[32mG\x1b[33mY\x1b[34mB\x1b[35mM\x1b[36mC\x1b[30mK\x1b[37mW",
       {{1, 1, "R", 0x04}, {1, 2, "G", 0x02}, {1, 3, "Y", 0x06}, {1, 4, "B", 0x01},
        {1, 5, "M", 0x05}, {1, 6, "C", 0x03}, {1, 7, "K", 0x00}, {1, 8, "W", 0x07}}},
      {"blink, bright, background, foreground", "\x1b[5;1;46;30mZ", {{1, 1, "Z", 0xB8}}},
      {"m without parameters keeps the colour", "\x1b[mX", {{1, 1, "X", 0x1E}}, unchecked,
       unchecked, -1, 0x1E},
      {"an empty parameter leaves the terminal's colour unknown", "\x1b[;1mX",
       {{1, 1, "X", 0x1F}}, unchecked, unchecked, -1, 0x17},
      {"0 resets to grey on black", "\x1b[0mX", {{1, 1, "X", 0x07}}, unchecked, unchecked, 0x07, 0x1E},
      {"7 swaps foreground and background", "\x1b[7mX", {{1, 1, "X", 0x69}}, unchecked, unchecked,
       0x69, 0x1E},
      {"8 hides the foreground", "\x1b[8mX", {{1, 1, "X", 0x11}}, unchecked, unchecked, unchecked, 0x17},
      {"4 is a blue foreground", "\x1b[4mX", {{1, 1, "X", 0x01}}},
      {"2 switches bright off", "\x1b[1m\x1b[2mX", {{1, 1, "X", 0x07}}},
      {"unknown rendition numbers change nothing", "\x1b[3;22;90mX", {{1, 1, "X", 0x07}}},
      {"row and column", "\x1b[5;10HX", {{5, 10, "X", unchecked}}, 5, 11},
      {"row only", "\x1b[5HX", {{5, 1, "X", unchecked}}, 5, 2},
      {"absent row", "\x1b[;7fX", {{1, 7, "X", unchecked}}, 1, 8},
      {"home", "\x1b[3;3H\x1b[HX", {{1, 1, "X", unchecked}}, 1, 2},
      {"relative moves", "\x1b[10;10f\x1b[2A\x1b[3C\x1b[B\x1b[DX", {{9, 12, "X", unchecked}}},
      {"a count of 0 moves by one", "\x1b[5;5H\x1b[0CX", {{5, 6, "X", unchecked}}},
      {"positions stay on the screen", "\x1b[99;99H", {}, 25, 80},
      {"moves stay on the screen", "\x1b[2;2H\x1b[9A\x1b[9D", {}, 1, 1},
      {"long moves stay on the screen", "\x1b[999B\x1b[999C", {}, 25, 80},
      {"2J clears in the current colour and homes", "ABC\x1b[44m\x1b[2J",
       {{1, 1, "   ", 0x17}, {23, 78, "   ", 0x17}}, 1, 1},
      {"J without 2 is ignored", "ABC\x1b[1;1H\x1b[J", {{1, 1, "ABC", unchecked}}},
      {"K clears to the end of the line", "ABCDEF\x1b[1;3H\x1b[K", {{1, 1, "AB    ", unchecked}}},
      {"0K as well", "ABCDEF\x1b[1;3H\x1b[0K", {{1, 1, "AB    ", unchecked}}},
      {"1K is ignored", "ABCDEF\x1b[1;3H\x1b[1K", {{1, 1, "ABCDEF", unchecked}}},
      {"save and restore", "\x1b[3;4H\x1b[s\x1b[10;10H\x1b[uX", {{3, 4, "X", unchecked}}},
      {"?9h homes", "\x1b[10;10H\x1b[?9hX", {{1, 1, "X", unchecked}}},
      {"other h modes are ignored", "\x1b[10;10H\x1b[?7h\x1b[?9;1h\x1b[?9lX", {{10, 10, "X", unchecked}}},
      {"unknown finals are ignored", "\x1b[5zX", {{1, 1, "X", unchecked}}, 1, 2},
      {"a fourth parameter character abandons the sequence", "\x1b[1234mX", {{1, 1, "X", 0x07}}, 1, 2},
      {"an eleventh parameter abandons the sequence", "\x1b[1;1;1;1;1;1;1;1;1;1;1mX",
       {{1, 1, "X", 0x07}}, 1, 2},
      {"ten parameters are taken", "\x1b[0;0;0;0;0;0;0;0;0;1mX", {{1, 1, "X", 0x0F}}},
      {"ESC without [ shows both", "\x1b" "AB", {{1, 1, "\x1b" "AB", unchecked}}, 1, 4},
      {"ESC before a sequence", "\x1b\x1b[1mX", {{1, 1, "\x1bX", unchecked}, {1, 2, "X", 0x0F}}},
      {"ESC restarts an unfinished sequence", "\x1b[12\x1b[1mX", {{1, 1, "X", 0x0F}}, 1, 2},
      {"carriage return", "AB\rC", {{1, 1, "CB", unchecked}}, 1, 2},
      {"line feed", "A\r\nB", {{1, 1, "A", unchecked}, {2, 1, "B", unchecked}}, 2, 2},
      {"backspace", "AB\bC", {{1, 1, "AC", unchecked}}},
      {"tab to the next multiple of eight", "A\tB", {{1, 9, "B", unchecked}}, 1, 10},
      {"the bell is not shown", "A\aB", {{1, 1, "AB", unchecked}}},
      {"wrap after column 80", "\x1b[1;80HXY", {{1, 80, "X", unchecked}, {2, 1, "Y", unchecked}}, 2, 2},
      {"plain control codes are glyphs", "\x01\x06\x0b", {{1, 1, "\x01\x06\x0b", unchecked}}, 1, 4},
      {"without plain control codes they are not shown", "\x01\x06\x0bX", {{1, 1, "X", unchecked}},
       1, 2, unchecked, 0x07, false},
      // Every well-formed control sequence is read as one; unknown ones leave nothing behind.
      {"a private = sequence is ignored whole", "\x1b[=7hX", {{1, 1, "X ", unchecked}}, 1, 2},
      {"a private ? mode is ignored whole", "\x1b[?25l\x1b[?1049hX", {{1, 1, "X ", unchecked}}, 1, 2},
      {"a private > query is ignored whole", "\x1b[>0cX", {{1, 1, "X ", unchecked}}, 1, 2},
      {"a sequence with an intermediate byte is ignored", "\x1b[1 qX\x1b[2 @Y",
       {{1, 1, "XY ", unchecked}}, 1, 3},
      {"sub-parameters are no colours", "\x1b[38:5:196mX", {{1, 1, "X", 0x07}}, 1, 2, 0x07},
      {"every final byte ends a sequence", "\x1b[5~\x1b[2`\x1b[1@X", {{1, 1, "X ", unchecked}}, 1, 2},
      {"known sequences still act after ignored ones", "\x1b[=7h\x1b[1;33m\x1b[3;4HX",
       {{3, 4, "X", 0x0E}}, 3, 5, 0x0E},
      {"a control breaks a sequence off and acts", "AB\x1b[5\rX", {{1, 1, "XB", 0x07}}, 1, 2},
      {"DEL inside a sequence is ignored", "\x1b[1\x7fmX", {{1, 1, "X", 0x0F}}, 1, 2, 0x0F},
      // Zero bytes: the caller's terminal drops them in text.
      {"a zero byte in text is dropped", "A\0B"sv, {{1, 1, "AB ", unchecked}}, 1, 3},
      {"zero bytes before a sequence", "\0\0\x1b[1mX"sv, {{1, 1, "X", 0x0F}}, 1, 2},
      // The end-of-file mark: what follows is not drawn.
      {"Ctrl-Z ends the picture", "AB\x1a" "SAUCE00", {{1, 1, "AB      ", unchecked}}, 1, 3},
      {"Ctrl-Z breaks off a sequence and ends", "A\x1b[1\x1a" "mX", {{1, 1, "A  ", 0x07}}, 1, 2,
       0x07},
      {"Ctrl-Z after ESC ends", "A\x1b\x1a" "B", {{1, 1, "A\x1b ", unchecked}}, 1, 3},
  };
  // The table is static, so the reference stays good for both tests that walk through it.
  return cases;
}

// The commands start with 0x16 and a command byte, except 0x19 (character, count) and 0x0c. A
// pattern gives its length first: 0x16 0x19, 2, "AB", 3 draws ABABAB and leaves the cursor in
// column 7. Fill takes attribute, character, lines and columns, clear the same without the
// character: 5 by 10 from (1,1) covers rows 1 to 5, and 2 by 3 from (2,3) then blanks columns 3 to
// 5 of rows 2 and 3.
const std::vector<RenderCase>& avatar_cases() {
  // The sv suffix counts for the whole joined literal, so "\x16\x01\x00" "A"sv keeps its zero byte
  // and has 4 bytes.
  static const std::vector<RenderCase> cases = {
      // The caller's terminal keeps its colour (ANSI) or sets its own (AVATAR) on a form
      // feed: its colour is unknown afterwards.
      {"Ctrl-L clears in grey", "XYZ\x16\x01\x1e\x0c" "A", {{1, 1, "A  ", 0x07}}, 1, 2, -1},
      {"Ctrl-L after an ANSI colour", "\x1b[0;1;33mXY\x0c" "A", {{1, 1, "A  ", 0x07}}, 1, 2, -1},
      {"a colour after Ctrl-L is known again", "\x0c\x1b[1;33mA", {{1, 1, "A", 0x0E}}, 1, 2, 0x0E},
      {"set attribute", "\x16\x01\x1e" "A", {{1, 1, "A", 0x1E}}, unchecked, unchecked, 0x1E},
      {"blink on", "\x16\x01\x1e\x16\x02" "A", {{1, 1, "A", 0x9E}}, unchecked, unchecked, 0x9E},
      {"set attribute 0 (a zero byte)", "\x16\x01\x00" "A"sv, {{1, 1, "A", 0x00}}, unchecked,
       unchecked, 0x00},
      {"position", "\x16\x08\x05\x0a" "A", {{5, 10, "A", unchecked}}},
      {"position 0,0 is home", "\x16\x08\x05\x05\x16\x08\x00\x00" "A"sv, {{1, 1, "A", unchecked}}},
      {"position stays on the screen", "\x16\x08\x63\x63", {}, 25, 80},
      {"one-step moves", "\x16\x08\x05\x05\x16\x03\x16\x06\x16\x06\x16\x04\x16\x04\x16\x05" "A",
       {{6, 6, "A", unchecked}}},
      {"one-step moves stop at the edges", "\x16\x03\x16\x05" "A", {{1, 1, "A", unchecked}}},
      {"clear to end of line", "ABCDEF\x16\x08\x01\x03\x16\x07", {{1, 1, "AB    ", unchecked}}},
      {"repeat a character", "\x19Q\x05", {{1, 1, "QQQQQ ", unchecked}}, 1, 6},
      {"repeat 0 times", "\x19Q\x00X"sv, {{1, 1, "X", unchecked}}, 1, 2},
      {"repeat a pattern", "\x16\x19\x02" "AB\x03", {{1, 1, "ABABAB ", unchecked}}, 1, 7},
      {"an empty pattern", "\x16\x19\x00\x09X"sv, {{1, 1, "X", unchecked}}, 1, 2},
      {"insert mode pushes the line right", "ABCD\x16\x08\x01\x02\x16\x09XY",
       {{1, 1, "AXYBCD", unchecked}}},
      {"any other command ends insert mode", "ABCD\x16\x08\x01\x02\x16\x09X\x16\x06Y",
       {{1, 1, "AXBYD", unchecked}}},
      {"delete the character at the cursor", "ABCD\x16\x08\x01\x02\x16\x0e",
       {{1, 1, "ACD ", unchecked}}, 1, 2},
      {"fill and clear areas",
       "\x16\x08\x01\x01\x16\x0d\x07#\x05\x0a\x16\x08\x02\x03\x16\x0c\x1e\x02\x03",
       {{1, 1, "##########", 0x07}, {2, 1, "##", 0x07}, {2, 3, "   ", 0x1E}, {2, 6, "#####", 0x07},
        {3, 3, "   ", 0x1E}, {4, 1, "##########", 0x07}, {6, 1, " ", unchecked}},
       2, 3, 0x1E},
      {"fill stops at the screen's edge", "\x16\x08\x19\x4f\x16\x0d\x07*\xff\xff",
       {{25, 79, "**", unchecked}}, 25, 79},
      {"scroll an area up", "111\r\n222\r\n333\x16\x0a\x01\x01\x01\x03\x03",
       {{1, 1, "222 ", unchecked}, {2, 1, "333", unchecked}, {3, 1, "   ", unchecked}}},
      {"scroll an area down", "111\r\n222\r\n333\x16\x0b\x01\x01\x01\x03\x03",
       {{1, 1, "   ", unchecked}, {2, 1, "111", unchecked}, {3, 1, "222", unchecked}}},
      {"scroll 0 lines blanks the area", "111\r\n222\x16\x0a\x00\x01\x01\x02\x02"sv,
       {{1, 1, "  1", unchecked}, {2, 1, "  2", unchecked}}},
      {"unknown commands are dropped", "\x16\x63" "A", {{1, 1, "A", unchecked}}, 1, 2},
      {"a repeated zero byte is dropped", "\x19\x00\x03X"sv, {{1, 1, "X ", unchecked}}, 1, 2},
      {"zero bytes in a pattern are dropped", "\x16\x19\x02" "A\0\x02X"sv,
       {{1, 1, "AAX ", unchecked}}, 1, 4},
      // Ctrl-Z as an argument is an argument; as a command byte or in text it ends the file.
      {"Ctrl-Z as an attribute", "\x16\x01\x1a" "A", {{1, 1, "A", 0x1A}}, 1, 2, 0x1A},
      {"Ctrl-Z as a repeated character", "\x19\x1a\x02" "A", {{1, 1, "\x1a\x1a" "A", unchecked}},
       1, 4},
      {"Ctrl-Z as a command byte ends", "A\x16\x1a" "B", {{1, 1, "A ", unchecked}}, 1, 2},
  };
  return cases;
}

TEST_F(ScreenRenderer, AnsiSequencesBecomeCells) {
  for (const RenderCase& c : ansi_cases()) check(c);
}

TEST_F(ScreenRenderer, AvatarCommandsBecomeCells) {
  for (const RenderCase& c : avatar_cases()) check(c);
}

// The runs grow with the length of a case: n bytes are rendered n + 1 times, once whole, n - 1
// times with one cut and once byte by byte.
TEST_F(ScreenRenderer, SequencesSplitAnywhereRenderTheSame) {
  for (const RenderCase& c : ansi_cases()) check_splits(c);
  for (const RenderCase& c : avatar_cases()) check_splits(c);
}

// How much of a feed belongs to the picture: the caller is sent exactly that much.
TEST_F(ScreenRenderer, AFeedTellsWhereTheFileEnds) {
  const struct {
    const char* name;
    std::string_view bytes;
    // Bytes up to the mark, without the mark itself: "\x1b[1" before a Ctrl-Z counts 3, although
    // that sequence never finishes.
    std::size_t taken;
    bool ended;
  } cases[] = {
      {"no mark", "AB\x1b[1mC", 7, false},
      {"a mark in text", "AB\x1a" "SAUCE00", 2, true},
      {"a mark first", "\x1a" "AB", 0, true},
      {"a mark as an AVATAR argument", "\x16\x01\x1a" "A", 4, false},
      {"a mark inside an ANSI sequence", "\x1b[1\x1a" "m", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::console_reset();
    // Besides a half sequence this clears the ended state, which the case before may have left
    // set.
    screen_renderer_reset();
    EXPECT_EQ(screen_renderer_feed(c.bytes), c.taken);
    EXPECT_EQ(screen_renderer_ended(), c.ended);
    // Once the mark was seen, later feeds take nothing; otherwise all 4 bytes of "more" are taken.
    // So a file read in blocks stays ended after the block with the mark.
    EXPECT_EQ(screen_renderer_feed("more"), c.ended ? 0u : 4u);
  }
  // The last case in the table ends at a mark, so the reset has something to clear here.
  screen_renderer_reset();
  EXPECT_FALSE(screen_renderer_ended());
}

TEST_F(ScreenRenderer, ResetForgetsAHalfSequence) {
  platform::console_reset();
  screen_renderer_reset();
  // ESC [ 1 lacks its final byte. Without the reset, the "m" fed later would complete it, and a
  // bright X would stand alone in column 1.
  screen_renderer_feed("\x1b[1");
  EXPECT_FALSE(screen_renderer_idle());
  screen_renderer_reset();
  screen_renderer_feed("mX");
  EXPECT_EQ(screen_row(1).substr(0, 2), "mX");
  EXPECT_EQ(attribute_at(1, 1), 0x07);
}

TEST_F(ScreenRenderer, OverlongInputStaysBounded) {
  // A megabyte of digits inside one sequence, then text: swallowed, and the text shows.
  platform::console_reset();
  screen_renderer_reset();
  // 1 << 20 is 1,048,576 characters, far more than the three digits that a parameter may have.
  const std::string digits(1 << 20, '7');
  screen_renderer_feed("\x1b[");
  screen_renderer_feed(digits);
  // The m still belongs to the broken sequence as its final byte, so only "OK" is drawn, and in
  // the unchanged colour.
  screen_renderer_feed("mOK");
  EXPECT_EQ(screen_row(1).substr(0, 2), "OK");
  EXPECT_EQ(attribute_at(1, 1), 0x07);
}

}  // namespace
