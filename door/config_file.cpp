// Placeholder so that the tree links; replaced by the real unit.
#include "door/config_file.h"
#include "door/session.h"
void read_config_file() { door_start_second_stage(); }
long parse_config_number(const char*) { return 0; }
unsigned long parse_config_hex(const char*) { return 0; }
bool parse_config_flag(const char*) { return false; }
const char* parse_config_times(const char* t, int[3], int& c) { c = 0; return t; }
