// Placeholder so that the tree links; replaced by the real unit.
#include "poll/adding.h"
void add_question() {}
