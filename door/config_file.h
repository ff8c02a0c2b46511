// The configuration file: keyword lines, value parsers, the custom drop file, late settings.
#pragma once

#include <cstdint>

void read_config_file();

long parse_config_number(const char* text);
unsigned long parse_config_hex(const char* text);
bool parse_config_flag(const char* text);
// Reads up to three numbers separated by ':', '.', ',' or ';'; returns the position reached.
const char* parse_config_times(const char* text, int numbers[3], int& count);
