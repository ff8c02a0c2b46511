// Terminal modes and descriptor flags that the door changes and must put back: saved once,
// restored by a plain call that is safe inside a signal handler.
#pragma once

#include <termios.h>

namespace platform {

struct SavedTerminalMode {
  int fd = -1;
  termios mode{};
  bool saved = false;
};

// Remembers the mode of the terminal `fd`; false when `fd` is no terminal.
bool save_terminal_mode(SavedTerminalMode& saved, int fd);
// Puts the remembered mode back (async-signal-safe); nothing when none was saved.
void restore_terminal_mode(const SavedTerminalMode& saved);

// The local keyboard: no line editing, no echo, no flow control, CR kept as CR, reads that
// return at once; Ctrl-C still raises SIGINT, the quit and suspend keys are off. Output
// processing stays as it was.
void make_keyboard_mode(termios& mode);
// A caller's line: raw 8-bit both ways (used with O_NONBLOCK, so reads return at once).
void make_line_mode(termios& mode);

struct SavedDescriptorFlags {
  int fd = -1;
  int flags = 0;
  bool saved = false;
};

bool save_descriptor_flags(SavedDescriptorFlags& saved, int fd);
void restore_descriptor_flags(const SavedDescriptorFlags& saved);  // async-signal-safe
bool set_non_blocking(int fd);

}  // namespace platform
