// Code page 437 <-> UTF-8 on the caller's line: see charset_filter.h.
#include "platform/charset_filter.h"

#include "platform/cp437.h"

namespace platform {

namespace {

// Low bytes that a terminal acts on: they stay as they are.
constexpr bool kept_as_control(unsigned char byte) {
  switch (byte) {
    case 0x00:  // NUL
    case 0x07:  // BEL
    case 0x08:  // BS
    case 0x09:  // HT
    case 0x0A:  // LF
    case 0x0B:  // VT
    case 0x0D:  // CR
    case 0x1B:  // ESC
      return true;
    default:
      return false;
  }
}

// The form feed that clears a BBS terminal's screen does not clear a UTF-8 terminal's: there
// it becomes the ANSI home and clear.
constexpr char clear_screen[] = "\x1b[H\x1b[2J";

struct Encoded {
  char bytes[sizeof clear_screen] = {};
  unsigned char length = 0;
};

constexpr Encoded encode_one(unsigned char byte) {
  Encoded e{};
  if (byte == 0x0C) {
    for (std::size_t i = 0; i + 1 < sizeof clear_screen; ++i) e.bytes[i] = clear_screen[i];
    e.length = sizeof clear_screen - 1;
    return e;
  }
  if (byte < 0x20 ? kept_as_control(byte) : byte < 0x80) {
    e.bytes[0] = static_cast<char>(byte);
    e.length = 1;
    return e;
  }
  const char32_t cp = cp437::unicode_table[byte];
  if (cp < 0x800) {
    e.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    e.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    e.length = 2;
  } else {
    e.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    e.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    e.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    e.length = 3;
  }
  return e;
}

constexpr std::array<Encoded, 256> make_encoding() {
  std::array<Encoded, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b)
    table[b] = encode_one(static_cast<unsigned char>(b));
  return table;
}

constexpr std::array<Encoded, 256> encoding = make_encoding();

// Every glyph of the table lies in the Basic Multilingual Plane: three bytes at most.
static_assert(encoding[0xFF].length == 2 && encoding[0xDB].length == 3);
static_assert(encoding[0x10].length == 3 && encoding[0x1B].length == 1);

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

LineCharset charset_from_name(std::string_view name) {
  return equal_ignoring_case(name, "utf8") || equal_ignoring_case(name, "utf-8")
             ? LineCharset::utf8
             : LineCharset::cp437;
}

std::string_view CharsetFilter::encoded(unsigned char byte) {
  const Encoded& e = encoding[byte];
  return {e.bytes, e.length};
}

void CharsetFilter::encode(const char* in, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const Encoded& e = encoding[static_cast<unsigned char>(in[i])];
    out.append(e.bytes, e.length);
  }
}

void CharsetFilter::finish_sequence(std::string& out) {
  const char32_t cp = code_point_;
  state_ = State::ground;
  int byte = -1;
  if (cp >= minimum_ && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
    byte = cp437::from_unicode(cp);
  out.push_back(byte >= 0x80 ? static_cast<char>(byte) : '?');
}

void CharsetFilter::decode(const char* in, std::size_t n, std::string& out) {
  std::size_t i = 0;
  while (i < n) {
    const auto byte = static_cast<unsigned char>(in[i]);
    if (state_ != State::ground) {
      if ((byte & 0xC0) != 0x80) {
        // Broken off: one '?' for the unfinished character, then the byte starts afresh.
        out.push_back('?');
        state_ = State::ground;
        continue;
      }
      code_point_ = code_point_ << 6 | (byte & 0x3Fu);
      ++i;
      if (state_ == State::need_one)
        finish_sequence(out);
      else
        state_ = state_ == State::need_three ? State::need_two : State::need_one;
      continue;
    }
    ++i;
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      code_point_ = byte & 0x1Fu;
      minimum_ = 0x80;
      state_ = State::need_one;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      code_point_ = byte & 0x0Fu;
      minimum_ = 0x800;
      state_ = State::need_two;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      code_point_ = byte & 0x07u;
      minimum_ = 0x10000;
      state_ = State::need_three;
    } else {
      // A stray continuation byte, C0/C1 (always overlong) or F5 to FF (beyond Unicode).
      out.push_back('?');
    }
  }
}

}  // namespace platform
