// Placeholder so that the tree links; replaced by the real unit.
#include "door/colour_output.h"
void door_print(const char*, ...) {}
std::uint8_t door_colour_from_name(const char*, char, const char**) { return 7; }
void door_set_colour(int) {}
std::size_t ansi_colour_sequence(int, std::uint8_t, char* o) { *o = 0; return 0; }
void door_send_raw(const char*, std::size_t, bool) {}
void door_print_text(const char*) {}
