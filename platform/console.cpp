// Placeholder so that the tree links; replaced by the real unit.
#include "platform/console.h"
namespace platform {
static ConsoleState state;
ConsoleState& console() { return state; }
void console_reset() { state = ConsoleState{}; }
Cell& console_cell(int r, int c) { return state.cells[(r - 1) * 80 + (c - 1)]; }
void console_set_attribute(std::uint8_t a) { state.attribute = a; }
std::uint8_t console_attribute() { return state.attribute; }
void console_move_cursor(int r, int c) { state.row = r; state.column = c; }
void console_show_cursor(bool v) { state.cursor_visible = v; }
void console_write(std::string_view) {}
void console_put_glyph(std::uint8_t) {}
void console_clear_window(std::uint8_t) {}
void console_clear_to_end_of_line() {}
void console_scroll_up(int, int, int, int, int, std::uint8_t) {}
void console_scroll_down(int, int, int, int, int, std::uint8_t) {}
bool console_read_block(int, int, int, int, std::vector<Cell>&) { return false; }
bool console_write_block(int, int, int, int, const std::vector<Cell>&) { return false; }
void console_write_at(int, int, std::string_view, std::uint8_t) {}
ConsoleWindow::ConsoleWindow(int, int, int, int, std::uint8_t, const FrameChars&, std::string_view) {}
ConsoleWindow::ConsoleWindow(ConsoleWindow&&) noexcept {}
ConsoleWindow& ConsoleWindow::operator=(ConsoleWindow&&) noexcept { return *this; }
ConsoleWindow::~ConsoleWindow() {}
void ConsoleWindow::close() {}
}
