// The local keyboard: the attached terminal in raw mode, its key sequences decoded into PC
// keyboard codes (scan code in the high byte, character in the low byte), as the BIOS gives
// them: arrows 0x4800/0x5000/0x4B00/0x4D00, F1 0x3B00 ... F10 0x4400, Alt+letter (ESC and the
// letter) the BIOS Alt codes, Enter 0x1C0D, ESC 0x011B. A lone ESC is told apart from the start
// of a sequence by a short timeout.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

namespace key {
inline constexpr std::uint16_t up = 0x4800, down = 0x5000, left = 0x4B00, right = 0x4D00;
inline constexpr std::uint16_t home = 0x4700, end = 0x4F00, page_up = 0x4900, page_down = 0x5100;
inline constexpr std::uint16_t insert = 0x5200, del = 0x5300;
inline constexpr std::uint16_t f1 = 0x3B00, f9 = 0x4300, f10 = 0x4400;
inline constexpr std::uint16_t enter = 0x1C0D, escape = 0x011B, backspace = 0x0E08, tab = 0x0F09;
inline constexpr std::uint16_t alt_c = 0x2E00, alt_d = 0x2000, alt_h = 0x2300, alt_j = 0x2400;
inline constexpr std::uint16_t alt_k = 0x2500, alt_l = 0x2600, alt_n = 0x3100;
constexpr std::uint16_t function(int n) {  // F1 to F10
  return static_cast<std::uint16_t>((0x3A + n) << 8);
}
std::uint16_t alt_letter(char letter);  // 0 for a non-letter
}  // namespace key

// Opens the keyboard on the terminal `fd` (raw mode, restored on every way out). Refused
// while the fake keyboard is on, so that unit tests never touch the real terminal.
bool keyboard_attach(int fd);
void keyboard_detach();
bool keyboard_attached();
int keyboard_fd();  // for poll(); -1 when none

// The next decoded key, or nothing. Never blocks.
std::optional<std::uint16_t> keyboard_read();
// A decoded key is ready for keyboard_read (without reading the terminal).
bool keyboard_key_waiting();
// A key from elsewhere (a sysop's monitor), given out after the keys already decoded; on the
// fake keyboard it becomes due now.
void keyboard_inject(std::uint16_t code);
// Milliseconds until a held ESC must be given out as a lone ESC; -1 when none is held.
int keyboard_pending_timeout_ms();

// Puts the terminal in its normal mode for a while (a shell) and back.
void keyboard_suspend();
void keyboard_resume();

// Fake keyboard for tests: keys (PC codes) that become available at a moment of
// monotonic_ms(), in the order of those moments (keys of one moment in the order pushed).
// While it is on, keyboard_read gives only these keys.
void fake_keyboard_enable();  // also empties the script
void fake_keyboard_disable();
bool fake_keyboard_enabled();
void fake_keyboard_push(std::uint16_t code, std::int64_t at_ms = -1);  // -1: now
// Keys pressed now, one per byte of a code page 437 text, each with the code the keyboard
// gives for that character (CR is Enter, ESC the ESC key, 8 Backspace).
void fake_keyboard_push_text(const char* text);
// The moment of the next scripted key, or -1 when none is left (for the virtual waits).
std::int64_t fake_keyboard_next_due_ms();

}  // namespace platform
