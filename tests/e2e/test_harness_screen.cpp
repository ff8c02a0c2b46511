// The emulated terminal of the end-to-end tests, fed directly: positions, PC colours, code
// page 437 glyphs, the BBS terminal's clearing rules, split writes and replies to queries.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness/screen.h"

namespace e2e {
namespace {

using namespace std::string_literals;

struct ColourCase {
  const char* sgr;
  int foreground;
  int background;
  bool blinking;
};

// Each SGR sequence is followed by an X at (1, 1); the X must show in these PC colours.
const ColourCase colour_cases[] = {
    {"", 7, 0, false},
    {"\x1b[30m", 0, 0, false},
    {"\x1b[31m", 4, 0, false},  // ANSI red is PC colour 4
    {"\x1b[32m", 2, 0, false},
    {"\x1b[33m", 6, 0, false},  // ANSI yellow is the PC's brown
    {"\x1b[34m", 1, 0, false},
    {"\x1b[35m", 5, 0, false},
    {"\x1b[36m", 3, 0, false},
    {"\x1b[37m", 7, 0, false},
    {"\x1b[1m", 15, 0, false},      // bold default foreground is bright white
    {"\x1b[1;33m", 14, 0, false},   // bold brown is yellow
    {"\x1b[0;1;34m", 9, 0, false},
    {"\x1b[94m", 9, 0, false},      // aixterm bright blue
    {"\x1b[38;5;12m", 9, 0, false}, // 256-colour index of bright blue
    {"\x1b[38;5;3m", 6, 0, false},
    {"\x1b[38;5;9m", 12, 0, false},
    {"\x1b[38;2;170;85;0m", 6, 0, false},   // the CGA brown as a 24-bit colour
    {"\x1b[38;2;205;205;0m", 6, 0, false},  // xterm's yellow as a 24-bit colour
    {"\x1b[38;2;255;255;85m", 14, 0, false},
    {"\x1b[44m", 7, 1, false},
    {"\x1b[1;37;44m", 15, 1, false},
    {"\x1b[1;36;44m", 11, 1, false},
    {"\x1b[48;2;0;0;170m", 7, 1, false},
    {"\x1b[0;7;44m", 1, 7, false},  // reverse video swaps what is seen
    {"\x1b[5;31m", 4, 0, true},
    {"\x1b[1;31m\x1b[0m", 7, 0, false},
    {"\x1b[1;31m\x1b[22m", 4, 0, false},
};

class ColourTest : public ::testing::TestWithParam<TerminalType> {};

TEST_P(ColourTest, CellsShowTheirPcColours) {
  for (const ColourCase& c : colour_cases) {
    Screen screen(GetParam());
    screen.feed(c.sgr);
    screen.feed("X");
    SCOPED_TRACE(::testing::PrintToString(std::string(c.sgr)));
    EXPECT_EQ(screen.foreground(1, 1), c.foreground);
    EXPECT_EQ(screen.background(1, 1), c.background);
    EXPECT_EQ(screen.blinking(1, 1), c.blinking);
    // The untouched cell beside it keeps the default colours.
    EXPECT_EQ(screen.attribute(1, 2), 0x07);
  }
}

INSTANTIATE_TEST_SUITE_P(BothTerminals, ColourTest,
                         ::testing::Values(TerminalType::ansi_bbs, TerminalType::xterm_utf8),
                         [](const ::testing::TestParamInfo<TerminalType>& info) {
                           return info.param == TerminalType::ansi_bbs ? "ansi_bbs" : "xterm_utf8";
                         });

TEST(ScreenAttribute, CombinesForegroundBackgroundAndBlinkAsThePcDoes) {
  Screen screen(TerminalType::ansi_bbs);
  screen.feed("\x1b[1;36;44mA\x1b[0;1;33;44mB\x1b[0;5;1;37;41mC");
  EXPECT_EQ(screen.attribute(1, 1), 0x1B);
  EXPECT_EQ(screen.attribute(1, 2), 0x1E);
  EXPECT_EQ(screen.attribute(1, 3), 0xCF);
}

struct PositionCase {
  const char* bytes;
  Position cell;     // where the last written character is
  char32_t character;
  Position cursor;
};

const PositionCase position_cases[] = {
    {"\x1b[5;10HX", {5, 10}, U'X', {5, 11}},
    {"\x1b[5;10H\x1b[HX", {1, 1}, U'X', {1, 2}},
    {"\x1b[25;80HX", {25, 80}, U'X', {25, 80}},   // the last cell: the cursor stays there
    {"\x1b[99;99HX", {25, 80}, U'X', {25, 80}},   // positions are kept inside the screen
    {"\x1b[3;1Habc\x1b[2DZ", {3, 2}, U'Z', {3, 3}},
    {"ab\r\ncd", {2, 2}, U'd', {2, 3}},
    {"\x1b[7;7H\x1b[sQ\x1b[1;1H\x1b[uR", {7, 7}, U'R', {7, 8}},  // save and restore
};

TEST(ScreenPosition, SequencesPlaceTextAndCursor) {
  for (const PositionCase& c : position_cases) {
    for (TerminalType type : {TerminalType::ansi_bbs, TerminalType::xterm_utf8}) {
      Screen screen(type);
      screen.feed(c.bytes);
      SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)) + "\n" + screen.dump());
      EXPECT_EQ(screen.character(c.cell.row, c.cell.column), c.character);
      EXPECT_EQ(screen.cursor(), c.cursor);
    }
  }
}

TEST(ScreenText, RowsReadAsUtf8AndAsCodePage437AndCanBeSearched) {
  Screen screen(TerminalType::ansi_bbs);
  screen.feed("\x1b[3;36H");
  screen.feed(std::string("L\x94schen \xFE \xC4\xC4", 12));
  EXPECT_EQ(screen.trimmed_row(3), std::string(35, ' ') + "Löschen ■ ──");
  EXPECT_EQ(screen.row_cp437(3).substr(35, 12), "L\x94schen \xFE \xC4\xC4");
  EXPECT_EQ(decode_utf8(screen.row_text(3)).size(), 80u);
  ASSERT_TRUE(screen.find("Löschen").has_value());
  EXPECT_EQ(*screen.find("Löschen"), (Position{3, 36}));
  EXPECT_EQ(screen.find_in_row(3, "■"), 44);
  EXPECT_FALSE(screen.find_in_row(2, "Löschen").has_value());
  EXPECT_FALSE(screen.contains("Loschen"));
  EXPECT_EQ(screen.text_at(3, 36, 3), "Lös");
  // Outside the screen everything reads as blanks.
  EXPECT_EQ(screen.character(0, 1), U' ');
  EXPECT_EQ(screen.character(26, 1), U' ');
  EXPECT_EQ(screen.text_at(3, 79, 4), "    ");
}

TEST(ScreenText, EveryCodePage437GlyphArrivesAndReadsBack) {
  std::string glyphs;
  for (int b = 0x7F; b <= 0xFF; ++b) glyphs += static_cast<char>(b);  // 129 glyphs
  Screen caller(TerminalType::ansi_bbs);
  caller.feed(glyphs);
  Screen console(TerminalType::xterm_utf8);
  console.feed(cp437_to_utf8(glyphs));
  for (const Screen* screen : {&caller, &console}) {
    SCOPED_TRACE(screen->dump());
    EXPECT_EQ(screen->row_cp437(1), glyphs.substr(0, 80));
    EXPECT_EQ(screen->row_cp437(2).substr(0, 49), glyphs.substr(80));
    EXPECT_EQ(screen->cursor(), (Position{2, 50}));  // every glyph took exactly one cell
  }
}

TEST(ScreenText, ControlBytesOfACallerStayControls) {
  Screen screen(TerminalType::ansi_bbs);
  screen.feed("ab\bc\r\nd\te\a");
  EXPECT_EQ(screen.trimmed_row(1), "ac");
  EXPECT_EQ(screen.trimmed_row(2), "d       e");
  EXPECT_EQ(screen.bells(), 1);
}

TEST(ScreenClear, FormFeedClearsAndHomesOnlyOnACallersTerminal) {
  Screen caller(TerminalType::ansi_bbs);
  caller.feed("\x1b[10;10Hold\fN");
  EXPECT_FALSE(caller.contains("old")) << caller.dump();
  EXPECT_EQ(caller.character(1, 1), U'N');

  Screen console(TerminalType::xterm_utf8);
  console.feed("\x1b[10;10Hold\fN");
  EXPECT_TRUE(console.contains("old"));  // xterm moves down a line on form feed
}

// A line splits writes anywhere: every split of these streams gives the same screen.
TEST(ScreenStream, SequencesSplitAnywhereHaveTheSameEffect) {
  struct Case {
    TerminalType type;
    std::string bytes;
    Position cell;
    char32_t character;
  };
  const Case cases[] = {
      {TerminalType::ansi_bbs, "\x1b[10;10Hold\x1b[2JN", {1, 1}, U'N'},
      {TerminalType::ansi_bbs, "\x1b[10;10Hold\x0cN", {1, 1}, U'N'},
      {TerminalType::ansi_bbs, "\x1b[4;4H\x1b[s\x1b[1;37mab\x1b[9;9Hc\x1b[uN", {4, 4}, U'N'},
      {TerminalType::xterm_utf8, "\x1b[4;4H\x1b[s\x1b[9;9Hc\x1b[uN", {4, 4}, U'N'},
      {TerminalType::ansi_bbs, "\x1b[2;2H\xFE\x1b[3;3H\xC4", {3, 3}, U'─'},
      {TerminalType::xterm_utf8, "\x1b[2;2H\xE2\x96\xA0\x1b[3;3H\xE2\x94\x80", {3, 3}, U'─'},
      {TerminalType::avatar_bbs, "\x16\x08\x04\x04\x16\x01\x1e\x19\xC4\x03", {4, 6}, U'─'},
      {TerminalType::avatar_bbs, "\x16\x08\x0a\x0aold\x0c\x16\x19\x02" "ab\x02", {1, 4}, U'b'},
      {TerminalType::avatar_bbs, "\x1b[10;10Hold\x16\x08\x0a\x0a\x16\x0c\x07\x01\x03N", {10, 10}, U'N'},
  };
  for (const Case& c : cases) {
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      Screen screen(c.type);
      screen.feed(c.bytes.substr(0, split));
      screen.feed(c.bytes.substr(split));
      SCOPED_TRACE(::testing::PrintToString(c.bytes) + " split at " + std::to_string(split) +
                   "\n" + screen.dump());
      EXPECT_EQ(screen.character(c.cell.row, c.cell.column), c.character);
      EXPECT_FALSE(screen.contains("old"));
    }
  }
}

TEST(ScreenStream, RestoringTheCursorKeepsTheCurrentColour) {
  // ANSI.SYS saves only the position; the colour set in between stays in force.
  Screen screen(TerminalType::ansi_bbs);
  screen.feed("\x1b[5;5H\x1b[s\x1b[1;33mA\x1b[uB");
  EXPECT_EQ(screen.character(5, 5), U'B');
  EXPECT_EQ(screen.foreground(5, 5), 14);
  // A restore without a save goes home.
  Screen fresh(TerminalType::ansi_bbs);
  fresh.feed("\x1b[5;5H\x1b[uC");
  EXPECT_EQ(fresh.character(1, 1), U'C');
}

TEST(ScreenClear, OtherErasesAndOverlongParametersDoNotHome) {
  const char* cases[] = {
      "\x1b[J", "\x1b[0J", "\x1b[1J", "\x1b[12J", "\x1b[?2J",
      "\x1b[0000000000000000000002J",  // longer than the decoder keeps
  };
  for (const char* erase : cases) {
    Screen screen(TerminalType::ansi_bbs);
    screen.feed("\x1b[10;10H");
    screen.feed(erase);
    screen.feed("N");
    SCOPED_TRACE(::testing::PrintToString(std::string(erase)) + "\n" + screen.dump());
    EXPECT_EQ(screen.character(10, 10), U'N');
  }
  // After an abandoned look the decoder is back in step: glyphs and clears work again.
  Screen screen(TerminalType::ansi_bbs);
  screen.feed("\x1b[00000000000000000000000000000000000000mA\xFE\x1b[2JB");
  EXPECT_EQ(screen.character(1, 1), U'B');
}

TEST(ScreenReplies, TheTerminalAnswersACursorPositionRequest) {
  for (TerminalType type : {TerminalType::ansi_bbs, TerminalType::xterm_utf8}) {
    Screen screen(type);
    screen.feed("\x1b[3;7H\x1b[6n");
    EXPECT_EQ(screen.take_replies(), "\x1b[3;7R");
    EXPECT_EQ(screen.take_replies(), "");
  }
}

TEST(ScreenState, CursorVisibilityAndDump) {
  Screen screen(TerminalType::xterm_utf8);
  screen.feed("\x1b[?25l\x1b[2;3H\x1b[1;32mOK");
  EXPECT_FALSE(screen.cursor_visible());
  const std::string dump = screen.dump(true);
  EXPECT_NE(dump.find(" 2 |  OK"), std::string::npos) << dump;
  EXPECT_NE(dump.find("cursor (row 2, column 5) hidden"), std::string::npos) << dump;
  EXPECT_NE(dump.find("fg |77aa7"), std::string::npos) << dump;
  screen.feed("\x1b[?25h");
  EXPECT_TRUE(screen.cursor_visible());
}

struct AvatarCase {
  const char* what;
  std::string bytes;
  Position cell;
  char32_t character;
  int foreground;
  int background;
  bool blinking;
  Position cursor;
};

// AVT/0 (FSC-0025) and AVT/0+ (FSC-0037) commands, each followed by what shows where.
const AvatarCase avatar_cases[] = {
    {"set attribute", "\x16\x01\x1eX", {1, 1}, U'X', 14, 1, false, {1, 2}},
    {"attribute with blink bit", "\x16\x01\x9fX", {1, 1}, U'X', 15, 1, true, {1, 2}},
    {"blink on", "\x16\x01\x1f\x16\x02X", {1, 1}, U'X', 15, 1, true, {1, 2}},
    {"position", "\x16\x08\x05\x0aX", {5, 10}, U'X', 7, 0, false, {5, 11}},
    {"up and left", "\x16\x08\x05\x0a\x16\x03\x16\x05X", {4, 9}, U'X', 7, 0, false, {4, 10}},
    {"down and right", "\x16\x08\x05\x0a\x16\x04\x16\x06X", {6, 11}, U'X', 7, 0, false, {6, 12}},
    {"moves stop at the edge", "\x16\x03\x16\x05X", {1, 1}, U'X', 7, 0, false, {1, 2}},
    {"repeat", "\x16\x01\x0b\x19\xc4\x05", {1, 5}, U'─', 11, 0, false, {1, 6}},
    {"repeat zero times", "\x19\xc4\x00X"s, {1, 1}, U'X', 7, 0, false, {1, 2}},
    {"clear sets attribute 3", "\x16\x01\x1eold\x0cX", {1, 1}, U'X', 3, 0, false, {1, 2}},
    {"clear to end of line", "abcdef\x16\x08\x01\x03\x16\x07", {1, 3}, U' ', 7, 0, false, {1, 3}},
    {"delete character", "abcd\x16\x08\x01\x02\x16\x0e", {1, 2}, U'c', 7, 0, false, {1, 2}},
    {"pattern", "\x16\x19\x02" "ab\x03", {1, 6}, U'b', 7, 0, false, {1, 7}},
    {"fill area", "\x16\x08\x02\x02\x16\x0d\x1e\xb0\x02\x04", {3, 5}, U'░', 14, 1, false, {2, 2}},
    {"clear area in its attribute", "xxxxxx\x16\x08\x01\x02\x16\x0c\x17\x01\x03", {1, 4}, U' ', 7, 1, false, {1, 2}},
    {"unknown command shows", "\x16\x63X", {1, 2}, U'c', 7, 0, false, {1, 4}},
    {"ANSI still works", "\x1b[3;3H\x1b[1;31mX", {3, 3}, U'X', 12, 0, false, {3, 4}},
};

TEST(ScreenAvatar, CommandsShowAsTheAvatarPapersDescribe) {
  for (const AvatarCase& c : avatar_cases) {
    Screen screen(TerminalType::avatar_bbs);
    screen.feed(c.bytes);
    SCOPED_TRACE(std::string(c.what) + "\n" + screen.dump(true));
    EXPECT_EQ(screen.character(c.cell.row, c.cell.column), c.character);
    EXPECT_EQ(screen.foreground(c.cell.row, c.cell.column), c.foreground);
    EXPECT_EQ(screen.background(c.cell.row, c.cell.column), c.background);
    EXPECT_EQ(screen.blinking(c.cell.row, c.cell.column), c.blinking);
    EXPECT_EQ(screen.cursor(), c.cursor);
  }
}

TEST(ScreenAvatar, AreasAreBoundedByTheirRectangle) {
  Screen screen(TerminalType::avatar_bbs);
  screen.feed("0123456789\r\nabcdefghij\r\nABCDEFGHIJ\r\nklmnopqrst\r\n\x16\x08\x01\x01");
  // Scroll rows 2 to 4, columns 3 to 6 up by one line; the cursor stays where it was.
  screen.feed(std::string("\x16\x0a\x01\x02\x03\x04\x06", 7));
  EXPECT_EQ(screen.trimmed_row(1), "0123456789");
  EXPECT_EQ(screen.trimmed_row(2), "abCDEFghij");
  EXPECT_EQ(screen.trimmed_row(3), "ABmnopGHIJ");
  EXPECT_EQ(screen.trimmed_row(4), "kl    qrst");
  EXPECT_EQ(screen.cursor(), (Position{1, 1}));
  // And back down by one.
  screen.feed(std::string("\x16\x0b\x01\x02\x03\x04\x06", 7));
  EXPECT_EQ(screen.trimmed_row(2), "ab    ghij");
  EXPECT_EQ(screen.trimmed_row(3), "ABCDEFGHIJ");
  EXPECT_EQ(screen.trimmed_row(4), "klmnopqrst");
  // Fill 2 x 3 cells from (2, 5) in bright yellow on blue; the cells beside keep theirs.
  screen.feed(std::string("\x16\x08\x02\x05\x16\x0d\x1e*\x02\x03", 10));
  EXPECT_EQ(screen.trimmed_row(2), "ab  ***hij");
  EXPECT_EQ(screen.trimmed_row(3), "ABCD***HIJ");
  EXPECT_EQ(screen.attribute(3, 7), 0x1E);
  EXPECT_EQ(screen.attribute(3, 8), 0x07);
}

TEST(ScreenAvatar, InsertModeLastsUntilTheNextCommand) {
  Screen screen(TerminalType::avatar_bbs);
  screen.feed("abc\x16\x08\x01\x02\x16\x09XY");
  EXPECT_EQ(screen.trimmed_row(1), "aXYbc");
  screen.feed("\x19-\x02");  // a repeat does not end it
  EXPECT_EQ(screen.trimmed_row(1), "aXY--bc");
  screen.feed("\x16\x08\x01\x01Z");  // a position does
  EXPECT_EQ(screen.trimmed_row(1), "ZXY--bc");
}

TEST(ScreenAvatar, AnAnsiTerminalDoesNotObeyAvatarCodes) {
  Screen screen(TerminalType::ansi_bbs);
  screen.feed("\x19\xc4\x05\x16\x01\x1eX");
  EXPECT_EQ(screen.character(1, 1), U'─');  // one, not five
  EXPECT_EQ(screen.foreground(1, 1), 7);
  EXPECT_NE(screen.foreground(1, 3), 14);
}

TEST(TextConversion, Utf8AndCodePage437) {
  EXPECT_EQ(utf8_to_cp437("Jörg ■ Grüße"), "J\x94rg \xFE Gr\x81\xE1" "e");
  EXPECT_EQ(utf8_to_cp437("€ \xFF"), "? ?");  // no form in code page 437; invalid UTF-8
  EXPECT_EQ(cp437_to_utf8("\x10\x11\xFE"), "►◄■");
  const std::vector<char32_t> points = decode_utf8("aä■\xC3");
  EXPECT_EQ(points, (std::vector<char32_t>{U'a', U'ä', U'■', 0xFFFD}));
}

}  // namespace
}  // namespace e2e
