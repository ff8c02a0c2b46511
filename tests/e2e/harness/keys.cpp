// Key sequences of the emulated terminals.
#include "tests/e2e/harness/keys.h"

namespace e2e {

// The terminal type changes only Backspace and Delete: xterm uses 7F for Backspace, so its Delete
// needs a sequence of its own, while the other types send 08 and keep 7F for Delete. With no
// default label, the compiler can warn when a new Key has no case here.
std::string key_bytes(Key key, TerminalType type) {
  const bool xterm = type == TerminalType::xterm_utf8;
  switch (key) {
    case Key::enter: return "\r";
    case Key::escape: return "\x1b";
    case Key::backspace: return xterm ? "\x7f" : "\x08";
    case Key::tab: return "\t";
    case Key::del: return xterm ? "\x1b[3~" : "\x7f";
    case Key::insert: return "\x1b[2~";
    case Key::home: return "\x1b[H";
    case Key::end: return "\x1b[F";
    case Key::page_up: return "\x1b[5~";
    case Key::page_down: return "\x1b[6~";
    case Key::up: return "\x1b[A";
    case Key::down: return "\x1b[B";
    case Key::right: return "\x1b[C";
    case Key::left: return "\x1b[D";
    case Key::f1: return "\x1bOP";
    case Key::f2: return "\x1bOQ";
    case Key::f3: return "\x1bOR";
    case Key::f4: return "\x1bOS";
    case Key::f5: return "\x1b[15~";
    case Key::f6: return "\x1b[17~";
    case Key::f7: return "\x1b[18~";
    case Key::f8: return "\x1b[19~";
    case Key::f9: return "\x1b[20~";
    case Key::f10: return "\x1b[21~";
  }
  // Reached only by a value that is none of the enumerators; the result is then no bytes.
  return {};
}

std::string alt_bytes(char letter) { return std::string("\x1b") + letter; }

Key function_key(int n) {
  static constexpr Key keys[] = {Key::f1, Key::f2, Key::f3, Key::f4, Key::f5,
                                 Key::f6, Key::f7, Key::f8, Key::f9, Key::f10};
  // Clamps before indexing: 0 gives F1, 12 gives F10.
  return keys[(n < 1 ? 1 : n > 10 ? 10 : n) - 1];
}

}  // namespace e2e
