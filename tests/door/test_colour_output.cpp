// Colour words, minimal ANSI/AVATAR colour changes and the walk of door_print.
#include <cstdio>
#include <string>

#include "door/colour_output.h"
#include "door/session.h"
#include "platform/console.h"
#include "platform/fixed_text.h"
#include "platform/link.h"
#include "tests/support/door_fixture.h"

namespace {

// The expected value is a text attribute: foreground in the low four bits, with 8 for bright,
// background in the next three, and 0x80 for flashing. "flashing bright red" is 0x80 + 0x08 + 0x04
// = 0x8C.
struct NameCase {
  const char* description;
  unsigned expected;
};

class ColourOutput : public DoorFixture {};

TEST_F(ColourOutput, ColourWordsFollowTheGrammar) {
  start_remote();
  // The first colour word sets the foreground and a later one the background, the last winning:
  // "red green blue" is red on blue, 0x14. Blanks and tabs part the words but a comma does not, so
  // "bright,white" is one unknown word and leaves the default 0x07.
  const NameCase cases[] = {
      {"bright yellow", 0x0E},       {"dark cyan", 0x03},     {"bright white on blue", 0x1F},
      {"red green blue", 0x14},      {"flashing bright red", 0x8C}, {"", 0x07},
      {"blue blue", 0x11},           {"yellow", 0x06},        {"gray", 0x07},
      {"bright,white", 0x07},        {"  BRIGHT\tGreen ", 0x0A}, {"white", 0x07},
      {"grey on brown", 0x67},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(door_colour_from_name(c.description), c.expected) << '"' << c.description << '"';
}

TEST_F(ColourOutput, DescriptionEndsAtTheDelimiter) {
  start_remote();
  const char* text = "bright red`rest";
  const char* stop = nullptr;
  EXPECT_EQ(door_colour_from_name(text, '`', &stop), 0x0C);
  // The end pointer stands on the delimiter itself, so the caller has to step over it.
  EXPECT_EQ(std::string(stop), "`rest");
}

struct SequenceCase {
  int from;
  unsigned to;
  const char* expected;
};

TEST_F(ColourOutput, AnsiSequencesSendOnlyWhatChanged) {
  // Bright and flashing can be switched on alone but go off only through a reset, after which both
  // colours must be sent again: 0x0F to 0x03 gives 0;36;40, while 0x0E to 0x0B needs just 36. A
  // start of -1 means that the terminal's state is unknown, so everything is sent.
  const SequenceCase cases[] = {
      {0x07, 0x0E, "\x1b[1;33m"},     {0x0E, 0x0B, "\x1b[36m"},  {0x0F, 0x03, "\x1b[0;36;40m"},
      {-1, 0x0B, "\x1b[0;1;36;40m"},  {0x0B, 0x0B, ""},          {0x07, 0x87, "\x1b[5m"},
      {0x87, 0x07, "\x1b[0;37;40m"},  {0x07, 0x1F, "\x1b[1;44m"},
  };
  for (const SequenceCase& c : cases) {
    char out[24];
    const std::size_t n = ansi_colour_sequence(c.from, static_cast<std::uint8_t>(c.to), out);
    // The sequence is taken by the returned length, so the test does not depend on a terminating
    // zero in the buffer.
    EXPECT_EQ(std::string(out, n), c.expected) << c.from << " -> " << c.to;
  }
}

TEST_F(ColourOutput, SetColourTracksTheTerminalAndTheConsole) {
  start_remote();
  door_set_colour(0x0B);
  // Nothing is known about the terminal after the start, so the first colour goes out in full with
  // a reset. The same colour again sends nothing, and -1 changes nothing.
  EXPECT_EQ(sent(), "\x1b[0;1;36;40m");
  door_set_colour(0x0B);
  EXPECT_EQ(sent(), "");
  door_set_colour(-1);
  EXPECT_EQ(door_session.current_attribute, 0x0B);
  EXPECT_EQ(platform::console_attribute(), 0x0B);
}

TEST_F(ColourOutput, AvatarSendsTheAttributeCommand) {
  start_remote(false, true);
  door_set_colour(0x1E);
  EXPECT_EQ(sent(), std::string("\x16\x01\x1e", 3));
  door_set_colour(0x1E);
  EXPECT_EQ(sent(), "");
}

TEST_F(ColourOutput, PlainCallerGetsNoColourAndTheConsoleKeepsIts) {
  start_remote(false, false);
  platform::console_set_attribute(0x07);
  // The colour words must disappear even when no colour is sent; otherwise a plain caller would
  // read them as text.
  door_print("Kann nicht! [`bright yellow`RETURN`bright red`]");
  EXPECT_EQ(sent(), "Kann nicht! [RETURN]");
  EXPECT_EQ(platform::console_attribute(), 0x07);
}

struct PrintCase {
  const char* text;
  const char* expected;
  int attribute_after;  // -1: unchanged from 0x07
};

TEST_F(ColourOutput, PrintWalksCodesAndRuns) {
  // A backquote pair encloses colour words, and '@' is followed by one attribute byte. The literal
  // "a@\x0e" "b" is in two parts because the b would otherwise be read as a further digit of the
  // hexadecimal escape.
  const PrintCase cases[] = {
      {"plain text", "plain text", -1},
      {"A`bright red`B", "A\x1b[1;31mB", 0x0C},
      {"before`bright red", "before\x1b[1;31m", 0x0C},  // unclosed: colour set, rest not shown
      {"before`", "before", -1},                        // delimiter last: nothing changes
      {"before@", "before", -1},                        // prefix last: dropped
      {"before@\x1e", "before\x1b[1;33;44m", 0x1E},     // prefix and one byte
      {"a@\x0e" "b", "a\x1b[1;33mb", 0x0E},
      {"100%", "100%", -1},
  };
  // door_print_string is door_print("%s", text) without the formatting.
  for (const bool formatted : {true, false}) {
    for (const PrintCase& c : cases) {
      start_remote();
      // Gives every case a known starting colour, so the expected text holds just the change and
      // not the full reset of a first colour.
      door_set_colour(0x07);
      sent();
      if (formatted) {
        door_print("%s", c.text);
      } else {
        door_print_string(c.text);
      }
      EXPECT_EQ(sent(), c.expected) << c.text << (formatted ? "" : " (string)");
      EXPECT_EQ(door_session.current_attribute, c.attribute_after == -1 ? 0x07 : c.attribute_after)
          << c.text;
      door_reset_for_tests();
    }
  }
}

// Texts from outside (door_literal) inside a coloured format: shown as typed, never a code,
// and no control byte reaches the caller; the format's own codes still act.
TEST_F(ColourOutput, LiteralTextsAreShownAsTyped) {
  struct LiteralCase {
    const char* text;
    const char* expected;  // sent for "`bright cyan`[%s]`dark cyan`."
    int attribute_after;
  };
  // Backquotes and '@' come out as themselves, control bytes as '?'. That includes 0x1C and 0x1E
  // typed by the user, which must not turn into something else on the way through.
  const LiteralCase cases[] = {
      {"`flashing bright red on blue`", "\x1b[1;36m[`flashing bright red on blue`]\x1b[0;36;40m.", 0x03},
      {"mail@host", "\x1b[1;36m[mail@host]\x1b[0;36;40m.", 0x03},
      {"@", "\x1b[1;36m[@]\x1b[0;36;40m.", 0x03},
      {"`", "\x1b[1;36m[`]\x1b[0;36;40m.", 0x03},
      {"Rot|Gelb ^x", "\x1b[1;36m[Rot|Gelb ^x]\x1b[0;36;40m.", 0x03},
      {"EVIL\x1b]0;pwned\x07", "\x1b[1;36m[EVIL?]0;pwned?]\x1b[0;36;40m.", 0x03},
      {"del\x7f, stand-in \x1c\x1e", "\x1b[1;36m[del?, stand-in ??]\x1b[0;36;40m.", 0x03},
      {"100%", "\x1b[1;36m[100%]\x1b[0;36;40m.", 0x03},
  };
  for (const LiteralCase& c : cases) {
    start_remote();
    door_set_colour(0x07);
    sent();
    char field[40] = {};
    std::snprintf(field, sizeof field, "%s", c.text);
    // The string from door_literal is a temporary; it lives until the end of this statement, so
    // its pointer may be used here but not kept.
    door_print("`bright cyan`[%s]`dark cyan`.", door_literal(field).c_str());
    EXPECT_EQ(sent(), c.expected) << c.text;
    EXPECT_EQ(door_session.current_attribute, c.attribute_after) << c.text;
    door_reset_for_tests();
  }
}

TEST_F(ColourOutput, LiteralTextsKeepTheirWidthAndMirrorLocally) {
  start_remote();
  FixedText<31> answer{};
  set_text(answer, "a`b@c");
  platform::console_move_cursor(7, 3);
  // The field is padded and cut as the text itself would be: one stand-in for one character.
  door_print("`dark cyan`%-8.8s|`bright white`X", door_literal(answer).c_str());
  // Five characters padded to eight, then the bar. A mark that took two characters for one would
  // make the field too short.
  EXPECT_EQ(screen_row(7).substr(2, 10), "a`b@c   |X");
  EXPECT_EQ(attribute_at(7, 3), 0x03);
  EXPECT_EQ(attribute_at(7, 12), 0x0F);
  set_text(answer, std::string(40, '@'));
  platform::console_move_cursor(8, 1);
  door_print("%-5.5s|", door_literal(answer).c_str());
  EXPECT_EQ(screen_row(8).substr(0, 6), "@@@@@|");
}

TEST_F(ColourOutput, LongRunsAreSentWholeAndTheFormatIsCut) {
  start_remote();
  const std::string run(300, 'x');
  door_print("`grey`%s`bright white`", run.c_str());
  const std::string out = sent();
  EXPECT_NE(out.find(run), std::string::npos);
  const std::string huge(2000, 'y');
  door_print("%s", huge.c_str());
  // A formatted text is cut to 511 characters, and the unformatted call keeps to the same limit.
  EXPECT_EQ(sent(), std::string(511, 'y'));
  door_print_string(huge.c_str());
  EXPECT_EQ(sent(), std::string(511, 'y'));
}

TEST_F(ColourOutput, PrintMirrorsOnTheLocalConsole) {
  start_remote();
  platform::console_move_cursor(5, 3);
  door_print("`bright cyan`Frage");
  EXPECT_EQ(screen_row(5).substr(2, 5), "Frage");
  EXPECT_EQ(attribute_at(5, 3), 0x0B);
}

}  // namespace

namespace {

class SlowCaller : public DoorFixture {};

// A caller who stops reading must not hold the door past the end of their time: the service's
// own messages, sent inside a pass, give up on the stalled line.
TEST_F(SlowCaller, StalledLineStillEndsTheCallWhenTimeRunsOut) {
  start_remote();
  door_session.time_left = 1;
  platform::fake_link_set_stalled(true);
  const std::string block(4096, 'x');
  try {
    // The send waits on the stalled line and runs the service meanwhile. When the one minute is
    // used up, the exception from the service leaves the send as well.
    door_send_raw(block.data(), block.size(), true);
    FAIL() << "the call did not end";
  } catch (const SessionEnded& end) {
    EXPECT_EQ(end.errorlevel, 3);
  }
}

}  // namespace
