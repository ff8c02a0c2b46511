// Key sequence decoder of the local keyboard: one state machine over the terminal's bytes.
#include "platform/key_decoder.h"

#include "platform/keyboard.h"

namespace platform {

namespace {

// US-layout scan codes of the ASCII characters (0 where the key has none).
constexpr std::array<std::uint8_t, 128> make_scan_codes() {
  std::array<std::uint8_t, 128> scan{};
  const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  // Scan codes run on along a row, so its first code is enough: in the row from 0x1E, 'a' gets
  // 0x1E and 'd' 0x20.
  const std::uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
  for (int r = 0; r < 4; ++r) {
    // The end is looked for in the unshifted row only, so each shifted row must have the same
    // length and key order: '/' and '?' both stand at index 10 and get 0x35.
    for (int i = 0; rows[r][i] != '\0'; ++i) {
      scan[static_cast<std::size_t>(rows[r][i])] = static_cast<std::uint8_t>(first[r] + i);
      scan[static_cast<std::size_t>(shifted[r][i])] = static_cast<std::uint8_t>(first[r] + i);
    }
  }
  scan[' '] = 0x39;
  return scan;
}
constexpr std::array<std::uint8_t, 128> scan_codes = make_scan_codes();

constexpr std::uint16_t code(std::uint8_t scan, std::uint8_t character) {
  return static_cast<std::uint16_t>((scan << 8) | character);
}

bool is_final(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_parameter(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

// Alt with a digit or one of the keys beside them, as the BIOS gives them.
std::uint16_t alt_symbol(std::uint8_t byte) {
  // The digits run on from 0x78: '1' gives 0x7800 and '9' 0x8000.
  if (byte >= '1' && byte <= '9') return code(static_cast<std::uint8_t>(0x78 + byte - '1'), 0);
  switch (byte) {
    case '0': return 0x8100;
    case '-': return 0x8200;
    case '=': return 0x8300;
    case 0x7F:
    case 0x08: return 0x0E00;  // Alt+Backspace
    case 0x0D: return 0x1C00;  // Alt+Enter
    case 0x09: return 0xA500;  // Alt+Tab
    default: return 0;
  }
}

// The keys of CSI n ~ by their first parameter.
std::uint16_t tilde_key(int n) {
  switch (n) {
    case 1: case 7: return key::home;
    case 2: return key::insert;
    case 3: return key::del;
    case 4: case 8: return key::end;
    case 5: return key::page_up;
    case 6: return key::page_down;
    case 11: case 12: case 13: case 14: case 15: return key::function(n - 10);
    // The numbers skip 16, so the offset grows by one: 15 is F5 and 17 is F6.
    case 17: case 18: case 19: case 20: case 21: return key::function(n - 11);
    case 23: return 0x8500;  // F11
    case 24: return 0x8600;  // F12
    default: return 0;
  }
}

}  // namespace

namespace key {
std::uint16_t alt_letter(char letter) {
  const auto c = static_cast<unsigned char>(letter);
  const bool is_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return is_letter ? code(scan_codes[c], 0) : 0;
}
}  // namespace key

std::uint16_t character_key(std::uint8_t c) {
  switch (c) {
    case 0x00: return 0x0300;  // Ctrl+2
    case 0x08:
    case 0x7F: return key::backspace;
    case 0x09: return key::tab;
    case 0x0A: return 0x1C0A;  // Ctrl+Enter
    case 0x0D: return key::enter;
    case 0x1B: return key::escape;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: break;
  }
  // Control bytes number the letters from 1: 0x03 becomes 'c', scan code 0x2E, so the key is
  // 0x2E03.
  if (c < 0x20) return code(scan_codes[static_cast<std::size_t>('a' + c - 1)], c);  // Ctrl+letter
  if (c < 0x80) return code(scan_codes[c], c);
  return c;
}

// Drops a half-read UTF-8 character too, which expire() does not. The bytes in sequence_ may stay,
// since only the first length_ of them are read.
void KeyDecoder::reset() {
  state_ = KeyDecoderState::ground;
  length_ = 0;
  utf8_.reset();
}

// Keys are added to what `out` already holds, and it takes four at most, so hand in an empty one
// for each byte.
void KeyDecoder::feed(std::uint8_t byte, KeyOutput& out) {
  switch (state_) {
    case KeyDecoderState::ground: ground(byte, out); break;
    case KeyDecoderState::escape: escape(byte, out); break;
    case KeyDecoderState::csi: csi(byte, out); break;
    case KeyDecoderState::csi_function: csi_function(byte, out); break;
    case KeyDecoderState::ss3: ss3(byte, out); break;
    case KeyDecoderState::discard: discard(byte, out); break;
  }
}

void KeyDecoder::expire(KeyOutput& out) {
  switch (state_) {
    case KeyDecoderState::escape: out.push(key::escape); break;
    case KeyDecoderState::ss3: out.push(key::alt_letter('o')); break;
    case KeyDecoderState::csi:
      if (length_ == 0) out.push(0x1A00);  // Alt+[
      break;
    default: break;
  }
  state_ = KeyDecoderState::ground;
  length_ = 0;
}

void KeyDecoder::ground(std::uint8_t byte, KeyOutput& out) {
  // An ASCII byte takes the short way only between characters; inside one, the UTF-8 decoder must
  // see it to report the broken character first.
  if (byte < 0x80 && !utf8_.in_sequence()) {
    ground_ascii(byte, out);
    return;
  }
  const int first = utf8_.feed(byte);
  if (first >= 0) out.push(character_key(static_cast<std::uint8_t>(first)));
  const int second = utf8_.next();
  if (second >= 0) {
    // An ESC that broke a character must still start a sequence: 0xC3 then 0x1B gives '?' and
    // leaves the state at escape, with no ESC key yet.
    if (byte < 0x80)
      ground_ascii(byte, out);  // the byte that broke the character counts on its own
    else
      out.push(character_key(static_cast<std::uint8_t>(second)));
  }
}

void KeyDecoder::ground_ascii(std::uint8_t byte, KeyOutput& out) {
  if (byte == 0x1B) {
    state_ = KeyDecoderState::escape;
    return;
  }
  out.push(character_key(byte));
}

// True means the byte is dealt with and the state is set, so the handler must return at once and
// change neither. DEL and the bytes from 0x80 up break a sequence as well.
bool KeyDecoder::abandon_on_control(std::uint8_t byte, KeyOutput& out) {
  if (byte == 0x1B) {
    state_ = KeyDecoderState::escape;
    length_ = 0;
    return true;
  }
  if (byte < 0x20 || byte >= 0x7F) {
    state_ = KeyDecoderState::ground;
    length_ = 0;
    ground(byte, out);
    return true;
  }
  return false;
}

void KeyDecoder::escape(std::uint8_t byte, KeyOutput& out) {
  if (byte == '[') {
    state_ = KeyDecoderState::csi;
    length_ = 0;
    return;
  }
  // Capital O and [ are held back, as they may introduce a sequence; a small o falls through to
  // alt_letter and gives Alt+O at once.
  if (byte == 'O') {
    state_ = KeyDecoderState::ss3;
    return;
  }
  if (byte == 0x1B) {  // ESC ESC: the first one was a lone ESC
    out.push(key::escape);
    return;
  }
  state_ = KeyDecoderState::ground;
  if (const std::uint16_t alt = key::alt_letter(static_cast<char>(byte))) {
    out.push(alt);
    return;
  }
  if (const std::uint16_t alt = alt_symbol(byte)) {
    out.push(alt);
    return;
  }
  // No Alt key fits, so the two bytes count as separate keys: ESC and ';' give 0x011B and 0x273B.
  out.push(key::escape);
  ground(byte, out);
}

void KeyDecoder::csi(std::uint8_t byte, KeyOutput& out) {
  // Must come before the general path, because '[' is itself in the range of final bytes and would
  // end the sequence.
  if (length_ == 0 && byte == '[') {
    state_ = KeyDecoderState::csi_function;
    return;
  }
  if (abandon_on_control(byte, out)) return;
  if (is_parameter(byte)) {
    // The 17th parameter byte does not fit. Going back to ground here would let the rest of the
    // sequence come out as typed characters.
    if (length_ == sequence_.size()) {
      state_ = KeyDecoderState::discard;
      length_ = 0;
      return;
    }
    sequence_[length_++] = static_cast<char>(byte);
    return;
  }
  // What is left here is 0x40 to 0x7E, a final byte. length_ is cleared only afterwards, because
  // dispatch_csi reads the parameters through it.
  dispatch_csi(byte, out);
  state_ = KeyDecoderState::ground;
  length_ = 0;
}

void KeyDecoder::dispatch_csi(std::uint8_t final_byte, KeyOutput& out) {
  // The first parameter; modifiers after a ';' are read past.
  int first = 0;
  bool digits = false;
  for (std::size_t i = 0; i < length_ && sequence_[i] != ';'; ++i) {
    const char c = sequence_[i];
    if (c < '0' || c > '9') return;  // private or intermediate bytes: no key of ours
    first = first * 10 + (c - '0');
    digits = true;
  }
  switch (final_byte) {
    case 'A': out.push(key::up); break;
    case 'B': out.push(key::down); break;
    case 'C': out.push(key::right); break;
    case 'D': out.push(key::left); break;
    case 'H': out.push(key::home); break;
    case 'F': out.push(key::end); break;
    case 'Z': out.push(0x0F00); break;  // Shift+Tab
    case 'P': case 'Q': case 'R': case 'S':
      out.push(key::function(final_byte - 'P' + 1));
      break;
    case '~':
      // With "15" before the ~, `first` is 15 and tilde_key gives function(5), 0x3F00. A number it
      // does not know gives 0, and no key is pushed.
      if (digits)
        if (const std::uint16_t k = tilde_key(first)) out.push(k);
      break;
    default: break;
  }
}

void KeyDecoder::csi_function(std::uint8_t byte, KeyOutput& out) {
  if (abandon_on_control(byte, out)) return;
  if (byte >= 'A' && byte <= 'E') out.push(key::function(byte - 'A' + 1));
  state_ = KeyDecoderState::ground;
}

void KeyDecoder::ss3(std::uint8_t byte, KeyOutput& out) {
  if (abandon_on_control(byte, out)) return;
  state_ = KeyDecoderState::ground;
  switch (byte) {
    case 'A': out.push(key::up); return;
    case 'B': out.push(key::down); return;
    case 'C': out.push(key::right); return;
    case 'D': out.push(key::left); return;
    case 'H': out.push(key::home); return;
    case 'F': out.push(key::end); return;
    case 'M': out.push(0xE00D); return;  // keypad Enter
    case 'P': case 'Q': case 'R': case 'S':
      out.push(key::function(byte - 'P' + 1));
      return;
    default: break;
  }
  // Keypad digits come out as those of the main row: 'q' becomes '1', 0x0231. Other bytes end the
  // sequence without a key.
  if (byte >= 'p' && byte <= 'y') out.push(character_key(static_cast<std::uint8_t>('0' + byte - 'p')));
}

void KeyDecoder::discard(std::uint8_t byte, KeyOutput& out) {
  if (abandon_on_control(byte, out)) return;
  if (is_final(byte)) state_ = KeyDecoderState::ground;
}

}  // namespace platform
