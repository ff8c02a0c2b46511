// Placeholder so that the tree links; replaced by the real unit.
#include "door/log_file.h"
int door_write_log(const char*) { return 1; }
int door_open_log() { return 1; }
int door_log_event(int) { return 0; }
void door_close_log(int) {}
bool door_log_is_open() { return false; }
