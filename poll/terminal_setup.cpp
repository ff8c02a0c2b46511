// Placeholder so that the tree links; replaced by the real unit.
#include "poll/terminal_setup.h"
void local_login() {}
void detect_terminal() {}
int wait_for_reply(const char*, std::uint32_t) { return 0; }
void ask_terminal_modes() {}
