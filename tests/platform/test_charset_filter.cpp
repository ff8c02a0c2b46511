// The UTF-8 character set of the caller's line: code page 437 out as UTF-8, with controls and
// ANSI sequences untouched; the caller's UTF-8 back to the code page 437 bytes a code page 437
// caller would have sent, '?' for whatever has no such byte or is not valid UTF-8.
#include "platform/charset_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/cp437.h"
#include "tests/platform/byte_strings.h"

namespace {

using platform::CharsetFilter;

std::string encode(std::string_view cp437) {
  std::string out;
  CharsetFilter::encode(cp437.data(), cp437.size(), out);
  return out;
}

std::string decode(std::string_view utf8) {
  CharsetFilter filter;
  std::string out;
  filter.decode(utf8.data(), utf8.size(), out);
  return out;
}

TEST(CharsetFilterEncode, DoorTextsGoOutAsTheirUtf8Glyphs) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  const Case cases[] = {
      {std::string(CP437("Löschen einer Frage").view()), "Löschen einer Frage"},
      {std::string(CP437("Einfügen, Größe, Übersicht").view()), "Einfügen, Größe, Übersicht"},
      {std::string(CP437("Seite -►, Seite ◄-, ESC.").view()), "Seite -►, Seite ◄-, ESC."},
      {std::string(CP437("[Seite 1] ■ ─┌┐└┘│╔═╗").view()), "[Seite 1] ■ ─┌┐└┘│╔═╗"},
      {"\xFF", "\u00A0"},   // the last byte of the code page: no 0xFF ever reaches the wire
      {"\xE1", "ß"},
      {"\xDB\xB0", "█░"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.cp437), c.utf8) << shown(c.cp437);
}

TEST(CharsetFilterEncode, ControlsAnsiSequencesAndAsciiPassUnchangedButFormFeedClears) {
  const std::string passing =
      "\x1b[2J\x1b[1;33;44mHallo\x1b[0m\r\n\a\b\t\v\x1b[12;40H\x7f" + std::string(1, '\0');
  EXPECT_EQ(shown(encode(passing)), shown(passing));
  // The form feed that clears a BBS terminal clears a UTF-8 one as ANSI home and clear.
  EXPECT_EQ(shown(encode("\x1b[0;37;40m\f\x1b[1m")), shown("\x1b[0;37;40m\x1b[H\x1b[2J\x1b[1m"));
  for (int b = 0x20; b < 0x80; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(encode(one), one) << b;
  }
}

TEST(CharsetFilterEncode, EveryHighByteComesBackAsItselfThroughTheDecoder) {
  // The glyph table sends no two bytes as the same character, and the decoder finds each.
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = encode(one);
    EXPECT_GE(utf8.size(), 2u) << b;
    EXPECT_EQ(shown(decode(utf8)), shown(one)) << b;
  }
}

TEST(CharsetFilterEncode, LowGlyphBytesGoOutAsGlyphsButDoNotComeBackAsControls) {
  // ► and ◄ are sent by the door's page hints; a UTF-8 terminal would swallow DLE and DC1 and
  // switch its character set on SO. Typing the glyph must not send the door Ctrl-P.
  for (const int b : {0x01, 0x0E, 0x0F, 0x10, 0x11, 0x16, 0x18, 0x19, 0x1A, 0x1F}) {
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = encode(one);
    EXPECT_EQ(utf8.size(), 3u) << b;
    EXPECT_EQ(decode(utf8), "?") << b;
  }
  EXPECT_EQ(encode("\x10\x11"), "►◄");
}

TEST(CharsetFilterEncode, EncodedAgreesWithEncode) {
  for (int b = 0; b < 0x100; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(std::string(CharsetFilter::encoded(static_cast<unsigned char>(b))), encode(one)) << b;
  }
}

struct DecodeCase {
  const char* what;
  std::string utf8;
  std::string cp437;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

class CharsetDecode : public ::testing::TestWithParam<DecodeCase> {};

// Each case whole, split at every point, and byte by byte: a terminal's two or three bytes of
// one character may arrive in different reads.
TEST_P(CharsetDecode, GivesTheSameBytesHoweverTheInputIsSplit) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(shown(decode(c.utf8)), shown(c.cp437)) << c.what;
  for (std::size_t split = 1; split < c.utf8.size(); ++split) {
    CharsetFilter filter;
    std::string out;
    filter.decode(c.utf8.data(), split, out);
    filter.decode(c.utf8.data() + split, c.utf8.size() - split, out);
    EXPECT_EQ(shown(out), shown(c.cp437)) << c.what << ", split at " << split;
  }
  CharsetFilter filter;
  std::string out;
  for (const char b : c.utf8) filter.decode(&b, 1, out);
  EXPECT_EQ(shown(out), shown(c.cp437)) << c.what << ", byte by byte";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetDecode,
    ::testing::Values(
        DecodeCase{"umlaut", "Grün", "Gr\x81n"},
        DecodeCase{"as a code page 437 caller types it", "Löschen einer Frage",
                   std::string(CP437("Löschen einer Frage").view())},
        DecodeCase{"capitals and sharp s", "ÄÖÜß", "\x8E\x99\x9A\xE1"},
        DecodeCase{"Greek beta for sharp s", "β", "\xE1"},
        DecodeCase{"box drawing, three bytes", "═╬", "\xCD\xCE"},
        DecodeCase{"no-break space is the code page's 0xFF", "\u00A0", "\xFF"},
        DecodeCase{"ANSI keys and controls pass", "\x1b[A\x1bOP\r\b\x7f\x03",
                   "\x1b[A\x1bOP\r\b\x7f\x03"},
        DecodeCase{"a character outside the code page", "5€!", "5?!"},
        DecodeCase{"a four-byte character is one ?", "a😀b", "a?b"},
        DecodeCase{"a stray continuation byte", "a\x80z", "a?z"},
        DecodeCase{"Latin-1 instead of UTF-8", "Gr\xFCn", "Gr?n"},
        DecodeCase{"FE and FF are never UTF-8", "\xFE\xFF", "??"},
        DecodeCase{"broken off by ASCII", "\xC3x", "?x"},
        DecodeCase{"three-byte form broken off after two", "\xE2\x95" "A", "?A"},
        DecodeCase{"broken off by ESC, which still counts", "\xC3\x1b[B", "?\x1b[B"},
        DecodeCase{"broken off by a new sequence", "\xC3\xC3\xBC", "?\x81"},
        DecodeCase{"overlong two-byte lead", "\xC0\xAF", "??"},
        DecodeCase{"overlong three-byte form of |", "\xE0\x81\xBC", "?"},
        DecodeCase{"overlong three-byte form of ü", "\xE0\x83\xBC", "?"},
        DecodeCase{"a surrogate", "\xED\xA0\x80", "?"},
        DecodeCase{"beyond U+10FFFF", "\xF4\x90\x80\x80", "?"},
        DecodeCase{"C1 control", "\xC2\x85", "?"},
        DecodeCase{"house glyph is not DEL", "⌂", "?"}));

TEST(CharsetFilterDecode, AnUnfinishedCharacterWaitsForItsRest) {
  CharsetFilter filter;
  std::string out;
  filter.decode("\xE2", 1, out);
  filter.decode("\x96", 1, out);
  EXPECT_EQ(out, "");
  filter.decode("\x88", 1, out);
  EXPECT_EQ(shown(out), shown("\xDB"));  // █
}

TEST(CharsetFilter, NamesOfTheCharset) {
  struct Case {
    const char* name;
    platform::LineCharset charset;
  };
  const Case cases[] = {
      {"utf8", platform::LineCharset::utf8},   {"UTF-8", platform::LineCharset::utf8},
      {"Utf8", platform::LineCharset::utf8},   {"", platform::LineCharset::cp437},
      {"cp437", platform::LineCharset::cp437}, {"utf16", platform::LineCharset::cp437},
      {"utf8 ", platform::LineCharset::cp437}, {"utf", platform::LineCharset::cp437},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::charset_from_name(c.name), c.charset) << c.name;
}

}  // namespace
