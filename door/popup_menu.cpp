// Placeholder so that the tree links; replaced by the real unit.
#include "door/popup_menu.h"
int door_menu(const char*, const char*, int, int, int, int) { return -1; }
bool door_save_block(int, int, int, int, ScreenBlock&) { return false; }
bool door_restore_block(int, int, int, int, const ScreenBlock&) { return false; }
void popup_menu_reset() {}
