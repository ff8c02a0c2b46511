// The frame of every poll screen and its small text helpers.
#pragma once

// Where the door is installed, set by the build; the background screen installed with it lies
// there.
#ifndef PLEBISCO_DATA_DIR
#define PLEBISCO_DATA_DIR "/usr/local/share/plebisco"
#endif

// The background screen: this name in the door's folder (in any letter case), else the one
// installed with the door; without either, every screen starts from a cleared screen.
inline constexpr const char* background_file_name = "PLEBISCO.ANS";
inline constexpr const char* installed_background_file = PLEBISCO_DATA_DIR "/PLEBISCO.ANS";
// Another place for the installed background (tests); nullptr puts the installed one back.
void set_installed_background(const char* path);

void draw_screen_frame(const char* title);  // nullptr: no title
void show_status(const char* message, int wait);
void show_centred(int row, const char* text);
// The scene-style form of the text (in work_line) when scene_style is on, else the text itself.
const char* apply_scene_style(const char* text);
void print_styled(const char* text);
// Prints a text literally: door_print with "%s".
void print_literal(const char* text);
