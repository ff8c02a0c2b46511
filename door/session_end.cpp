// Placeholder so that the tree links; replaced by the real unit.
#include "door/session_end.h"
#include "platform/process.h"
void door_end(int e, bool) { platform::process_exit(e); }
void door_exit_handler() {}
