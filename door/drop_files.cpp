// Placeholder so that the tree links; replaced by the real unit.
#include "door/drop_files.h"
bool find_drop_file(const char*, char*, std::size_t) { return false; }
bool read_drop_file() { return false; }
