// Placeholder so that the tree links; replaced by the real unit.
#include "poll/results.h"
void view_results() {}
void show_results(const QuestionRecord&) {}
