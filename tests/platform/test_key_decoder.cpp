// The key decoder: terminal byte sequences in, PC keyboard codes out, whole and split anywhere.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace {

using platform::KeyDecoder;
using platform::KeyDecoderState;
using platform::KeyOutput;
namespace key = platform::key;

// Only the first `count` entries of an output are valid, and one byte can yield more than one
// code: after the broken-off "\xe2\x94" the letter x gives 0x353F and then 0x2D78. The cast to an
// unsigned byte keeps values above 0x7F from turning negative where char is signed.
std::vector<std::uint16_t> feed(KeyDecoder& decoder, const std::string& bytes) {
  std::vector<std::uint16_t> codes;
  for (const char c : bytes) {
    KeyOutput out;
    decoder.feed(static_cast<std::uint8_t>(c), out);
    codes.insert(codes.end(), out.codes.begin(), out.codes.begin() + static_cast<long>(out.count));
  }
  return codes;
}

// Tells the decoder that the terminal has stayed silent. Held bytes then either become keys, as a
// lone ESC does, or are dropped, as "\x1b[12" is.
std::vector<std::uint16_t> expire(KeyDecoder& decoder) {
  KeyOutput out;
  decoder.expire(out);
  return {out.codes.begin(), out.codes.begin() + static_cast<long>(out.count)};
}

// Decodes the bytes and lets the timeout pass at the end, as a silent terminal would.
std::vector<std::uint16_t> decode(const std::string& bytes) {
  KeyDecoder decoder;
  std::vector<std::uint16_t> codes = feed(decoder, bytes);
  const std::vector<std::uint16_t> rest = expire(decoder);
  codes.insert(codes.end(), rest.begin(), rest.end());
  return codes;
}

// In a code the high byte is the scan code and the low byte the character: 0x1E61 is scan code 1E
// with "a" (61). Function keys and Alt keys have a low byte of 0, as F1 with 0x3B00.
struct KeyCase {
  const char* what;
  std::string bytes;
  std::vector<std::uint16_t> codes;
};

const std::vector<KeyCase>& key_cases() {
  // Some literals are split, as in "\x1b" "d", because a hex escape takes in all hex digits that
  // follow and would swallow the letter. 0x353F is the question mark key, given for characters
  // that cannot be shown. The heart (E2 99 A5) is among them because its code page 437 value is
  // 03, which would pass for Ctrl-C.
  static const std::vector<KeyCase> cases = {
      {"xterm arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {key::up, key::down, key::left, key::right}},
      {"application-mode arrows", "\x1bOA\x1bOB\x1bOD\x1bOC", {key::up, key::down, key::left, key::right}},
      {"F1-F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
      {"F1-F5 as VT220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
      {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0x4000, 0x4100, 0x4200, 0x4300, key::f10}},
      {"F9 and F10", "\x1b[20~\x1b[21~", {key::f9, key::f10}},
      {"F11 and F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
      {"Linux console F1-F5", "\x1b[[A\x1b[[E", {key::f1, 0x3F00}},
      {"editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
       {key::home, key::insert, key::del, key::end, key::page_up, key::page_down}},
      {"rxvt home and end", "\x1b[7~\x1b[8~", {key::home, key::end}},
      {"xterm home and end", "\x1b[H\x1b[F\x1bOH\x1bOF", {key::home, key::end, key::home, key::end}},
      {"modified arrow gives the plain key", "\x1b[1;5A\x1b[1;3D", {key::up, key::left}},
      {"modified F5", "\x1b[15;2~", {0x3F00}},
      {"Alt letters of the hot keys", "\x1bh\x1bl\x1b" "d\x1bj\x1b" "c\x1bk\x1bn",
       {key::alt_h, key::alt_l, key::alt_d, key::alt_j, key::alt_c, key::alt_k, key::alt_n}},
      {"Alt with capital letter", "\x1bH", {key::alt_h}},
      {"Alt digits", "\x1b" "1\x1b" "0", {0x7800, 0x8100}},
      {"Enter, Backspace (DEL and BS), Tab", "\r\x7f\b\t", {key::enter, key::backspace, key::backspace, key::tab}},
      {"ordinary characters keep US scan codes", "aZ5 ", {0x1E61, 0x2C5A, 0x0635, 0x3920}},
      {"Ctrl letters", "\x03\x0b\x18", {0x2E03, 0x250B, 0x2D18}},
      {"a lone ESC after the timeout", "\x1b", {key::escape}},
      {"ESC ESC is a lone ESC then a held one", "\x1b\x1b", {key::escape, key::escape}},
      {"ESC then Enter is Alt+Enter", "\x1b\r", {0x1C00}},
      {"ESC then a control key: ESC, then that key", "\x1b\x03", {key::escape, 0x2E03}},
      {"ESC O alone is Alt+O", "\x1bO", {0x1800}},
      {"ESC [ alone is Alt+[", "\x1b[", {0x1A00}},
      {"unknown final is dropped", "\x1b[99~x", {0x2D78}},
      {"private parameters are dropped", "\x1b[?1;2cq", {0x1071}},
      {"cut-off sequence with parameters is dropped", "\x1b[12", {}},
      {"ESC inside a sequence starts a new one", "\x1b[1\x1b[A", {key::up}},
      {"a control byte inside a sequence counts on its own", "\x1b[1\r", {key::enter}},
      {"UTF-8 umlauts become code page 437", "\xc3\xa4\xc3\x9f", {0x0084, 0x00E1}},
      {"box drawing in UTF-8", "\xe2\x94\x80", {0x00C4}},
      {"UTF-8 without a code page 437 form", "\xe2\x82\xac", {0x353F}},
      {"UTF-8 glyph of a control byte is no control key", "\xe2\x99\xa5", {0x353F}},
      {"a character broken off by ESC", "\xc3\x1b[B", {0x353F, key::down}},
      {"a character broken off by a letter", "\xe2\x94x", {0x353F, 0x2D78}},
      {"a stray continuation byte", "\x80" "a", {0x353F, 0x1E61}},
  };
  return cases;
}

TEST(KeyDecoder, SequencesGiveTheirPcCodes) {
  for (const KeyCase& c : key_cases()) EXPECT_EQ(decode(c.bytes), c.codes) << c.what;
}

// A serial line or a slow terminal splits sequences anywhere: every split gives the same keys,
// as long as no timeout passes in between.
TEST(KeyDecoder, EverySplitGivesTheSameKeys) {
  for (const KeyCase& c : key_cases()) {
    // Both halves are non-empty, so one-byte cases have no split to try. The same decoder takes
    // both, and expire comes only after the second: between them it would turn "\x1b" and "[A"
    // into an ESC and two characters instead of the up arrow.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder decoder;
      std::vector<std::uint16_t> codes = feed(decoder, c.bytes.substr(0, cut));
      const std::vector<std::uint16_t> second = feed(decoder, c.bytes.substr(cut));
      codes.insert(codes.end(), second.begin(), second.end());
      const std::vector<std::uint16_t> rest = expire(decoder);
      codes.insert(codes.end(), rest.begin(), rest.end());
      EXPECT_EQ(codes, c.codes) << c.what << ", cut after " << cut;
    }
  }
}

// An ESC is ambiguous until more bytes come or time passes, so it gives no code at first and
// waiting() tells the caller that a timeout is needed. Afterwards "[" is 0x1A5B, with its
// character in the low byte, where Alt+[ would be 0x1A00.
TEST(KeyDecoder, TimeoutSeparatesALoneEscFromTheKeyAfterIt) {
  KeyDecoder decoder;
  EXPECT_TRUE(feed(decoder, "\x1b").empty());
  EXPECT_TRUE(decoder.waiting());
  EXPECT_EQ(expire(decoder), std::vector<std::uint16_t>{key::escape});
  EXPECT_FALSE(decoder.waiting());
  // What comes after the timeout is a key of its own, not Alt+[ or an arrow.
  EXPECT_EQ(feed(decoder, "[A"), (std::vector<std::uint16_t>{0x1A5B, 0x1E41}));
  // Between keys the timeout does nothing.
  EXPECT_TRUE(expire(decoder).empty());
}

TEST(KeyDecoder, OverlongSequenceIsDroppedWhole) {
  KeyDecoder decoder;
  // The 200 digits are meant to exceed key_sequence_limit. The decoder then stays in `discard`
  // rather than going back to plain keys, since otherwise the remaining digits would come out as
  // typed characters.
  const std::string parameters(200, '1');
  EXPECT_TRUE(feed(decoder, "\x1b[" + parameters).empty());
  EXPECT_EQ(decoder.state(), KeyDecoderState::discard);
  // Its final byte ends it without a key; the decoder is back between keys.
  EXPECT_TRUE(feed(decoder, "~").empty());
  EXPECT_EQ(feed(decoder, "\x1b[Bq"), (std::vector<std::uint16_t>{key::down, 0x1071}));
  // Exactly the limit still decodes.
  const std::string longest = std::string(platform::key_sequence_limit - 2, '0') + "15";
  // The zeros and "15" together make exactly key_sequence_limit parameter bytes. Leading zeros do
  // not change the number, so the sequence still means "\x1b[15~", which is F5.
  EXPECT_EQ(feed(decoder, "\x1b[" + longest + "~"), std::vector<std::uint16_t>{0x3F00});
}

// The table takes letters in either case and gives 0 for anything else tried here. The decoder
// still answers Alt+1 with 0x7800 and Alt+[ with 0x1A00, so those codes have to come from
// elsewhere than alt_letter.
TEST(KeyDecoder, AltLetterTableAndNonLetters) {
  EXPECT_EQ(key::alt_letter('h'), key::alt_h);
  EXPECT_EQ(key::alt_letter('N'), key::alt_n);
  EXPECT_EQ(key::alt_letter('q'), 0x1000);
  EXPECT_EQ(key::alt_letter('m'), 0x3200);
  EXPECT_EQ(key::alt_letter('1'), 0);
  EXPECT_EQ(key::alt_letter('['), 0);
  EXPECT_EQ(key::function(1), key::f1);
  EXPECT_EQ(key::function(10), key::f10);
}

}  // namespace
