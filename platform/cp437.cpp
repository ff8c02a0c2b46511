// Code page 437 to UTF-8 for the local display and UTF-8 callers, and the incremental UTF-8
// decoder that turns typed UTF-8 back into code page 437 bytes.
#include "platform/cp437.h"

namespace cp437 {

// Converts between code page 437 bytes and UTF-8 in both directions. Outgoing text is looked up in
// unicode_table byte by byte and encoded here; incoming text passes through Utf8Decoder, which
// keeps a partial sequence between calls and yields at most one byte per feed, plus one held for
// next(). Text from outside is validated as a whole first, which decides whether it is decoded or
// kept as it stands.
void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past the Unicode range have no UTF-8 form, so U+FFFD is written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+2588 becomes E2 96 88: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_utf8(std::string_view bytes, bool show_glyphs) {
  std::string out;
  // Only an estimate; a glyph can take three bytes, and the string then grows.
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool control = b < 0x20 || b == 0x7F;
    if (control && !show_glyphs)
      out.push_back(c);
    else
      append_utf8(out, unicode_table[b]);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view bytes) {
  out += '"';
  for (const char c : to_utf8(bytes)) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      constexpr std::string_view hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
}

namespace {

constexpr int replacement = '?';

// The code page 437 byte of a code point that took more than one UTF-8 byte. Such a code point
// never stands for a control byte: a typed ♥ must not arrive as Ctrl-C.
int multi_byte_result(char32_t cp, int length) {
  const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) ||
                        (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return replacement;
  const int b = from_unicode(cp);
  if (b < 0x20 || b == 0x7F) return replacement;  // unmappable (-1) or a control byte
  return b;
}

}  // namespace

// Returns a finished byte, '?' for bad input, or -1 while a sequence is incomplete. Each call
// drops an unread held result, so next() must be read before the following feed.
int Utf8Decoder::feed(unsigned char byte) {
  held_ = -1;
  if (remaining_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
      if (--remaining_ == 0) return multi_byte_result(code_point_, length_);
      return -1;
    }
    // The sequence broke off: '?' for it, then this byte begins afresh.
    remaining_ = 0;
    // The inner call sees no open sequence, so it recurses only once. E2 followed by 'A' returns
    // '?' now and leaves 'A' for next(); the inner call resets held_, which is why it is set
    // afterwards.
    const int again = feed(byte);
    held_ = again;
    return replacement;
  }
  if (byte < 0x80) return byte;
  if (byte >= 0xC2 && byte <= 0xDF) {
    code_point_ = byte & 0x1Fu;
    remaining_ = length_ = 2;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_point_ = byte & 0x0Fu;
    remaining_ = length_ = 3;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_point_ = byte & 0x07u;
    remaining_ = length_ = 4;
  } else {
    return replacement;  // a stray continuation byte or a lead byte no UTF-8 uses
  }
  // The count set above includes the lead byte, which is now used up; length_ keeps the full
  // length for the overlong check.
  --remaining_;
  return -1;
}

// Accepts the same lead bytes as the decoder; empty text is valid.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int length = 1;
    char32_t cp = lead;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(length) > bytes.size()) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    // Two-byte overlongs cannot get here because leads C0 and C1 are refused. ED A0 80 yields D800
    // and fails as a surrogate.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// Pure ASCII reports false in was_utf8, as both readings agree. One malformed sequence makes the
// whole text count as code page 437 bytes.
std::string text_from_outside(std::string_view bytes, bool* was_utf8) {
  bool beyond_ascii = false;
  for (const char c : bytes) beyond_ascii = beyond_ascii || static_cast<unsigned char>(c) >= 0x80;
  const bool utf8 = beyond_ascii && is_valid_utf8(bytes);
  if (was_utf8) *was_utf8 = utf8;
  std::string out;
  out.reserve(bytes.size());
  if (utf8) {
    Utf8Decoder decoder;
    for (const char c : bytes) {
      // next() is not needed: validated text has no broken sequences, so nothing is ever held.
      const int b = decoder.feed(static_cast<unsigned char>(c));
      if (b >= 0) out.push_back(static_cast<char>(b));
    }
  } else {
    out.assign(bytes);
  }
  // Applied to both branches, since single-byte controls pass through the decoder unchanged.
  replace_control_bytes(out.data(), out.size());
  return out;
}

// Hands over the held result once; later calls give -1.
int Utf8Decoder::next() {
  const int held = held_;
  held_ = -1;
  return held;
}

}  // namespace cp437
