// The local terminal's key sequences decoded into PC keyboard codes (scan code in the high
// byte, character in the low byte), one byte at a time. Understands the xterm, VT220 and Linux
// console forms: CSI A-D/H/F, SS3 A-D/H/F/P-S, CSI n~ (Home, Insert, Delete, End, Page keys,
// F1-F12), ESC [ [ A-E (Linux console F1-F5), ESC and a letter or digit as Alt and that key,
// and UTF-8 characters as their code page 437 byte. Modifier parameters (CSI 1;5A) are read
// past: the plain key is given. An over-long sequence is dropped whole.
// The decoder keeps no clock: a sequence that stopped short (ESC alone, ESC O, ESC [) is ended
// by expire() when the caller's short timeout has passed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/cp437.h"

namespace platform {

enum class KeyDecoderState {
  ground,        // between keys
  escape,        // ESC read: a lone ESC, an Alt key or a sequence
  csi,           // ESC [ and parameter bytes
  csi_function,  // ESC [ [ of the Linux console's F1-F5
  ss3,           // ESC O
  discard,       // an over-long CSI sequence, dropped up to its final byte
};

// The keys completed by one byte (at most a few: ESC then the key that followed it, or '?' for
// a broken UTF-8 character then the byte that broke it).
struct KeyOutput {
  std::array<std::uint16_t, 4> codes{};
  std::size_t count = 0;
  void push(std::uint16_t code) {
    if (count < codes.size()) codes[count++] = code;
  }
};

inline constexpr std::size_t key_sequence_limit = 16;  // parameter bytes of one CSI sequence

class KeyDecoder {
 public:
  void feed(std::uint8_t byte, KeyOutput& out);
  // The short timeout passed while a sequence was unfinished: ESC alone is the ESC key, ESC O
  // and ESC [ are Alt+O and Alt+[, a sequence cut off after its parameters is dropped.
  void expire(KeyOutput& out);
  // A sequence has begun, so the caller must run the timeout.
  bool waiting() const { return state_ != KeyDecoderState::ground; }
  KeyDecoderState state() const { return state_; }
  void reset();

 private:
  void ground(std::uint8_t byte, KeyOutput& out);
  void ground_ascii(std::uint8_t byte, KeyOutput& out);
  void escape(std::uint8_t byte, KeyOutput& out);
  void csi(std::uint8_t byte, KeyOutput& out);
  void dispatch_csi(std::uint8_t final_byte, KeyOutput& out);
  void csi_function(std::uint8_t byte, KeyOutput& out);
  void ss3(std::uint8_t byte, KeyOutput& out);
  void discard(std::uint8_t byte, KeyOutput& out);
  // A control byte or ESC inside a sequence abandons it and counts on its own.
  bool abandon_on_control(std::uint8_t byte, KeyOutput& out);

  KeyDecoderState state_ = KeyDecoderState::ground;
  std::array<char, key_sequence_limit> sequence_{};
  std::size_t length_ = 0;
  cp437::Utf8Decoder utf8_;
};

// The PC code of a character byte typed on its own (code page 437): US-layout scan codes for
// ASCII, Enter 0x1C0D, Backspace 0x0E08 (also for DEL, which terminals send for it), Tab
// 0x0F09, Ctrl+letter, and scan 0 for the bytes above 127.
std::uint16_t character_key(std::uint8_t character);

}  // namespace platform
