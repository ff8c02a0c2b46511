// The configuration file: keyword lines (case-insensitive, ';' starts a comment), the value
// parsers, the custom drop file described line by line, and the late settings that win over
// the drop file.
#pragma once

#include <cstdint>

// The configuration reader of door_start: reads the file, runs door_start_second_stage, then
// applies the late settings.
void read_config_file();
// The two halves around the second stage: the file's lines (steps up to closing the file and
// the custom drop file), and the late settings (paging hours, InactivityTimeout, SysopName,
// SystemName, PageDuration, DoorDir).
void config_file_read_lines();
void config_file_apply_late_settings();

// Skips everything up to the first decimal digit, then reads a decimal number; no digit
// gives 0 (a minus sign is skipped like any other character). Saturates at 0xFFFFFFFF.
long parse_config_number(const char* text);
// Skips up to the first decimal digit, then reads a hexadecimal number (3F8 gives 0x3F8,
// F8 gives 8). Saturates at 0xFFFFFFFF.
unsigned long parse_config_hex(const char* text);
// Skips blanks; true when the next character is one of 1, G, T, Y (any case).
bool parse_config_flag(const char* text);
// Skips blanks, then reads up to three numbers separated by ':', '.', ',' or ';'; `count`
// tells how many were read (missing ones are 0). Returns the position reached, so a second
// call reads the next time of the same value.
const char* parse_config_times(const char* text, int numbers[3], int& count);
