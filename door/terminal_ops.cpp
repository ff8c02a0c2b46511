// Placeholder so that the tree links; replaced by the real unit.
#include "door/terminal_ops.h"
void door_move_cursor(int, int) {}
void door_clear_screen() {}
char door_pick_key(const char* a) { return a[0]; }
void door_read_line(char* b, int, std::uint8_t, std::uint8_t) { b[0] = 0; }
void door_clear_input() {}
void door_repeat(char, int) {}
void door_set_status_line(int) {}
