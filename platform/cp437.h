// Code page 437: the byte set of every text the door shows or stores.
// Source files write texts in readable UTF-8; CP437("Löschen") turns such a literal into its
// code page 437 bytes at compile time (an unmappable character is a compile error).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp437 {

// Unicode code point of each code page 437 byte, as the IBM PC shows it (0 to 31 as glyphs).
inline constexpr std::array<char16_t, 256> unicode_table = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The code page 437 byte for a code point, or -1. Controls and ASCII map to themselves.
constexpr int from_unicode(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int b = 0x80; b < 256; ++b)
    if (unicode_table[static_cast<std::size_t>(b)] == cp) return b;
  // Graphic forms of the low bytes (the glyphs of 1 to 31), and ß written as the German sharp s.
  for (int b = 1; b < 32; ++b)
    if (unicode_table[static_cast<std::size_t>(b)] == cp) return b;
  if (cp == 0x03B2) return 0xE1;  // β looks like ß on the PC
  return -1;
}

// Bytes below 32 and 127 are controls on a terminal and in a log: a text from outside the
// program (a data file, a drop file, a caller) shows each of them as '?'.
constexpr bool is_control_byte(unsigned char b) { return b < 0x20 || b == 0x7F; }
constexpr char printable(char byte) {
  return is_control_byte(static_cast<unsigned char>(byte)) ? '?' : byte;
}
inline void replace_control_bytes(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = printable(text[i]);
}
inline std::string printable(std::string_view text) {
  std::string out(text);
  replace_control_bytes(out.data(), out.size());
  return out;
}

// A fixed-size code page 437 text built at compile time.
template <std::size_t N>
struct Text {
  char bytes[N] = {};
  std::size_t length = 0;
  bool ok = true;
  constexpr const char* c_str() const { return bytes; }
  constexpr std::size_t size() const { return length; }
  constexpr std::string_view view() const { return {bytes, length}; }
  constexpr operator std::string_view() const { return view(); }
};

template <std::size_t N>
constexpr Text<N> from_utf8(const char (&utf8)[N]) {
  Text<N> out{};
  std::size_t i = 0;
  while (i + 1 < N) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 2 < N) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 3 < N) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      len = 3;
    } else {
      out.ok = false;
      return out;
    }
    const int b = from_unicode(cp);
    if (b < 0) {
      out.ok = false;
      return out;
    }
    out.bytes[out.length++] = static_cast<char>(b);
    i += len;
  }
  return out;
}

// UTF-8 form of a code page 437 byte string, for local display and UTF-8 callers.
// Control bytes below 32 pass through unchanged; show_glyphs maps them to their PC glyphs.
std::string to_utf8(std::string_view bytes, bool show_glyphs = false);
void append_utf8(std::string& out, char32_t cp);
// A code page 437 text appended to `out` as a JSON string in UTF-8, quoted and escaped.
void append_json_string(std::string& out, std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);
// A text from outside the door (a drop file), as code page 437 that never acts on a terminal:
// valid UTF-8 with characters beyond ASCII is converted (a character code page 437 lacks
// becomes '?'); any other text is taken as code page 437 bytes; control bytes become '?'.
// `was_utf8` tells whether the text was converted from UTF-8.
std::string text_from_outside(std::string_view bytes, bool* was_utf8 = nullptr);

// Incremental UTF-8 to code page 437 decoder for input; invalid or unmappable input gives '?'.
// A character written with more than one UTF-8 byte never yields a control byte (a typed ♥,
// the glyph of byte 3, gives '?' rather than Ctrl-C).
class Utf8Decoder {
 public:
  // Feeds one byte; returns the code page 437 byte completed by it, or -1 when none yet.
  // A byte that breaks off an unfinished sequence yields '?' for the sequence; whatever the
  // byte itself completes is then given by next().
  int feed(unsigned char byte);
  // A second byte completed by the last feed, or -1.
  int next();
  bool in_sequence() const { return remaining_ > 0; }
  void reset() { remaining_ = 0; held_ = -1; }

 private:
  char32_t code_point_ = 0;
  int remaining_ = 0;
  int length_ = 0;
  int held_ = -1;
};

}  // namespace cp437

#define CP437(literal)                                                       \
  ([]() -> const auto& {                                                     \
    static constexpr auto cp437_text_ = ::cp437::from_utf8(literal);         \
    static_assert(cp437_text_.ok, "text has no code page 437 form: " literal); \
    return cp437_text_;                                                      \
  }())

// A named code page 437 constant at namespace or class scope.
#define CP437_CONSTANT(name, literal)                 \
  constexpr auto name = ::cp437::from_utf8(literal); \
  static_assert(name.ok, "text has no code page 437 form: " literal)
