// The local renderer of screen files: turns the ANSI (the ANSI.SYS subset of X3.64 / ECMA-48)
// and AVATAR (AVT/0+) sequences of a file into cells of the local console, and keeps
// `current_attribute` in step with the colour the caller's terminal is left in.
//
// One byte at a time, so a sequence split across two feeds renders as in one. Everything it
// writes is clamped to the 80 x 25 console model.
#pragma once

#include <string_view>

// No sequence in progress, insert mode off, saved cursor home, clear-screen attribute 0x07.
void screen_renderer_reset();
// Renders bytes at the console cursor.
void screen_renderer_feed(std::string_view bytes);
// True when no sequence is in progress (between two sequences).
bool screen_renderer_idle();
