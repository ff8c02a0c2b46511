// Code page 437 to UTF-8 and back.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the conversions between code page 437 bytes and UTF-8 in both directions, mostly by
// tables of input and exact output bytes. Encoding keeps control bytes unless glyphs are asked
// for; decoding goes through a decoder that is fed one byte at a time and can owe more than one
// result. Text from outside is judged as a whole before it is converted, and literals are
// converted by the CP437 macro.
TEST(Cp437, ToUtf8KeepsControlsUnlessGlyphsAreShown) {
  const std::string bytes = std::string("A\x84\xC4\xFE\x10\r\x7F", 7);
  EXPECT_EQ(cp437::to_utf8(bytes), "A\xC3\xA4\xE2\x94\x80\xE2\x96\xA0\x10\r\x7F");
  EXPECT_EQ(cp437::to_utf8(bytes, true),
            "A\xC3\xA4\xE2\x94\x80\xE2\x96\xA0\xE2\x96\xBA\xE2\x99\xAA\xE2\x8C\x82");
  // The string is built with a count because a literal "\0" would end at once and give an empty
  // string.
  EXPECT_EQ(cp437::to_utf8(std::string(1, '\0'), true), " ");
}

TEST(Cp437, JsonStringsAreUtf8WithQuotesBackslashesAndControlsEscaped) {
  // Starts with text in it to show that the function appends and leaves what is already there.
  std::string out = "x";
  cp437::append_json_string(out, std::string("\"a\\\x84\x1b\x01\x7f", 7));
  // DEL goes through unescaped: JSON requires escapes for the quote, the backslash and bytes below
  // 0x20, and 0x7F is none of these.
  EXPECT_EQ(out, "x\"\\\"a\\\\\xC3\xA4\\u001b\\u0001\x7f\"");
}

TEST(Cp437, EveryByteSurvivesTheRoundTripThroughUtf8) {
  // Starts at 0x20 because the glyphs of lower bytes do not come back: the decoder turns them into
  // '?', as the table below has it for 0x10.
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;  // shown as ⌂, which maps back to the control byte
    const std::string utf8 = cp437::to_utf8(std::string(1, static_cast<char>(b)));
    cp437::Utf8Decoder decoder;
    int result = -1;
    // Only the last feed completes the character, so the result of the last one is kept and the
    // earlier ones are overwritten.
    for (const char c : utf8) result = decoder.feed(static_cast<unsigned char>(c));
    EXPECT_EQ(result, b) << "byte " << b;
  }
}

TEST(Cp437, AppendUtf8EncodesEveryLengthAndReplacesWhatIsNoCodePoint) {
  std::string out;
  // The surrogate and the value above 0x10FFFF are cast from numbers because they cannot be
  // written as character literals. Both come out as EF BF BD, the replacement character U+FFFD.
  for (const char32_t cp : {U'A', U'\u00E4', U'\u2500', U'\U0001F600', char32_t(0xD800), char32_t(0x110000)})
    cp437::append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA4\xE2\x94\x80\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct DecodeCase {
  const char* what;
  std::string utf8;
  std::vector<int> bytes;  // every completed byte, in order
};

TEST(Cp437, DecoderTable) {
  const DecodeCase cases[] = {
      {"ASCII", "Ab\r", {'A', 'b', '\r'}},
      {"umlauts and sharp s", "\xC3\xB6\xC3\x9C\xC3\x9F", {0x94, 0x9A, 0xE1}},
      {"beta is shown as sharp s", "\xCE\xB2", {0xE1}},
      {"block and box glyphs", "\xE2\x96\xA0\xE2\x95\x90", {0xFE, 0xCD}},
      {"no code page 437 form", "\xE2\x82\xAC", {'?'}},
      {"four-byte character", "\xF0\x9F\x98\x80", {'?'}},
      {"glyph of a control byte", "\xE2\x96\xBA", {'?'}},
      {"overlong slash", "\xC0\xAF", {'?', '?'}},
      {"overlong three-byte form", "\xE0\x81\x81", {'?'}},
      {"surrogate", "\xED\xA0\x80", {'?'}},
      {"lead byte beyond Unicode", "\xF5\x80", {'?', '?'}},
      {"broken off by ASCII", "\xC3" "a", {'?', 'a'}},
      {"broken off by a new character", "\xE2\x94\xC3\xA4", {'?', 0x84}},
      {"stray continuation", "\x80\xBF", {'?', '?'}},
  };
  for (const DecodeCase& c : cases) {
    cp437::Utf8Decoder decoder;
    std::vector<int> got;
    for (const char ch : c.utf8) {
      // One feed can finish two results: after C3 an 'a' gives '?' for the broken sequence and
      // then 'a' itself, which next() hands out. A negative value means nothing is left, and the
      // decoder is emptied that way before the next byte goes in.
      for (int b = decoder.feed(static_cast<unsigned char>(ch)); b >= 0; b = decoder.next())
        got.push_back(b);
    }
    EXPECT_EQ(got, c.bytes) << c.what;
    EXPECT_FALSE(decoder.in_sequence()) << c.what;
  }
}

// Texts from outside the door: UTF-8 when it is valid and goes beyond ASCII, code page 437
// bytes otherwise, and never a control byte.
TEST(Cp437, TextsFromOutside) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
    bool utf8;
  };
  // One bad sequence decides for the whole text: "Jo\xC3" stays as it is, byte for byte, with the
  // flag false. Pure ASCII reports false too, since it reads the same either way.
  const Case cases[] = {
      {"ASCII", "Jane Doe", "Jane Doe", false},
      {"an operating system command in a name", "EVIL\x1b]0;pwned\x07", "EVIL?]0;pwned?", false},
      {"every control byte and DEL", std::string("a\x01\x09\x0a\x1f\x7f" "b", 7), "a?????b", false},
      {"UTF-8 umlauts", "J\xC3\xB6rg M\xC3\xBCller", "J\x94rg M\x81ller", true},
      {"UTF-8 without a code page 437 form", "\xE2\x82\xAC" "uro \xF0\x9F\x98\x80", "?uro ?", true},
      {"UTF-8 Greek omega and sharp s", "\xCE\xA9\xC3\x9F", "\xEA\xE1", true},
      {"UTF-8 with a control byte", "J\xC3\xB6rg\x1b[2J", "J\x94rg?[2J", true},
      {"UTF-8 C1 control", "a\xC2\x85" "b", "a?b", true},
      {"UTF-8 glyph of a control byte", "\xE2\x99\xA5", "?", true},
      {"code page 437 umlauts", "J\x94rg M\x81ller", "J\x94rg M\x81ller", false},
      {"code page 437 box line that looks like a UTF-8 lead", "\xC3\xC4\xC4", "\xC3\xC4\xC4", false},
      {"UTF-8 cut short: code page 437", "Jo\xC3", "Jo\xC3", false},
      {"overlong form: code page 437", "\xC0\xAF", "\xC0\xAF", false},
      {"surrogate: code page 437", "\xED\xA0\x80", "\xED\xA0\x80", false},
  };
  for (const Case& c : cases) {
    // Preset to the opposite of the expected value, so a call that never writes the flag fails.
    bool utf8 = !c.utf8;
    EXPECT_EQ(cp437::text_from_outside(c.in, &utf8), c.out) << c.what;
    EXPECT_EQ(utf8, c.utf8) << c.what;
  }
}

TEST(Cp437, CompileTimeTexts) {
  EXPECT_EQ(std::string(CP437("Löschen").view()), "L\x94schen");
  // The four glyphs take three bytes each in UTF-8, 12 in all, so a size of 4 shows that the
  // literal was converted. Unlike the decoder, the macro turns the arrows into their control bytes
  // 0x10 and 0x11.
  EXPECT_EQ(CP437("■─►◄").size(), 4u);
  EXPECT_EQ(std::string(CP437("■─►◄").view()), "\xFE\xC4\x10\x11");
}

}  // namespace
