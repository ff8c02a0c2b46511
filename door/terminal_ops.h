// Door operations on both screens: cursor, clearing, key and line input, repeats, and the
// local status line mode.
#pragma once

#include <cstdint>

void door_move_cursor(int row, int column);
void door_clear_screen();
// Waits for a key equal (ignoring case) to one of `allowed`; returns it as written there.
char door_pick_key(const char* allowed);
// Echoed line input ended by Enter; Backspace erases; other characters outside lowest to
// highest, or beyond `maximum` characters, are ignored. Sends "\n\r" after Enter.
void door_read_line(char* buffer, int maximum, std::uint8_t lowest, std::uint8_t highest);
void door_clear_input();
void door_repeat(char character, int count);  // 1 to 255
// 0 normal status line, 7 help, 8 none.
void door_set_status_line(int mode);
