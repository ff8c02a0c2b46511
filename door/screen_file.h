// Screen files: sent to the caller byte for byte and rendered on the local console, with page
// pausing and the caller's pause and stop requests. RIP files go to the caller only; the local
// console shows a companion file of the same name or a notice window instead. Names are found
// in any letter case; only regular files are shown. The display ends at the file's end-of-file
// mark (Ctrl-Z), so a SAUCE record behind it reaches neither screen.
#pragma once

#include "platform/console.h"
#include "platform/read_only_file.h"

// File variants, tried from the highest down when a name has no extension.
inline constexpr int screen_variant_ascii = 1;  // ".ASC", always
inline constexpr int screen_variant_ansi = 2;   // ".ANS", callers with ANSI
inline constexpr int screen_variant_avatar = 3; // ".AVT", callers with AVATAR
inline constexpr int screen_variant_rip = 4;    // ".RIP", callers with RIP

using ScreenFileHandle = platform::ReadOnlyFile;

struct FoundScreenFile {
  ScreenFileHandle file;  // open for reading raw bytes; empty when nothing was found
  int variant = 0;
};

// Shows a screen file on both screens. 1 when it was shown (a display the caller stopped
// included); 0 when no name is given or no file can be opened.
int door_show_file(const char* name);
// Forgets the cached screen file (door_reset_for_tests).
void screen_file_reset();
// Opens the first of name.RIP, .AVT, .ANS, .ASC, from `start_variant` down, that exists and
// suits the caller's terminal.
FoundScreenFile find_screen_file(const char* name, int start_variant);
// The local notice window shown while a RIP file without companion goes to the caller: the
// name in upper case (".RIP" added when `add_extension`), centred in a framed window on rows
// 10 to 14 that saves what it covers; the cursor is hidden. False when it cannot be opened.
bool show_rip_notice(const char* name, bool add_extension, platform::ConsoleWindow& window);
// The page prompt. Returns 1 to continue, 0 to stop; the non-stop answer switches
// `page_pausing` off (for the rest of the current file).
int door_page_prompt(bool& page_pausing);
