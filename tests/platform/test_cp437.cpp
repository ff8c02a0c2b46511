// Code page 437 to UTF-8 and back.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Cp437, ToUtf8KeepsControlsUnlessGlyphsAreShown) {
  const std::string bytes = std::string("A\x84\xC4\xFE\x10\r\x7F", 7);
  EXPECT_EQ(cp437::to_utf8(bytes), "A\xC3\xA4\xE2\x94\x80\xE2\x96\xA0\x10\r\x7F");
  EXPECT_EQ(cp437::to_utf8(bytes, true),
            "A\xC3\xA4\xE2\x94\x80\xE2\x96\xA0\xE2\x96\xBA\xE2\x99\xAA\xE2\x8C\x82");
  EXPECT_EQ(cp437::to_utf8(std::string(1, '\0'), true), " ");
}

TEST(Cp437, EveryByteSurvivesTheRoundTripThroughUtf8) {
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;  // shown as ⌂, which maps back to the control byte
    const std::string utf8 = cp437::to_utf8(std::string(1, static_cast<char>(b)));
    cp437::Utf8Decoder decoder;
    int result = -1;
    for (const char c : utf8) result = decoder.feed(static_cast<unsigned char>(c));
    EXPECT_EQ(result, b) << "byte " << b;
  }
}

TEST(Cp437, AppendUtf8EncodesEveryLengthAndReplacesWhatIsNoCodePoint) {
  std::string out;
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
      for (int b = decoder.feed(static_cast<unsigned char>(ch)); b >= 0; b = decoder.next())
        got.push_back(b);
    }
    EXPECT_EQ(got, c.bytes) << c.what;
    EXPECT_FALSE(decoder.in_sequence()) << c.what;
  }
}

TEST(Cp437, CompileTimeTexts) {
  EXPECT_EQ(std::string(CP437("Löschen").view()), "L\x94schen");
  EXPECT_EQ(CP437("■─►◄").size(), 4u);
  EXPECT_EQ(std::string(CP437("■─►◄").view()), "\xFE\xC4\x10\x11");
}

}  // namespace
