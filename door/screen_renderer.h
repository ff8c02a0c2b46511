// The local renderer of screen files: turns the ANSI (the ANSI.SYS subset of X3.64 / ECMA-48)
// and AVATAR (AVT/0+) sequences of a file into cells of the local console, and keeps
// `current_attribute` in step with the colour the caller's terminal is left in.
//
// One byte at a time, so a sequence split across two feeds renders as in one. Everything it
// writes is clamped to the 80 x 25 console model. Every well-formed control sequence (ESC [,
// parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, a final byte 0x40-0x7E) is read as one;
// those it does not know are ignored. A zero byte in text is dropped, as the caller's terminal
// drops it. The first Ctrl-Z outside an AVATAR command's arguments is the end of the file, as
// DOS showed such files: what follows (a SAUCE record) is not drawn.
#pragma once

#include <cstddef>
#include <string_view>

// No sequence in progress, insert mode off, saved cursor home, clear-screen attribute 0x07.
void screen_renderer_reset();
// Renders bytes at the console cursor. Returns how many of them belong to the picture: all,
// or those before the end-of-file mark (0 once the mark has been met).
std::size_t screen_renderer_feed(std::string_view bytes);
// True once the end-of-file mark has been met (until the next reset).
bool screen_renderer_ended();
// True when no sequence is in progress (between two sequences, or after the end).
bool screen_renderer_idle();
