// Placeholder so that the tree links; replaced by the real unit.
#include "poll/screen_frame.h"
void draw_screen_frame(const char*) {}
void show_status(const char*, int) {}
void show_centred(int, const char*) {}
const char* apply_scene_style(const char* t) { return t; }
void print_styled(const char*) {}
void print_literal(const char*) {}
