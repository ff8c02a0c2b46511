// The frame of every poll screen and its small text helpers.
#pragma once

inline constexpr const char* background_file_name = "PLEBISCO.ANS";

void draw_screen_frame(const char* title);  // nullptr: no title
void show_status(const char* message, int wait);
void show_centred(int row, const char* text);
// The scene-style form of the text (in work_line) when scene_style is on, else the text itself.
const char* apply_scene_style(const char* text);
void print_styled(const char* text);
// Prints a text literally: door_print with "%s".
void print_literal(const char* text);
