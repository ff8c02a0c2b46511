// Keys as a terminal sends them: xterm's sequences for the operator's terminal, the same
// sequences from a caller's ANSI terminal program (which sends Backspace as 8, not 127).
#pragma once

#include <string>

#include "tests/e2e/harness/screen.h"

namespace e2e {

enum class Key {
  enter, escape, backspace, tab, del, insert, home, end, page_up, page_down,
  up, down, left, right,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10,
};

// The bytes one key press sends from a terminal of this type.
std::string key_bytes(Key key, TerminalType type);
// Alt and a letter: ESC and the letter, as xterm sends it with its meta key sending escape.
std::string alt_bytes(char letter);
// F1 to F10 by number.
Key function_key(int n);

}  // namespace e2e
