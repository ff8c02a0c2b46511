// Placeholder so that the tree links; replaced by the real unit.
#include "poll/deleting.h"
void delete_question() {}
