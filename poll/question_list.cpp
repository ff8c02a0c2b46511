// Placeholder so that the tree links; replaced by the real unit.
#include "poll/question_list.h"
int pick_question(int, const char*, std::int16_t&, bool) { return -1; }
