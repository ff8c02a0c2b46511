// The console model: text output in the window, rectangles and framed windows.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Cell;
using platform::console;
using platform::console_cell;

// Drives the global console model through its write, move, scroll, block and window calls, then
// reads the result back from the model's own cells, cursor and attribute. Tests compare rows as
// text through row_of, which drops trailing blanks, or row_text, which keeps the full width, and
// look at single cells where attributes or frame characters matter. Rows and columns count from 1.
// The model outlives a test, so the fixture resets it before each one, and the table test resets
// it again before each case.
std::string row_text(int row) {
  std::string out;
  for (int c = 1; c <= platform::screen_columns; ++c)
    out.push_back(static_cast<char>(console_cell(row, c).character));
  return out;
}

// The row's text without trailing blanks.
std::string row_of(int row) {
  std::string text = row_text(row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased and a blank row compares equal to "".
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override { platform::console_reset(); }
  void cursor_is(int row, int column) {
    EXPECT_EQ(console().row, row);
    EXPECT_EQ(console().column, column);
  }
};

// Rows beyond the ones listed are not compared, so a case that must leave a row blank lists it as
// "", as the form feed case does for row 2.
struct WriteCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> rows;  // rows 1, 2, ... after the output
  int row, column;                // the cursor afterwards
};

TEST_F(Console, TextOutputTable) {
  // In "abc\rX\nY" the X replaces the a and leaves the cursor at column 2; LF keeps that column,
  // so Y lands at row 2, column 2 and the cursor ends at 3. In the long run 3 + 170 = 173
  // characters fill two rows of 80 and 13 cells of the third, which puts the cursor at column 14.
  const WriteCase cases[] = {
      {"plain text", "Hallo", {"Hallo"}, 1, 6},
      {"CR goes back, LF goes down only", "abc\rX\nY", {"Xbc", " Y"}, 2, 3},
      {"CR LF", "eins\r\nzwei", {"eins", "zwei"}, 2, 5},
      {"BS moves left without erasing", "abc\b\bX", {"aXc"}, 1, 3},
      {"BS stops at column 1", "\b\bZ", {"Z"}, 1, 2},
      {"BEL shows nothing", "a\ab", {"ab"}, 1, 3},
      {"form feed clears the window and homes the cursor", "alt\r\nalt\x0cneu", {"neu", ""}, 1, 4},
      {"column 80 wraps at once", std::string(80, 'w') + "x", {std::string(80, 'w'), "x"}, 2, 2},
      {"exactly 80 leaves the cursor on the next row", std::string(80, 'w'), {std::string(80, 'w'), ""}, 2, 1},
      {"a long run wraps on every row", "aaa" + std::string(170, 'b'),
       {"aaa" + std::string(77, 'b'), std::string(80, 'b'), std::string(13, 'b')}, 3, 14},
      {"tab and other control bytes are glyphs", std::string("\t\x01\x1b", 3), {"\t\x01\x1b"}, 1, 4},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so without this reset a case would start with the text
    // and cursor of the one before.
    platform::console_reset();
    platform::console_write(c.bytes);
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(row_of(static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1;
    cursor_is(c.row, c.column);
  }
}

TEST_F(Console, OutputScrollsOnlyTheWindowAndLeavesTheStatusRows) {
  platform::console_write_at(24, 1, "status 24", 0x70);
  platform::console_write_at(25, 1, "status 25", 0x70);
  for (int i = 1; i <= 23; ++i) {
    platform::console_write("line " + std::to_string(i));
    if (i < 23) platform::console_write("\r\n");
  }
  EXPECT_EQ(row_of(1), "line 1");
  platform::console_set_attribute(0x1E);
  platform::console_write("\r\nline 24");
  EXPECT_EQ(row_of(1), "line 2");
  EXPECT_EQ(row_of(22), "line 23");
  EXPECT_EQ(row_of(23), "line 24");
  EXPECT_EQ(console_cell(23, 80).attribute, 0x1E);  // the new row takes the current attribute
  EXPECT_EQ(row_of(24), "status 24");
  EXPECT_EQ(row_of(25), "status 25");
  cursor_is(23, 8);

  // Wrapping on the window's last row scrolls as well.
  platform::console_write(std::string(73, '.'));
  EXPECT_EQ(row_of(22), "line 24" + std::string(73, '.'));
  cursor_is(23, 1);
  EXPECT_EQ(row_of(24), "status 24");
}

TEST_F(Console, ANarrowerWindowScrollsWithinItself) {
  console().window_top = 5;
  console().window_bottom = 7;
  platform::console_write_at(4, 1, "above", 0x07);
  platform::console_write_at(8, 1, "below", 0x07);
  // Changing the window's edges does not move the cursor, which is still at row 1 after the reset,
  // above the new window.
  platform::console_move_cursor(5, 1);
  // Three rows hold a, b and c; the third line feed, on row 7, scrolls a out and leaves the last
  // row for d.
  platform::console_write("a\r\nb\r\nc\r\nd");
  EXPECT_EQ(row_of(4), "above");
  EXPECT_EQ(row_of(5), "b");
  EXPECT_EQ(row_of(6), "c");
  EXPECT_EQ(row_of(7), "d");
  EXPECT_EQ(row_of(8), "below");
  platform::console_write("\x0c");
  EXPECT_EQ(row_of(4), "above");
  EXPECT_EQ(row_of(5), "");
  EXPECT_EQ(row_of(8), "below");
  // The form feed homes to the window's top left corner, row 5, not to row 1 of the screen.
  cursor_is(5, 1);
}

TEST_F(Console, CursorAndCellsClampIntoTheScreen) {
  platform::console_move_cursor(0, 200);
  cursor_is(1, 80);
  platform::console_move_cursor(99, -3);
  cursor_is(25, 1);
  console_cell(-5, 100).character = 'Q';
  // Row -5 is clamped to 1 and column 100 to 80, which is index (1 - 1) * 80 + 80 - 1 = 79.
  EXPECT_EQ(console().cells[79].character, 'Q');
  // Takes the Q away again; left in column 80 it would make row_of(1) longer than "top" below.
  console_cell(1, 80).character = ' ';
  // Output on the last row below the window does not scroll the window.
  platform::console_write_at(1, 1, "top", 0x07);
  // The cursor is still at row 25, column 1 from the clamped move. The line feed has no row to go
  // to and stays there, so after the CR the z replaces the x.
  platform::console_write("xy\r\nz");
  EXPECT_EQ(row_of(1), "top");
  EXPECT_EQ(row_of(25), "zy");
}

TEST_F(Console, WriteAtClipsAndKeepsTheCursor) {
  platform::console_move_cursor(3, 4);
  platform::console_write_at(24, 75, "0123456789", 0x4F);
  // Columns 75 to 80 take six of the ten characters; the rest is dropped, not wrapped to row 25.
  EXPECT_EQ(row_text(24).substr(74), "012345");
  EXPECT_EQ(console_cell(24, 80).attribute, 0x4F);
  platform::console_write_at(25, -1, "abc", 0x70);  // starts off the screen: only "c" shows
  EXPECT_EQ(row_of(25), "c");
  platform::console_write_at(26, 1, "nowhere", 0x70);
  cursor_is(3, 4);
}

TEST_F(Console, ClearToEndOfLineAndScrollRectangles) {
  platform::console_write("0123456789");
  platform::console_move_cursor(1, 4);
  platform::console_set_attribute(0x20);
  platform::console_clear_to_end_of_line();
  EXPECT_EQ(row_of(1), "012");
  EXPECT_EQ(console_cell(1, 4).attribute, 0x20);
  EXPECT_EQ(console_cell(1, 3).attribute, 0x07);

  // Six digits cover columns 1 to 6 only. Row 1 held ten characters, and it reads "111111"
  // afterwards because the clear above already removed those from column 4 on.
  for (int r = 1; r <= 5; ++r) platform::console_write_at(r, 1, std::string(6, static_cast<char>('0' + r)), 0x07);
  // The arguments are top, bottom, left, right, lines and attribute, an order that differs from
  // the left, top, right, bottom of the block calls. Here columns 2 to 4 of rows 2 to 4 move up by
  // one, and the cells opened in row 4 take attribute 0x30.
  platform::console_scroll_up(2, 4, 2, 4, 1, 0x30);
  EXPECT_EQ(row_of(1), "111111");
  EXPECT_EQ(row_of(2), "233322");
  EXPECT_EQ(row_of(3), "344433");
  EXPECT_EQ(row_of(4), "4   44");
  EXPECT_EQ(console_cell(4, 3).attribute, 0x30);
  EXPECT_EQ(row_of(5), "555555");
  // Moving three rows down by two keeps just the top one: the 333 in row 2 goes to row 4, and rows
  // 2 and 3 are blanked between columns 2 and 4.
  platform::console_scroll_down(2, 4, 2, 4, 2, 0x07);
  EXPECT_EQ(row_of(2), "2   22");
  EXPECT_EQ(row_of(3), "3   33");
  EXPECT_EQ(row_of(4), "433344");
  // No lines, or as many as the area has rows, clears it.
  platform::console_scroll_up(1, 5, 1, 1, 0, 0x07);
  platform::console_scroll_down(1, 5, 6, 6, 5, 0x07);
  // Column 1 was cleared by the scroll of 0 lines and column 6 by the scroll of 5 lines over 5
  // rows, which leaves four digits in columns 2 to 5.
  EXPECT_EQ(row_of(1), " 1111");
  EXPECT_EQ(row_of(5), " 5555");
  // A rectangle partly off the screen is clamped to it.
  platform::console_scroll_up(24, 30, 79, 90, 1, 0x07);
}

TEST_F(Console, RectanglesReadAndWriteCellsRowByRow) {
  platform::console_write_at(2, 3, "ab", 0x1F);
  platform::console_write_at(3, 3, "cd", 0x2F);
  std::vector<Cell> block;
  // Both corners belong to the rectangle: columns 3 to 4 and rows 2 to 3 give 2 * 2 = 4 cells, and
  // the empty vector is sized by the call.
  ASSERT_TRUE(platform::console_read_block(3, 2, 4, 3, block));
  ASSERT_EQ(block.size(), 4u);
  EXPECT_EQ(block[0], (Cell{'a', 0x1F}));
  EXPECT_EQ(block[1], (Cell{'b', 0x1F}));
  EXPECT_EQ(block[2], (Cell{'c', 0x2F}));
  EXPECT_EQ(block[3], (Cell{'d', 0x2F}));

  ASSERT_TRUE(platform::console_write_block(79, 24, 80, 25, block));
  EXPECT_EQ(row_text(24).substr(78), "ab");
  EXPECT_EQ(row_text(25).substr(78), "cd");
  EXPECT_EQ(console_cell(25, 80).attribute, 0x2F);

  struct Rect { int left, top, right, bottom; };
  // One fault each: left, top, right and bottom off the screen, then left beyond right and top
  // beyond bottom. The 64 cells passed below are more than any of these needs, so a refusal comes
  // from the rectangle and not from the size.
  const Rect outside[] = {{0, 1, 2, 2}, {1, 0, 2, 2}, {79, 1, 81, 2}, {1, 24, 2, 26}, {5, 1, 4, 2}, {1, 3, 2, 2}};
  for (const Rect& r : outside) {
    std::vector<Cell> cells(64);
    EXPECT_FALSE(platform::console_read_block(r.left, r.top, r.right, r.bottom, cells));
    EXPECT_FALSE(platform::console_write_block(r.left, r.top, r.right, r.bottom, cells));
  }
  // Too few cells for the rectangle: refused, nothing read past the end of the vector.
  const std::vector<Cell> short_block(3, Cell{'z', 0x07});
  EXPECT_FALSE(platform::console_write_block(1, 1, 2, 2, short_block));
  EXPECT_EQ(row_of(1), "");
}

TEST_F(Console, FramedWindowDrawsItsFrameAndRestoresWhatItCovered) {
  // Rows 9 and 15 lie just outside the window's rows 10 to 14. Each row has its own letter and
  // attribute, so a cell restored to the wrong row would show in the comparison.
  for (int r = 9; r <= 15; ++r) platform::console_write_at(r, 1, std::string(80, static_cast<char>('a' + r)), static_cast<std::uint8_t>(r));
  platform::console_move_cursor(20, 7);
  platform::console_set_attribute(0x0C);
  std::vector<Cell> before;
  ASSERT_TRUE(platform::console_read_block(1, 1, 80, 25, before));
  {
    platform::ConsoleWindow window(30, 10, 49, 14, 0x19, platform::single_frame, "Titel");
    ASSERT_TRUE(window.is_open());
    EXPECT_EQ(console_cell(10, 30).character, 0xDA);
    EXPECT_EQ(console_cell(10, 49).character, 0xBF);
    EXPECT_EQ(console_cell(14, 30).character, 0xC0);
    EXPECT_EQ(console_cell(14, 49).character, 0xD9);
    EXPECT_EQ(console_cell(12, 30).character, 0xB3);
    EXPECT_EQ(console_cell(12, 49).character, 0xB3);
    // The top edge has 18 cells between its corners. The title takes 5, and of the 13 left over 6
    // go before it and the odd one makes 7 after it.
    EXPECT_EQ(row_text(10).substr(29, 20),
              "\xDA\xC4\xC4\xC4\xC4\xC4\xC4Titel\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");  // centred
    EXPECT_EQ(row_text(12).substr(30, 18), std::string(18, ' '));
    EXPECT_EQ(console_cell(12, 40).attribute, 0x19);
    EXPECT_EQ(console_cell(12, 29).character, 'a' + 12);  // just outside: untouched
    EXPECT_EQ(console_cell(12, 50).character, 'a' + 12);

    // The move hands over the duty to restore. Both objects are destroyed at the end of the block,
    // and the emptied one must then leave the screen alone.
    platform::ConsoleWindow moved = std::move(window);
    EXPECT_FALSE(window.is_open());
    EXPECT_TRUE(moved.is_open());
    // Cursor, attribute and text are all changed while the window is open, so the checks after the
    // block prove that closing puts each of them back.
    platform::console_move_cursor(12, 32);
    platform::console_set_attribute(0x1E);
    platform::console_write("inside");
  }  // closed here, once, by the window it was moved to
  std::vector<Cell> after;
  ASSERT_TRUE(platform::console_read_block(1, 1, 80, 25, after));
  EXPECT_EQ(after, before);
  cursor_is(20, 7);
  EXPECT_EQ(platform::console_attribute(), 0x0C);
}

TEST_F(Console, NestedWindowsRestoreInTurnAndABadRectangleOpensNone) {
  platform::console_write_at(11, 1, std::string(80, '#'), 0x07);
  platform::ConsoleWindow outer(10, 8, 40, 14, 0x70, platform::double_side_frame);
  EXPECT_EQ(console_cell(8, 10).character, 214);  // ╓
  EXPECT_EQ(console_cell(11, 10).character, 186);  // ║
  // Opened over the outer window's blank inside, so what it saves and gives back is that inside
  // and not the # row below both. Windows therefore have to close in reverse order of opening.
  platform::ConsoleWindow inner(20, 10, 30, 12, 0x4F, platform::single_frame);
  inner.close();
  EXPECT_EQ(console_cell(11, 25).character, ' ');  // outer's inside again
  EXPECT_EQ(console_cell(11, 25).attribute, 0x70);
  inner.close();  // a second close does nothing
  outer.close();
  EXPECT_EQ(row_of(11), std::string(80, '#'));

  platform::ConsoleWindow off_screen(70, 20, 81, 24, 0x70, platform::single_frame);
  EXPECT_FALSE(off_screen.is_open());
  // Left equals right: one column has no room for two side edges. The blank cell checked below
  // shows that a refused window draws nothing.
  platform::ConsoleWindow too_thin(5, 5, 5, 9, 0x70, platform::single_frame);
  EXPECT_FALSE(too_thin.is_open());
  EXPECT_EQ(console_cell(5, 5).character, ' ');
}

TEST_F(Console, TitleLongerThanTheWindowIsCut) {
  platform::ConsoleWindow window(1, 1, 6, 3, 0x07, platform::single_frame, "abcdefgh");
  // The literal is split because a hex escape takes in every hex digit that follows, and "abcd"
  // would be read as part of \xDA. Six columns less two corners leave four for the title.
  EXPECT_EQ(row_text(1).substr(0, 6), "\xDA" "abcd\xBF");
}

TEST_F(Console, EveryChangeRaisesTheGeneration) {
  std::uint64_t seen = console().generation;
  // Stores the new generation as it compares, so each check answers for the one call made since
  // the check before.
  const auto changed = [&seen]() {
    const bool raised = console().generation != seen;
    seen = console().generation;
    return raised;
  };
  platform::console_write("x");
  EXPECT_TRUE(changed());
  platform::console_move_cursor(5, 5);
  EXPECT_TRUE(changed());
  platform::console_show_cursor(false);
  EXPECT_TRUE(changed());
  platform::console_write_at(24, 1, "s", 0x70);
  EXPECT_TRUE(changed());
  // The reset must move the generation on as well; returning to a value already seen would hide
  // the change from whoever compares it.
  platform::console_reset();
  EXPECT_TRUE(changed());
}

}  // namespace
