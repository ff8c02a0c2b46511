// The local console: an 80 x 25 model of character and attribute cells, the operator's mirror
// of the caller's screen. Rows 1 to 23 are the output window, rows 24 and 25 the status line.
// This unit only keeps the cells; console_view draws them on an attached terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;
inline constexpr int output_window_bottom = 23;

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(const Cell& a, const Cell& b) {
    return a.character == b.character && a.attribute == b.attribute;
  }
  friend bool operator!=(const Cell& a, const Cell& b) { return !(a == b); }
};

struct ConsoleState {
  std::array<Cell, screen_rows * screen_columns> cells{};
  int row = 1;     // cursor, 1-based
  int column = 1;
  std::uint8_t attribute = 0x07;
  int window_top = 1;  // text output scrolls within these rows
  int window_bottom = output_window_bottom;
  bool cursor_visible = true;
  std::uint64_t generation = 0;  // raised on every change, so the view knows when to draw
};

// The one console of the process.
ConsoleState& console();
void console_reset();  // blank grey screen, cursor home, full output window

Cell& console_cell(int row, int column);  // 1-based, clamped into the screen

void console_set_attribute(std::uint8_t attribute);
std::uint8_t console_attribute();
void console_move_cursor(int row, int column);  // clamped into the screen
void console_show_cursor(bool visible);

// Text output at the cursor in the current attribute: CR, LF, BS, BEL (ignored), form feed
// (clears the window, cursor home); everything else is a glyph. Wraps at column 80 and
// scrolls the output window.
void console_write(std::string_view bytes);
void console_put_glyph(std::uint8_t character);  // one glyph, no control handling
void console_put_glyphs(std::string_view glyphs);  // glyphs at the cursor, no control handling
void console_clear_window(std::uint8_t attribute);
void console_clear_to_end_of_line();
void console_scroll_up(int top, int bottom, int left, int right, int lines, std::uint8_t attribute);
void console_scroll_down(int top, int bottom, int left, int right, int lines, std::uint8_t attribute);

// Rectangles, 1-based and inclusive; false when the rectangle is outside the screen.
bool console_read_block(int left, int top, int right, int bottom, std::vector<Cell>& out);
bool console_write_block(int left, int top, int right, int bottom, const std::vector<Cell>& cells);
// Writes a text at a position without moving the cursor (used for the status line rows).
void console_write_at(int row, int column, std::string_view bytes, std::uint8_t attribute);

// A framed window that saves what it covers and puts it back when closed (RAII).
struct FrameChars {
  std::uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};
inline constexpr FrameChars single_frame{218, 196, 191, 179, 192, 217};
inline constexpr FrameChars double_side_frame{214, 196, 183, 186, 211, 189};  // ╓ ─ ╖ ║ ╙ ╜

class ConsoleWindow {
 public:
  ConsoleWindow() = default;
  ConsoleWindow(int left, int top, int right, int bottom, std::uint8_t attribute,
                const FrameChars& frame, std::string_view title = {});
  ConsoleWindow(ConsoleWindow&&) noexcept;
  ConsoleWindow& operator=(ConsoleWindow&&) noexcept;
  ConsoleWindow(const ConsoleWindow&) = delete;
  ConsoleWindow& operator=(const ConsoleWindow&) = delete;
  ~ConsoleWindow();
  bool is_open() const { return open_; }
  void close();  // restores the cells beneath, the cursor and the attribute

 private:
  bool open_ = false;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  std::vector<Cell> saved_;
  int saved_row_ = 1, saved_column_ = 1;
  std::uint8_t saved_attribute_ = 0x07;
};

}  // namespace platform
