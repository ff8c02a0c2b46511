// Placeholder so that the tree links; replaced by the real unit.
#include "door/screen_file.h"
int door_show_file(const char*) { return 0; }
int door_page_prompt(bool&) { return 1; }
