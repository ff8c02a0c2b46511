// Placeholder so that the tree links; replaced by the real unit.
#include "poll/answering.h"
void answer_questions() {}
