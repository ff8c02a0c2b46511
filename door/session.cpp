// Placeholder so that the tree links; replaced by the real unit.
#include "door/session.h"
#include <cstdio>
#include <cstdlib>
DoorSession door_session;
const std::array<const char*, keyword_count> default_config_keywords{};
const std::array<const char*, custom_line_name_count> default_custom_line_names{};
const std::array<const char*, colour_word_count> default_colour_words{};
const std::array<const char*, session_log_text_count> default_session_log_texts{};
void door_start() { door_session.session_active = true; }
void door_start_second_stage() {}
void door_critical_error(const char* m) { std::fprintf(stderr, "Critical Error [DoorKit]: %s", m); std::exit(door_session.critical_errorlevel); }
void to_name_case(char*) {}
const char* make_path(const char*, const char* f) { return f; }
void from_length_prefixed(const std::uint8_t*, std::size_t, char* o) { *o = 0; }
void to_length_prefixed(const char*, std::size_t, std::uint8_t* s) { *s = 0; }
void door_reset_for_tests() { door_session = DoorSession{}; }
