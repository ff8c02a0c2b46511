// The caller's character set on the line (DOOR_CHARSET=utf8): what the door sends in code page
// 437 goes out as UTF-8, and what a UTF-8 caller types comes back as the code page 437 bytes a
// code page 437 caller would have sent.
//
// Out: bytes 0x80 to 0xFF become the UTF-8 of their glyph in cp437::unicode_table, the table the
// local display uses. Below 0x80 everything passes unchanged (ANSI sequences, NUL, BEL, BS, HT,
// LF, VT, CR, ESC), except two kinds of byte that a UTF-8 terminal takes otherwise than a BBS
// terminal: the low bytes the door's own texts use as glyphs (► 0x10, ◄ 0x11 and the other PC
// glyphs of 1 to 31 that no terminal acts on), which it would swallow, or switch its character
// set on (SO, SI), go out as their glyphs; and the form feed, which clears a BBS terminal's
// screen but not a UTF-8 terminal's, goes out as ESC [ H ESC [ 2 J. AVATAR, whose parameters
// are raw bytes, is a code page 437 terminal's protocol and has no UTF-8 form.
// In: ASCII passes unchanged; a UTF-8 sequence becomes its code page 437 byte (0x80 to 0xFF);
// a character without such a byte, an invalid or broken-off sequence, an overlong form or a
// surrogate becomes one '?'. A character whose only form is a low glyph byte also becomes '?',
// so that typing a glyph never sends the door a control key.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class LineCharset { cp437, utf8 };

// DOOR_CHARSET: "utf8" or "utf-8" (any case) is UTF-8; anything else, or unset, code page 437.
LineCharset charset_from_name(std::string_view name);

class CharsetFilter {
 public:
  // Code page 437 bytes for the caller, appended to `out` as UTF-8.
  static void encode(const char* in, std::size_t n, std::string& out);
  // The UTF-8 form of one code page 437 byte (the byte itself when it passes unchanged); at
  // most seven bytes.
  static std::string_view encoded(unsigned char byte);
  // The caller's UTF-8, appended to `out` as code page 437. A sequence split over several
  // calls is joined.
  void decode(const char* in, std::size_t n, std::string& out);

 private:
  enum class State { ground, need_one, need_two, need_three };
  void finish_sequence(std::string& out);

  State state_ = State::ground;
  char32_t code_point_ = 0;
  char32_t minimum_ = 0;  // the smallest code point the sequence's length may carry
};

}  // namespace platform
