// Terminal probes, the terminal questions and the local login.
#include <string>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "door/terminal_ops.h"
#include "poll/terminal_setup.h"
#include "tests/support/door_fixture.h"

namespace {

class TerminalSetup : public DoorFixture {};

TEST_F(TerminalSetup, LocalSessionIsAnsiWithoutProbes) {
  start_local();
  door_session.ansi = false;
  detect_terminal();
  EXPECT_TRUE(door_session.ansi);
  EXPECT_FALSE(door_session.rip);
  EXPECT_EQ(sent(), "");
}

TEST_F(TerminalSetup, CursorReportMakesAnAnsiCaller) {
  start_remote(false);
  type("\x1b[24;1R", 100);  // the terminal answers after 100 ms
  detect_terminal();
  EXPECT_TRUE(door_session.ansi);
  EXPECT_FALSE(door_session.rip);
  const std::string out = sent();
  EXPECT_EQ(out.substr(0, 10), "\x1b[6n\r    \r");
  EXPECT_NE(out.find("!|1K|10000$RIPVER$|#|#|#\r" + std::string(24, ' ') + "\r"), std::string::npos);
  EXPECT_EQ(door_session.input_count, 0);  // the rest of the reply was discarded
}

TEST_F(TerminalSetup, RipReplyInLowerCaseCounts) {
  start_remote(true);
  type("rip", 50);
  detect_terminal();
  EXPECT_TRUE(door_session.rip);
}

// The time limit is tested after every character read, not only when none is waiting: a reply
// that is only complete once the limit has passed does not count.
TEST_F(TerminalSetup, ReplyCountsOnlyWithinTheTimeLimit) {
  struct Case {
    const char* pattern;
    const char* reply;  // nullptr: the terminal stays silent
    int at_tick;        // ticks after the start of the wait
    int expected;
  };
  const Case cases[] = {
      {"\x1b[", "\x1b[24;1R", 5, 1},
      {"\x1b[", "x\x1b[", 13, 0},  // due in the first tick past the limit
      {"\x1b[", "\x1b[", 12, 1},   // the last tick of the limit still counts
      {"RIPSCRIP", "..rIp", 3, 1},   // at most three characters are compared
      {"\x1b[", nullptr, 0, 0},
  };
  start_remote(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "(silent)");
    const std::uint32_t start = platform::clock_ticks();
    if (c.reply)
      type(c.reply, platform::ticks_to_ms(start + static_cast<std::uint32_t>(c.at_tick)));
    EXPECT_EQ(wait_for_reply(c.pattern, 12), c.expected);
    door_clear_input();
  }
}

// A silent terminal: the wait ends in the first millisecond of the tick after start + 12, so
// it lasts 659 to 714 ms wherever in its tick the probe went out, never a slice longer.
TEST_F(TerminalSetup, SilentWaitEndsWhenTheTickCountPassesTheLimit) {
  start_remote(false);
  for (const std::int64_t into_tick : {0, 1, 27, 54}) {
    SCOPED_TRACE(into_tick);
    const std::uint32_t next = platform::clock_ticks() + 1;
    platform::advance_virtual_clock(platform::ticks_to_ms(next) - platform::monotonic_ms() + into_tick);
    const std::uint32_t start = platform::clock_ticks();
    ASSERT_EQ(start, next);
    const std::int64_t began = platform::monotonic_ms();
    EXPECT_EQ(wait_for_reply("RIP", 12), 0);
    EXPECT_EQ(platform::monotonic_ms(), platform::ticks_to_ms(start + 13));
    const std::int64_t waited = platform::monotonic_ms() - began;
    EXPECT_GE(waited, 659);
    EXPECT_LE(waited, 714);
  }
}

TEST_F(TerminalSetup, SilentTerminalIsAskedAndNSetsNothingMore) {
  start_remote(false);
  detect_terminal();
  EXPECT_FALSE(door_session.ansi);
  EXPECT_FALSE(door_session.rip);
  sent();
  type("jn");
  ask_terminal_modes();
  EXPECT_TRUE(door_session.ansi);
  EXPECT_FALSE(door_session.rip);
  EXPECT_FALSE(door_session.avatar);
  const std::string out = sent();
  EXPECT_NE(out.find(CP437("Unterstützt Dein System RIP-Grafiken [J/N]?").c_str()), std::string::npos);
  EXPECT_EQ(out.find("AVATAR"), std::string::npos);
}

TEST_F(TerminalSetup, ThreeYesAnswersSetAllFlags) {
  start_remote(false);
  type("xJjJ");  // x is not an answer
  ask_terminal_modes();
  EXPECT_TRUE(door_session.ansi);
  EXPECT_TRUE(door_session.rip);
  EXPECT_TRUE(door_session.avatar);
}

TEST_F(TerminalSetup, FirstNStopsAtOnce) {
  start_remote(false);
  type("n");
  ask_terminal_modes();
  EXPECT_FALSE(door_session.ansi);
}

TEST_F(TerminalSetup, LocalLoginTakesAtMost35PlainCharacters) {
  start_local();
  std::string keys(40, 'a');
  keys.insert(3, CP437("ä").c_str());
  platform::fake_keyboard_push_text((keys + "\r").c_str());
  local_login();
  EXPECT_EQ(text_of(door_session.caller_name), std::string(35, 'a'));
  EXPECT_EQ(text_of(door_session.caller_location), "LOKAL");
  EXPECT_EQ(door_session.caller_security, 64000);
}

TEST_F(TerminalSetup, EmptyLocalLoginIsTheSysop) {
  start_local();
  platform::fake_keyboard_push_text("\r");
  local_login();
  EXPECT_EQ(text_of(door_session.caller_name), "Sysop");
}

TEST_F(TerminalSetup, BackspaceErasesInTheLoginLine) {
  start_local();
  platform::fake_keyboard_push_text("Jox\bhn\r");
  local_login();
  EXPECT_EQ(text_of(door_session.caller_name), "John");
}

}  // namespace

namespace {

class LineInputKeys : public DoorFixture {};

// A caller's cursor keys in a text field leave nothing behind; ESC and a letter keeps the
// letter, since a lone ESC is no key sequence.
TEST_F(LineInputKeys, EscapeSequencesFromTheCallerAreDropped) {
  start_remote();
  type("Gr\x1b[D\x1b[1;5C\x1bOA\xfcn\x1bx\r");
  char line[32];
  door_read_line(line, 30, 32, 255);
  EXPECT_STREQ(line, "Gr\xfcnx");
}

}  // namespace
