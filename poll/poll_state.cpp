// Placeholder so that the tree links; replaced by the real unit.
#include "poll/poll_state.h"
PollState poll_state;
void poll_keyword_handler(const char*, const char*) {}
