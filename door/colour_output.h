// Colour-coded formatted output: printf-style texts with colour words between backquotes
// ("`bright yellow`RETURN"), sent to the caller in the terminal's language (ANSI SGR or AVATAR)
// and mirrored on the local console.
#pragma once

#include <cstddef>
#include <cstdint>

// Formats (cut at 511 characters) and prints with the colour codes interpreted.
void door_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The attribute byte described by colour words; parsing stops at `delimiter` (0: none) or the
// end. `stop`, when given, receives the position where parsing ended.
std::uint8_t door_colour_from_name(const char* text, char delimiter = 0, const char** stop = nullptr);
// Makes the caller's terminal and the local console use this attribute; -1 does nothing.
void door_set_colour(int attribute);
// The SGR sequence that changes an ANSI terminal from `current` (-1: unknown) to `attribute`;
// empty when nothing needs to be sent. Returns its length; `out` holds at least 24 bytes.
std::size_t ansi_colour_sequence(int current, std::uint8_t attribute, char* out);
// Sends bytes to the caller (when there is one); shows them locally when `local_echo`.
void door_send_raw(const char* bytes, std::size_t length, bool local_echo);
// A whole string, unformatted: to the caller when connected, always to the local console.
void door_print_text(const char* text);
