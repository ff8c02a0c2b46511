// The local console model: 80 x 25 cells of character and attribute, the cursor, the current
// attribute and the output window. Everything that changes the local screen goes through here;
// console_view only reads the cells.
#include "platform/console.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace platform {

namespace {

// Keeps one process-wide screen model and edits it in place: text output moves the cursor and
// fills cells, block and scroll calls work on rectangles, and ConsoleWindow saves a rectangle and
// later puts it back. Text goes from console_write, which handles control bytes, to
// console_put_glyphs, which fills whole row runs and calls line_feed at the right edge, which in
// turn may scroll the window. Cursor and rectangles are 1-based and must be in range before they
// become cell indexes.
ConsoleState state;

int clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// Row-major index from 1-based coordinates: (1, 1) gives 0, (2, 1) gives 80 and (25, 80) gives
// 1999. Nothing is checked here, so callers clamp or test their coordinates first.
std::size_t index_of(int row, int column) {
  return static_cast<std::size_t>((row - 1) * screen_columns + (column - 1));
}

// Code that edits state directly must call this afterwards, or a reader that compares generations
// misses the edit.
void changed() { ++state.generation; }

// A rectangle clamped into the screen; false when nothing of it is left.
bool clamp_rectangle(int& top, int& bottom, int& left, int& right) {
  top = std::max(top, 1);
  left = std::max(left, 1);
  bottom = std::min(bottom, screen_rows);
  right = std::min(right, screen_columns);
  return top <= bottom && left <= right;
}

// Unlike clamp_rectangle this refuses instead of trimming: block reads and writes lay their cells
// out by the rectangle's width, so a trimmed one would no longer match the caller's data.
bool rectangle_on_screen(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= screen_columns && bottom <= screen_rows &&
         left <= right && top <= bottom;
}

void fill_rows(int top, int bottom, int left, int right, std::uint8_t attribute) {
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) state.cells[index_of(r, c)] = Cell{' ', attribute};
}

// Line feed: down one row, scrolling the window when the cursor is on its last row.
void line_feed() {
  // The column is kept; callers that want a new line set it to 1 themselves. A cursor below the
  // window, on the status rows, moves down without scrolling and stays put on row 25.
  if (state.row == state.window_bottom)
    console_scroll_up(state.window_top, state.window_bottom, 1, screen_columns, 1,
                      state.attribute);
  else if (state.row < screen_rows)
    ++state.row;
}

}  // namespace

ConsoleState& console() { return state; }

void console_reset() {
  // The count is carried across the reset, because starting again from 0 could match a value a
  // reader has already seen and hide the change.
  const std::uint64_t generation = state.generation;
  state = ConsoleState{};
  state.generation = generation + 1;
}

// Out-of-range coordinates reach the nearest edge cell, so row 0 means row 1. Writing through the
// reference does not raise the generation.
Cell& console_cell(int row, int column) {
  return state.cells[index_of(clamp(row, 1, screen_rows), clamp(column, 1, screen_columns))];
}

// Only later output uses the attribute; no cell changes, so the generation stays as it is.
void console_set_attribute(std::uint8_t attribute) { state.attribute = attribute; }

std::uint8_t console_attribute() { return state.attribute; }

void console_move_cursor(int row, int column) {
  state.row = clamp(row, 1, screen_rows);
  state.column = clamp(column, 1, screen_columns);
  changed();
}

void console_show_cursor(bool visible) {
  if (state.cursor_visible == visible) return;
  state.cursor_visible = visible;
  changed();
}

void console_put_glyph(std::uint8_t character) {
  const char glyph = static_cast<char>(character);
  console_put_glyphs(std::string_view(&glyph, 1));
}

// Fills one row at a time. With the cursor in column 78, five glyphs find room for 3, wrap to
// column 1 of the next row, place the other 2 and leave the cursor in column 3. Since the column
// stays within 1 to 80, room is at least 1 and each pass makes progress.
void console_put_glyphs(std::string_view glyphs) {
  std::size_t at = 0;
  while (at < glyphs.size()) {
    // The part that fits on the cursor's row; a glyph in column 80 wraps at once, as the
    // PC's teletype does.
    const std::size_t room = static_cast<std::size_t>(screen_columns - state.column + 1);
    const std::size_t count = std::min(room, glyphs.size() - at);
    Cell* cell = &state.cells[index_of(state.row, state.column)];
    for (std::size_t i = 0; i < count; ++i)
      cell[i] = Cell{static_cast<std::uint8_t>(glyphs[at + i]), state.attribute};
    at += count;
    // Exactly filling the row counts as a wrap, so the column never rests at 81, which would index
    // into the next row.
    if (count < room) {
      state.column += static_cast<int>(count);
    } else {
      state.column = 1;
      line_feed();
    }
  }
  changed();
}

namespace {

// Bytes outside this set, tab and escape among them, are drawn as glyphs.
bool console_control(std::uint8_t c) { return c == '\r' || c == '\n' || c == '\b' || c == 7 || c == 12; }

}  // namespace

void console_write(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Gathers the longest run without control bytes and hands it over in one call; a control byte
    // is reached only when the run is empty, so output order is kept.
    std::size_t end = at;
    while (end < bytes.size() && !console_control(static_cast<std::uint8_t>(bytes[end]))) ++end;
    if (end > at) {
      console_put_glyphs(bytes.substr(at, end - at));
      at = end;
      continue;
    }
    switch (static_cast<std::uint8_t>(bytes[at++])) {
      case '\r':
        state.column = 1;
        break;
      case '\n':
        // LF alone keeps the column; a return to column 1 needs its own CR.
        line_feed();
        break;
      case '\b':
        // Moves without erasing, and stops at column 1 rather than going back to the row above.
        if (state.column > 1) --state.column;
        break;
      case 12:  // form feed
        console_clear_window(state.attribute);
        break;
      default:  // the bell sounds nowhere on the model
        break;
    }
    changed();
  }
}

// Clears the window rows at full width and leaves the status rows alone. The given attribute
// colours the blanks but does not become the current one.
void console_clear_window(std::uint8_t attribute) {
  fill_rows(state.window_top, state.window_bottom, 1, screen_columns, attribute);
  state.row = state.window_top;
  state.column = 1;
  changed();
}

void console_clear_to_end_of_line() {
  // The cursor's own cell is cleared too, and the cursor stays where it is.
  fill_rows(state.row, state.row, state.column, screen_columns, state.attribute);
  changed();
}

void console_scroll_up(int top, int bottom, int left, int right, int lines,
                       std::uint8_t attribute) {
  if (!clamp_rectangle(top, bottom, left, right)) return;
  const int height = bottom - top + 1;
  // A count of zero or less, or one that covers the clamped height, blanks the whole rectangle.
  if (lines <= 0 || lines >= height) {
    fill_rows(top, bottom, left, right, attribute);
  } else {
    // Copies from the top down so that each source row is read before it is overwritten. For rows
    // 1 to 23 and one line, rows 2 to 23 move to 1 to 22 and row 23 is blanked.
    for (int r = top; r <= bottom - lines; ++r)
      std::copy_n(&state.cells[index_of(r + lines, left)], right - left + 1,
                  &state.cells[index_of(r, left)]);
    fill_rows(bottom - lines + 1, bottom, left, right, attribute);
  }
  changed();
}

void console_scroll_down(int top, int bottom, int left, int right, int lines,
                         std::uint8_t attribute) {
  if (!clamp_rectangle(top, bottom, left, right)) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) {
    fill_rows(top, bottom, left, right, attribute);
  } else {
    // Runs from the bottom up for the same reason in reverse. For rows 5 to 10 and 3 lines, rows
    // 7, 6 and 5 go to 10, 9 and 8, then rows 5 to 7 are blanked.
    for (int r = bottom; r >= top + lines; --r)
      std::copy_n(&state.cells[index_of(r - lines, left)], right - left + 1,
                  &state.cells[index_of(r, left)]);
    fill_rows(top, top + lines - 1, left, right, attribute);
  }
  changed();
}

// Stores the rows one after another without gaps, the layout console_write_block expects. On
// failure `out` is left untouched.
bool console_read_block(int left, int top, int right, int bottom, std::vector<Cell>& out) {
  if (!rectangle_on_screen(left, top, right, bottom)) return false;
  const int width = right - left + 1;
  static_assert(std::is_trivially_copyable_v<Cell>);
  out.resize(static_cast<std::size_t>(width * (bottom - top + 1)));
  Cell* to = out.data();
  for (int r = top; r <= bottom; ++r, to += width)
    std::memcpy(to, &state.cells[index_of(r, left)], static_cast<std::size_t>(width) * sizeof(Cell));
  return true;
}

bool console_write_block(int left, int top, int right, int bottom, const std::vector<Cell>& cells) {
  if (!rectangle_on_screen(left, top, right, bottom)) return false;
  const int width = right - left + 1;
  // Too few cells fail before anything is written; surplus cells are ignored.
  if (cells.size() < static_cast<std::size_t>(width * (bottom - top + 1))) return false;
  auto from = cells.begin();
  for (int r = top; r <= bottom; ++r) {
    std::copy_n(from, width, &state.cells[index_of(r, left)]);
    from += width;
  }
  changed();
  return true;
}

void console_write_at(int row, int column, std::string_view bytes, std::uint8_t attribute) {
  if (row < 1 || row > screen_rows || column > screen_columns) return;
  // What falls left of column 1 or right of column 80 is cut off.
  const long long cut = column < 1 ? 1LL - column : 0;
  if (cut < static_cast<long long>(bytes.size())) {
    bytes.remove_prefix(static_cast<std::size_t>(cut));
    column = static_cast<int>(column + cut);
    const std::size_t count = std::min(bytes.size(), static_cast<std::size_t>(screen_columns - column + 1));
    Cell* cell = &state.cells[index_of(row, column)];
    for (std::size_t i = 0; i < count; ++i) cell[i] = Cell{static_cast<std::uint8_t>(bytes[i]), attribute};
  }
  changed();
}

ConsoleWindow::ConsoleWindow(int left, int top, int right, int bottom, std::uint8_t attribute,
                             const FrameChars& frame, std::string_view title) {
  // A frame needs at least two rows and two columns for its corners; otherwise the window stays
  // closed and the screen is unchanged.
  if (!rectangle_on_screen(left, top, right, bottom) || right - left < 1 || bottom - top < 1)
    return;
  // The cells must be saved before the frame is drawn over them.
  if (!console_read_block(left, top, right, bottom, saved_)) return;
  open_ = true;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  saved_row_ = state.row;
  saved_column_ = state.column;
  saved_attribute_ = state.attribute;

  const auto put = [attribute](int row, int column, std::uint8_t character) {
    state.cells[index_of(row, column)] = Cell{character, attribute};
  };
  fill_rows(top, bottom, left, right, attribute);
  for (int c = left + 1; c < right; ++c) {
    put(top, c, frame.horizontal);
    put(bottom, c, frame.horizontal);
  }
  for (int r = top + 1; r < bottom; ++r) {
    put(r, left, frame.vertical);
    put(r, right, frame.vertical);
  }
  put(top, left, frame.top_left);
  put(top, right, frame.top_right);
  put(bottom, left, frame.bottom_left);
  put(bottom, right, frame.bottom_right);

  // The title, centred in the top line between the corners.
  const int room = right - left - 1;
  const std::string_view shown = title.substr(0, std::min<std::size_t>(title.size(), static_cast<std::size_t>(room)));
  // An odd space goes to the right: between columns 10 and 29 room is 18, and a title of 5 starts
  // at 11 + 13 / 2 = 17, with 6 cells before it and 7 after.
  const int start = left + 1 + (room - static_cast<int>(shown.size())) / 2;
  for (std::size_t i = 0; i < shown.size(); ++i)
    put(top, start + static_cast<int>(i), static_cast<std::uint8_t>(shown[i]));
  changed();
}

// The member defaults leave this window closed, so the close() inside the assignment does nothing
// here.
ConsoleWindow::ConsoleWindow(ConsoleWindow&& other) noexcept { *this = std::move(other); }

ConsoleWindow& ConsoleWindow::operator=(ConsoleWindow&& other) noexcept {
  if (this == &other) return *this;
  // The window already held is put back before its saved cells are replaced, or what it covers
  // would be lost.
  close();
  open_ = other.open_;
  left_ = other.left_;
  top_ = other.top_;
  right_ = other.right_;
  bottom_ = other.bottom_;
  saved_ = std::move(other.saved_);
  saved_row_ = other.saved_row_;
  saved_column_ = other.saved_column_;
  saved_attribute_ = other.saved_attribute_;
  // The source gives up its claim, so its destructor does not restore the same cells a second
  // time.
  other.open_ = false;
  other.saved_.clear();
  return *this;
}

ConsoleWindow::~ConsoleWindow() { close(); }

// Repeated calls do nothing. Overlapping windows must close in reverse order of opening, since
// each puts back the cells as they were when it opened.
void ConsoleWindow::close() {
  if (!open_) return;
  open_ = false;
  console_write_block(left_, top_, right_, bottom_, saved_);
  saved_.clear();
  state.row = saved_row_;
  state.column = saved_column_;
  state.attribute = saved_attribute_;
  changed();
}

}  // namespace platform
