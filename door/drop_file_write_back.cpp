// Placeholder so that the tree links; replaced by the real unit.
#include "door/drop_file_write_back.h"
void write_back_drop_file() {}
