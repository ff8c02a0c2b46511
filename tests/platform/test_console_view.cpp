// The console view's frame diff, read back by a small independent terminal model, and the view
// drawing on a pseudo-terminal.
#include "platform/console_view.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace {

using platform::Cell;
using platform::ConsoleState;

// Just enough of an ANSI terminal to replay what the diff sends: cursor positioning (kept on
// the terminal, as a terminal does), SGR with the codes the view uses, erase display, cursor
// visibility and UTF-8 text with the pending wrap at the last column and the scroll after the
// last row. Colours are kept as PC attributes; a sequence it does not know fails the test.
struct Checker {
  int rows = platform::screen_rows, columns = platform::screen_columns;
  std::vector<Cell> cells = std::vector<Cell>(static_cast<std::size_t>(rows * columns));
  // Counted from 1, as the cursor positioning sequence counts them; at() turns them into an index.
  int row = 1, column = 1;
  std::uint8_t attribute = 0x07;
  bool cursor_visible = true;
  // Set once the last column has been filled. The cursor stays on that column, and the wrap
  // happens when another glyph arrives, not before.
  bool pending_wrap = false;

  Checker() = default;
  // Members are initialised in the order they are declared, so rows and columns already hold the
  // given size when cells is sized from them.
  Checker(int terminal_rows, int terminal_columns)
      : rows(terminal_rows), columns(terminal_columns),
        cells(static_cast<std::size_t>(rows * columns)) {}

  Cell& at(int r, int c) { return cells[static_cast<std::size_t>((r - 1) * columns + c - 1)]; }
  const Cell& at(int r, int c) const { return cells[static_cast<std::size_t>((r - 1) * columns + c - 1)]; }

  // Leaves the cursor, the colours and a pending wrap alone, as erasing the display does on a
  // terminal.
  void clear() {
    for (Cell& c : cells) c = Cell{' ', 0x07};
  }

  void put(std::uint8_t character) {
    // A diff that runs on past the last column without positioning again is carried to the next
    // row here, or scrolls the picture on the last row; either way the cell comparison then shows
    // it.
    if (pending_wrap) {
      pending_wrap = false;
      column = 1;
      if (row < rows) {
        ++row;
      } else {  // the terminal scrolls: every row moves up one
        cells.erase(cells.begin(), cells.begin() + columns);
        cells.resize(static_cast<std::size_t>(rows * columns), Cell{' ', 0x07});
      }
    }
    at(row, column) = Cell{character, attribute};
    if (column == columns)
      pending_wrap = true;
    else
      ++column;
  }

  // Folds the colour codes into one PC attribute, from left to right. "0;93;44" gives 0x07, then
  // 0x0E (bright bit plus pc_of_ansi[3] = 6), then 0x1E (pc_of_ansi[4] = 1 in the high half).
  // Backgrounds reach only 0 to 7, so the blink bit is never set, which is why shown() masks it in
  // the expected cell.
  void sgr(const std::string& parameters) {
    // ANSI counts red as 1 and blue as 4, the PC attribute the other way round, so those two bits
    // change places: yellow 3 becomes 6 and cyan 6 becomes 3.
    static constexpr int pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::size_t start = 0;
    // The <= lets an empty parameter string through once, where it counts as 0, a reset. After the
    // last number start becomes size + 1 and ends the loop.
    while (start <= parameters.size()) {
      const std::size_t end = std::min(parameters.find(';', start), parameters.size());
      const int n = end > start ? std::stoi(parameters.substr(start, end - start)) : 0;
      if (n == 0) attribute = 0x07;
      else if (n >= 30 && n <= 37) attribute = static_cast<std::uint8_t>((attribute & 0xF0) | pc_of_ansi[n - 30]);
      else if (n >= 90 && n <= 97) attribute = static_cast<std::uint8_t>((attribute & 0xF0) | 0x08 | pc_of_ansi[n - 90]);
      else if (n >= 40 && n <= 47) attribute = static_cast<std::uint8_t>((attribute & 0x0F) | (pc_of_ansi[n - 40] << 4));
      else ADD_FAILURE() << "unexpected SGR " << n;
      start = end + 1;
    }
  }

  // Replays bytes on top of the present state, so a full draw and later diffs can be applied one
  // after the other. A sequence or glyph has to be complete within one call; one cut off at the
  // end fails. The ASSERT macros leave only this method, so the caller goes on with its own checks
  // after a failure.
  void apply(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        // Parameters run up to the first byte from 0x40 to 0x7E, which is the final byte and
        // selects the action.
        std::size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
        ASSERT_LT(j, bytes.size()) << "unfinished sequence";
        const std::string parameters = bytes.substr(i + 2, j - i - 2);
        switch (bytes[j]) {
          case 'H': {
            const std::size_t semicolon = parameters.find(';');
            row = std::clamp(std::stoi(parameters.substr(0, semicolon)), 1, rows);
            column = std::clamp(std::stoi(parameters.substr(semicolon + 1)), 1, columns);
            // Positioning cancels the wrap. Otherwise a glyph placed after column 80 was filled
            // would be drawn at the start of the next row instead of where the sequence put it.
            pending_wrap = false;
            break;
          }
          case 'm': sgr(parameters); break;
          case 'J': EXPECT_EQ(parameters, "2"); clear(); break;
          case 'h': EXPECT_EQ(parameters, "?25"); cursor_visible = true; break;
          case 'l': EXPECT_EQ(parameters, "?25"); cursor_visible = false; break;
          default: ADD_FAILURE() << "unexpected sequence final " << bytes[j];
        }
        i = j + 1;
        continue;
      }
      // CR and LF count as well: the diff has to reach a new row by positioning or by wrapping,
      // and control bytes in cells have to arrive as their glyphs.
      ASSERT_GE(b, 0x20) << "a raw control byte reached the terminal";
      // A glyph in UTF-8: back to its code page 437 byte through the table itself.
      const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
      const std::string one = bytes.substr(i, length);
      ASSERT_EQ(one.size(), length);
      // Puts the code point together from its payload bits: C3 A4 gives (3 << 6) | 0x24 = 0xE4,
      // which is ä. Three bytes are enough for the glyphs of code page 437.
      char32_t cp = 0;
      if (length == 1) cp = b;
      else if (length == 2) cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(one[1]) & 0x3F);
      else cp = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(one[1]) & 0x3F) << 6) | (static_cast<unsigned char>(one[2]) & 0x3F);
      // The blank is settled before the search, because byte 0 is shown as a blank too and the
      // search starts at 0; cells are expected to hold 0x20.
      int byte = cp == U' ' ? ' ' : -1;
      for (int k = 0; k < 256 && byte < 0; ++k)
        if (cp437::unicode_table[static_cast<std::size_t>(k)] == cp) {
          byte = k;
          break;
        }
      ASSERT_GE(byte, 0) << "no code page 437 glyph for U+" << std::hex << cp;
      put(static_cast<std::uint8_t>(byte));
      i += length;
    }
  }

  // The byte 0 shows as a blank, as does the blank itself; blinking is not shown.
  static Cell shown(Cell c) {
    if (c.character == 0) c.character = ' ';
    c.attribute &= 0x7F;
    return c;
  }
  // Compares index by index, which holds only for a checker of the full 80 x 25. Smaller terminals
  // have another row length and go through expect_small_terminal_shows.
  void expect_shows(const ConsoleState& state) const {
    for (std::size_t i = 0; i < cells.size(); ++i)
      ASSERT_EQ(cells[i], shown(state.cells[i])) << "row " << i / 80 + 1 << " column " << i % 80 + 1;
    EXPECT_EQ(row, state.row);
    EXPECT_EQ(column, state.column);
    EXPECT_EQ(cursor_visible, state.cursor_visible);
  }
};

// 2000 cells run through all 256 characters, and since 7 is odd i * 7 runs through all 256
// attributes too. Neighbouring cells always differ in colour, so a full draw cannot pass with a
// colour left over from the cell before. The hidden cursor sits on the last cell, where a wrap or
// scroll would do harm.
ConsoleState busy_frame() {
  ConsoleState state;
  for (int i = 0; i < platform::screen_rows * platform::screen_columns; ++i)
    state.cells[static_cast<std::size_t>(i)] = Cell{static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>((i * 7) % 256)};
  state.row = 25;
  state.column = 80;
  state.cursor_visible = false;
  return state;
}

TEST(ConsoleFrameDiff, AFullDrawShowsEveryGlyphAndColour) {
  const ConsoleState state = busy_frame();
  Checker checker;
  checker.clear();
  // A null old frame stands for a terminal whose contents are unknown, so the whole picture has to
  // be sent.
  checker.apply(platform::console_frame_diff(nullptr, state));
  checker.expect_shows(state);
}

TEST(ConsoleFrameDiff, UnchangedFramesGiveNothing) {
  const ConsoleState state = busy_frame();
  EXPECT_EQ(platform::console_frame_diff(&state, state), "");
}

TEST(ConsoleFrameDiff, OneChangedCellGivesAShortDiff) {
  ConsoleState before;
  ConsoleState after = before;
  after.cells[5 * 80 + 10] = Cell{0x84, 0x1E};  // ä, yellow on blue, at row 6 column 11
  const std::string diff = platform::console_frame_diff(&before, after);
  // The order matters: go to the cell, set its colours from a reset, send the glyph, then take the
  // cursor back to the frame's own position, 1;1. Attribute 0x1E splits into 0xE, bright yellow
  // 93, and 1, blue background 44.
  EXPECT_EQ(diff, "\x1b[6;11H\x1b[0;93;44m\xC3\xA4\x1b[1;1H");
  Checker checker;
  // The diff assumes that the terminal already shows the old frame, and a default frame shows as
  // blanks in 0x07, just what clear() leaves.
  checker.clear();
  checker.apply(diff);
  checker.expect_shows(after);
}

TEST(ConsoleFrameDiff, CursorOnlyChangesMoveOrHideTheCursor) {
  ConsoleState before;
  ConsoleState after = before;
  after.row = 12;
  after.column = 40;
  // No cell changed, so neither colours nor text are sent; in the second step the position is the
  // same too and hiding is the sole output.
  EXPECT_EQ(platform::console_frame_diff(&before, after), "\x1b[12;40H");
  ConsoleState hidden = after;
  hidden.cursor_visible = false;
  EXPECT_EQ(platform::console_frame_diff(&after, hidden), "\x1b[?25l");
}

struct DiffCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything; each works on
  // the frame it is given.
  void (*change)(ConsoleState&);
};

// Each change applied to a busy frame; the terminal that showed the old frame then shows the new.
TEST(ConsoleFrameDiff, ReplayingTheDiffShowsTheNewFrame) {
  // Index is (row - 1) * 80 + column - 1: 160 + 5 is row 3, column 6, and 79 and 80 are the end of
  // row 1 and the start of row 2, next to each other in the array but not on the screen. Steps of
  // 3 leave two unchanged cells between changes. Cell 1999 leaves a wrap pending on the last row,
  // where one more glyph without positioning would scroll everything.
  const DiffCase cases[] = {
      {"a run in one row", [](ConsoleState& s) { for (int c = 5; c < 30; ++c) s.cells[static_cast<std::size_t>(160 + c)] = Cell{'x', 0x4F}; }},
      {"cells with short gaps between", [](ConsoleState& s) { for (int c = 0; c < 80; c += 3) s.cells[static_cast<std::size_t>(400 + c)] = Cell{'#', 0x02}; }},
      {"last column of rows, across the wrap", [](ConsoleState& s) { for (int r = 0; r < 25; ++r) s.cells[static_cast<std::size_t>(r * 80 + 79)] = Cell{'|', 0x70}; }},
      {"last and first cells of neighbouring rows", [](ConsoleState& s) { s.cells[79] = Cell{'a', 0x07}; s.cells[80] = Cell{'b', 0x07}; s.cells[81] = Cell{'c', 0x17}; }},
      {"the last cell of the screen", [](ConsoleState& s) { s.cells[1999] = Cell{219, 0x0C}; }},
      {"only attributes change", [](ConsoleState& s) { for (Cell& c : s.cells) c.attribute = static_cast<std::uint8_t>(c.attribute ^ 0x08); }},
      {"cursor shown and moved", [](ConsoleState& s) { s.cursor_visible = true; s.row = 3; s.column = 1; }},
      {"everything blank", [](ConsoleState& s) { for (Cell& c : s.cells) c = Cell{' ', 0x07}; }},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ConsoleState before = busy_frame();
    ConsoleState after = before;
    c.change(after);
    Checker checker;
    checker.clear();
    checker.apply(platform::console_frame_diff(nullptr, before));
    // Uses the same checker as the full draw, so the diff starts from the cursor, colours and
    // pending wrap which that draw left behind, as on a real terminal.
    checker.apply(platform::console_frame_diff(&before, after));
    checker.expect_shows(after);
  }
}

// The part of `state` that fits a terminal of rows x columns, with the notice in its last row.
void expect_small_terminal_shows(const Checker& checker, const ConsoleState& state) {
  // One row is given up to the notice even where the height would do: 25 x 79 shows 24 rows, while
  // 30 x 60 shows all 25 rows of 60 columns and has blank rows 26 to 29 before the notice.
  const int rows_shown = std::min(checker.rows - 1, platform::screen_rows);
  const int columns_shown = std::min(checker.columns, platform::screen_columns);
  for (int r = 1; r < checker.rows; ++r)
    for (int c = 1; c <= checker.columns; ++c) {
      // The frame is always indexed by 80 columns, whatever the terminal's width. Cells outside
      // the picture have to be blank, which catches text that spilled over the edge.
      const Cell expected = r <= rows_shown && c <= columns_shown
                                ? Checker::shown(state.cells[static_cast<std::size_t>((r - 1) * 80 + c - 1)])
                                : Cell{' ', 0x07};
      ASSERT_EQ(checker.at(r, c), expected) << "row " << r << " column " << c;
    }
  std::string notice = platform::console_size_notice({checker.rows, checker.columns});
  // The comparison stops one column short of the edge, at 11 characters on a terminal of 12, so
  // the corner cell, whose filling leaves a wrap pending on the last row, is not asked for.
  notice.resize(std::min<std::size_t>(notice.size(), static_cast<std::size_t>(checker.columns - 1)));
  std::string last_row;
  for (int c = 1; c <= static_cast<int>(notice.size()); ++c)
    last_row += static_cast<char>(checker.at(checker.rows, c).character);
  EXPECT_EQ(last_row, notice);
  // A cursor in the part that is cut off must be hidden rather than shown at the edge; its
  // position then does not matter and is not compared.
  const bool inside = state.row <= rows_shown && state.column <= columns_shown;
  EXPECT_EQ(checker.cursor_visible, state.cursor_visible && inside);
  if (inside) {
    EXPECT_EQ(checker.row, state.row);
    EXPECT_EQ(checker.column, state.column);
  }
}

// On a terminal smaller than 80 x 25 every row stays in its own row (nothing scrolls or wraps),
// the part that fits is shown, and the last row says why the rest is missing.
TEST(ConsoleFrameDiff, ASmallTerminalShowsThePartThatFitsAndSaysSo) {
  // Too low by one row, too narrow by one column, high enough but narrow, too small both ways, and
  // the extreme with a single picture row above the notice.
  const struct {
    int rows, columns;
  } sizes[] = {{24, 80}, {25, 79}, {30, 60}, {10, 40}, {2, 12}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    ConsoleState before = busy_frame();
    before.cursor_visible = true;
    before.row = 3;
    before.column = 5;
    Checker checker(size.rows, size.columns);
    checker.clear();
    checker.apply(platform::console_frame_diff(nullptr, before, {size.rows, size.columns}));
    expect_small_terminal_shows(checker, before);
    // Changes all over the picture, the cursor into the part that is not shown and back.
    for (const bool cursor_outside : {true, false}) {
      ConsoleState after = before;
      for (std::size_t i = 0; i < after.cells.size(); i += 7) after.cells[i] = Cell{'*', 0x1E};
      // Row 2, column 2 is visible on each of these sizes except 2 x 12, whose only picture row is
      // row 1, so there the cursor stays hidden in both rounds.
      after.row = cursor_outside ? 25 : 2;
      after.column = cursor_outside ? 80 : 2;
      checker.apply(platform::console_frame_diff(&before, after, {size.rows, size.columns}));
      expect_small_terminal_shows(checker, after);
      // The next diff must start from the frame the terminal now shows. The second round sets the
      // same stars again, so the cursor is all that changes in it.
      before = after;
    }
  }
}

TEST(ConsoleFrameDiff, ATerminalOfTheFullSizeOrLargerGetsThePictureAsItIs) {
  const ConsoleState before = busy_frame();
  ConsoleState after = before;
  after.cells[100] = Cell{'x', 0x4F};
  for (const platform::TerminalSize size :
       {platform::TerminalSize{25, 80}, platform::TerminalSize{50, 132}}) {
    // The size must make no difference to the bytes: no notice is added, and a larger terminal is
    // not filled beyond the picture.
    EXPECT_EQ(platform::console_frame_diff(nullptr, before, size),
              platform::console_frame_diff(nullptr, before));
    EXPECT_EQ(platform::console_frame_diff(&before, after, size),
              platform::console_frame_diff(&before, after));
  }
}

// The view on a pseudo-terminal: it draws what changed, once, and puts the terminal back.
class ConsoleViewOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attaching is refused while the fake keyboard is on, so it has to be off before a test can
    // draw.
    platform::fake_keyboard_disable();
    // The slave end is the terminal handed to the view; what the view writes there is read from
    // the master end.
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    platform::console_reset();
  }
  void TearDown() override {
    // Detaching writes its last sequences to the terminal, so it has to come before the
    // descriptors are closed. It also keeps the view from staying attached for the next test.
    platform::console_view_detach();
    ::close(master_);
    ::close(slave_);
  }
  std::string drain() {
    std::string out;
    char buffer[8192];
    pollfd p{master_, POLLIN, 0};
    // A zero timeout takes what has arrived and returns "" when there is nothing, where a plain
    // read would block. The checks that nothing was sent depend on this. The loop goes on because
    // a full draw can be longer than the buffer.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(ConsoleViewOnPty, DrawsChangesOnceAndResetsTheTerminalOnDetach) {
  ASSERT_TRUE(platform::console_view_attach(slave_));
  EXPECT_TRUE(platform::console_view_attached());
  platform::console_view_present();
  Checker checker;
  checker.apply(drain());  // the first draw is complete, including the blank screen
  checker.expect_shows(platform::console());

  platform::console_write_at(5, 5, "Hallo", 0x0E);
  platform::console_view_present();
  checker.apply(drain());
  checker.expect_shows(platform::console());
  platform::console_view_present();
  EXPECT_EQ(drain(), "");  // nothing changed, nothing sent

  // Makes the next present draw in full although the console has not changed since the last one.
  platform::console_view_invalidate();
  platform::console_view_present();
  const std::string redraw = drain();
  // rfind with position 0 can match at the start only, so 0 means that the output begins with the
  // colour reset and the erase.
  EXPECT_EQ(redraw.rfind("\x1b[0m\x1b[2J", 0), 0u);

  // Hidden first, so the show sequence expected from detach really has a hidden cursor to bring
  // back.
  platform::console_show_cursor(false);
  platform::console_view_detach();
  const std::string last = drain();
  EXPECT_NE(last.find("\x1b[0m\x1b[25;1H\x1b[?25h"), std::string::npos) << last;
  EXPECT_FALSE(platform::console_view_attached());
}

TEST_F(ConsoleViewOnPty, RefusesWhatIsNoTerminalAndStaysOffTheTerminalInUnitTests) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The write end is open and writable, so being no terminal is what it is refused for.
  EXPECT_FALSE(platform::console_view_attach(pipe_fds[1]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  platform::fake_keyboard_enable();
  EXPECT_FALSE(platform::console_view_attach(slave_));
  platform::fake_keyboard_disable();
  EXPECT_EQ(drain(), "");
}

// The view measures its terminal: a small one gets the notice, and a resize (SIGWINCH) draws
// everything again for the new size.
TEST_F(ConsoleViewOnPty, ASmallTerminalGetsTheNoticeAndAResizeRedrawsInFull) {
  winsize small{};
  small.ws_row = 24;
  small.ws_col = 80;
  // Setting the size on the master sets it for the slave as well. It is done before attaching so
  // that the first draw already has 24 rows to work with.
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &small), 0);
  platform::console_write_at(25, 1, "status row 25", 0x70);
  ASSERT_TRUE(platform::console_view_attach(slave_));
  platform::console_view_present();
  Checker checker(24, 80);
  checker.apply(drain());
  expect_small_terminal_shows(checker, platform::console());

  winsize full{};
  full.ws_row = 25;
  full.ws_col = 80;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &full), 0);
  // The pseudo-terminal is not this process's controlling terminal, so the size change alone
  // brings no signal here. raise returns after a handler has run, so the present that follows sees
  // the resize.
  ASSERT_EQ(::raise(SIGWINCH), 0);
  platform::console_view_present();
  const std::string redraw = drain();
  EXPECT_EQ(redraw.rfind("\x1b[0m\x1b[2J", 0), 0u) << "drawn again in full";
  EXPECT_EQ(redraw.find("needs 80 x 25"), std::string::npos);
  // A fresh checker of the full size will do, since the redraw erases first and depends on nothing
  // drawn before. Row 25, hidden by the notice until now, is compared with the rest.
  Checker whole;
  whole.apply(redraw);
  whole.expect_shows(platform::console());
  platform::console_view_present();
  EXPECT_EQ(drain(), "");  // one resize, one redraw
}

}  // namespace
