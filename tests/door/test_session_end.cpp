// door_end and door_exit_handler: every way a session ends (errorlevel, what the caller saw,
// the last log line, the hang-up, the drop file written back with the right time), the time
// settled at the end, the return to the start directory and the local screen given back.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "door/background_service.h"
#include "door/log_file.h"
#include "door/session.h"
#include "door/session_end.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/link.h"
#include "platform/process.h"
#include "tests/support/door_fixture.h"

namespace {

namespace key = platform::key;

// A 31-line DOOR.SYS of a caller with 90 minutes left on COM1 at 2400 bps.
std::string door_sys(const char* speed = "2400") {
  // Other tests read lines of this file by number: 5 is the speed, 15 the security level, 18 the
  // seconds left and 19 the minutes left. Seconds and minutes agree, 5400 = 90 * 60. A line added
  // or removed here shifts those numbers.
  const std::vector<std::string> lines = {
      "COM1:", speed, "8", "1", speed, "Y", "Y", "Y", "Y", "TEST CALLER", "Bern",
      "031 123 45 67", "031 765 43 21", "SECRET", "100", "12", "01/01/26", "5400", "90", "GR",
      "23", "Y", "1,2,3", "7", "12/31/99", "42", "Y", "0", "0", "0", "99999"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Line `n` (from 1) of a text file, without its line end.
std::string line_of(const std::string& text, int n) {
  std::istringstream in(text);
  std::string line;
  // The loop does all its work in the condition: after n rounds the string holds line n.
  for (int i = 0; i < n && std::getline(in, line); ++i) {
  }
  // Splitting at the line feed leaves the carriage return of a CR LF pair at the end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Works on text whose lines end in CR LF. For "a\r\nbc\r\n" (7 characters) end is 5, the search
// backwards finds the pair at 1, and the 2 characters from position 3 are "bc".
std::string last_line(const std::string& text) {
  const std::size_t end = text.size() >= 2 ? text.size() - 2 : 0;
  // The search starts before the closing line end, which would otherwise be found first.
  const std::size_t start = text.rfind("\r\n", end > 0 ? end - 1 : 0);
  return text.substr(start == std::string::npos ? 0 : start + 2, end - (start + 2));
}

// A test starts a session, lets virtual time pass, and ends it inside ending(), which turns the
// exception of door_end into a number. Then it looks at the traces: what the caller was sent, the
// log, the fake line and the drop file. The minutes written back are the time left plus the
// withheld ones, so with the limit of 30 set below, a session with 25 minutes left writes 85.
class SessionEnd : public DoorFixture {
 protected:
  // A remote session from DOOR.SYS, with MaximumDoorTime 30 (60 of the 90 minutes withheld).
  void start_from_door_sys(const char* speed = "2400") {
    write_file("DOOR.SYS", door_sys(speed));
    set_text(door_session.info_path, "DOOR.SYS");
    door_session.maximum_door_time = 30;
    door_start();
    // Takes away the output of the start, so that a later sent() returns only what came after it.
    sent();
  }
  // Runs the service second by second with a caller key every 100 seconds.
  void spend_minutes(int minutes) {
    // The steps are one second each, because the service has to run between them as in a live
    // session. Ten minutes are 600 rounds with six keys, which stays below the inactivity limit of
    // 200 seconds.
    for (int t = 1; t <= minutes * 60; ++t) {
      platform::advance_virtual_clock(1000);
      if (t % 100 == 0) type("x");
      door_service();
    }
    // The keys served only to keep the session awake and must not reach the code under test.
    input_queue_clear();
  }
  // Runs `end`; the errorlevel of the process end, or -1 when the session ended without it.
  static int ending(const std::function<void()>& end) {
    // The result -1 keeps a plain return apart from errorlevel 0, which is a real end. The exit
    // handler is the case that returns.
    try {
      end();
    } catch (const SessionEnded& ended) {
      return ended.errorlevel;
    }
    return -1;
  }
};

// What the hang-up leaves behind on the fake line.
bool dtr_was_dropped() { return platform::fake_link_hung_up(); }

// Each way is a function, so that a signal, a key press, an expired clock and a direct call can
// all go through the same checks.
struct WayToEnd {
  const char* cause;
  std::function<void()> end;
  int errorlevel;  // -1: the process is left to end by itself
  const char* caller_saw;
  const char* last_log_line;
  bool hang_up;
  int time_written_back;
  int security_written_back;
};

TEST_F(SessionEnd, EveryWayASessionEnds) {
  const auto pass = [] { door_service(); };
  // Most of the times follow from 90 - 10 = 80. Time used up sets the visible minutes to 0, so
  // only the 60 withheld ones return. Inactivity strikes 200 seconds after the last key, at second
  // 800, when 13 full minutes are gone: 90 - 13 = 77. Lock-out differs from the sysop hang-up only
  // in writing security 0.
  const std::vector<WayToEnd> ways = {
      {"carrier lost", [&] { platform::fake_link_set_carrier(false); pass(); }, 1, "",
       "Carrier lost, exiting door", false, 80, 100},
      {"hang-up signal", [&] { ::raise(SIGHUP); pass(); }, 1, "", "Carrier lost, exiting door",
       false, 80, 100},
      {"termination signal", [&] { ::raise(SIGTERM); pass(); }, 1, "",
       "Carrier lost, exiting door", false, 80, 100},
      {"sysop hang-up", [&] { platform::fake_keyboard_push(key::alt_h); pass(); }, 2, "",
       "System operator terminating call, exiting door", true, 80, 100},
      {"lock-out", [&] { platform::fake_keyboard_push(key::alt_l); pass(); }, 2, "",
       "System operator terminating call, exiting door", true, 80, 0},
      {"time used up", [&] { door_session.time_left = 0; pass(); }, 3,
       "\n\rSorry, you have used up of your time for this session.\n\r\n\r",
       "User's time limit expired, exiting door", false, 60, 100},
      {"inactivity",
       [&] {
         // There is no exit condition: the loop ends by the exception that door_service lets
         // through when the inactivity limit is reached.
         for (;;) {
           platform::advance_virtual_clock(1000);
           pass();
         }
       },
       4,
       "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r"
       "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r",
       "User keyboard inactivity time limit exceeded, exiting door", true, 77, 100},
      {"back to the BBS", [&] { platform::fake_keyboard_push(key::alt_d); pass(); }, 5, "",
       "System operator returning user to BBS, exiting door", false, 80, 100},
      {"program ends normally", [] { door_exit_handler(); }, -1, "", "Exiting door", false, 80,
       100},
      {"program calls door_end", [] { door_end(9, true); }, 9, "",
       "Exiting door with errorlevel 9", true, 80, 100},
  };
  for (const WayToEnd& way : ways) {
    SCOPED_TRACE(way.cause);
    door_reset_for_tests();
    // The request raised by a signal is not part of the session, so it is cleared separately.
    // Otherwise the signal of one way would end the session of the next.
    platform::clear_termination_request();
    // The log is read by its last line, so each way begins with a new file.
    std::remove("DOOR.LOG");
    start_from_door_sys();
    // Asserted, because the expected times make no sense if the limit of 30 was not applied.
    ASSERT_EQ(door_session.time_left, 30);
    door_write_log("Test Caller enters via BBS");
    spend_minutes(10);
    // Both places that hold output are emptied, so that the comparison below sees only the text of
    // the ending.
    sent();
    platform::fake_link_take_output();

    EXPECT_EQ(ending(way.end), way.errorlevel);
    // Cleared at once as well, so that a raised signal does not reach the tests that follow the
    // last way.
    platform::clear_termination_request();
    EXPECT_EQ(sent(), way.caller_saw);
    const std::string log = read_file("DOOR.LOG");
    // The first 12 characters of a log line stand before the message and are skipped.
    EXPECT_EQ(last_line(log).substr(12), way.last_log_line) << log;
    EXPECT_EQ(dtr_was_dropped(), way.hang_up);
    EXPECT_FALSE(door_session.session_active);
    const std::string written = read_file("DOOR.SYS");
    EXPECT_EQ(line_of(written, 19), std::to_string(way.time_written_back)) << written;
    EXPECT_EQ(line_of(written, 18), std::to_string(way.time_written_back * 60));
    EXPECT_EQ(line_of(written, 15), std::to_string(way.security_written_back));
  }
}

TEST_F(SessionEnd, LockedSpeedIsNotWrittenBack) {
  // Set before the start, which takes the locked speed over as the speed of the session.
  door_session.locked_bps = 38400;
  start_from_door_sys("2400");
  EXPECT_EQ(door_session.baud_rate, 38400u);
  // A value other than the 30 of the start, so that 25 + 60 = 85 in the file can only come from
  // the write-back.
  door_session.time_left = 25;
  EXPECT_EQ(ending([] { door_end(0, false); }), 0);
  // The caller's own speed is back in the session by the time the end is through.
  EXPECT_EQ(door_session.baud_rate, 2400u);
  const std::string written = read_file("DOOR.SYS");
  EXPECT_EQ(line_of(written, 19), "85");  // written back at all
  EXPECT_EQ(line_of(written, 5), "2400");
}

struct TimeCase {
  const char* what;
  int maximum_door_time;
  int minutes_spent;
  int sysop_minutes;  // up arrows (+) or down arrows (-) during the call
  int time_left;      // after door_end
  // The sign is opposite to the sysop's change: five minutes given count as five fewer used today,
  // 20 - 5 = 15.
  int minutes_used_change;
};

TEST_F(SessionEnd, TimeIsSettledAtTheEnd) {
  // The withheld minutes must not show in the result: with a limit of 30 or without one, ten
  // minutes spent leave 80. Sysop changes come on top, 90 - 10 - 3 = 77.
  const TimeCase cases[] = {
      {"withheld minutes come back", 30, 10, 0, 80, 0},
      {"no door limit", 0, 10, 0, 80, 0},
      {"sysop added five", 0, 10, 5, 85, -5},
      {"sysop took three", 30, 10, -3, 77, 3},
      {"nothing spent", 30, 0, 0, 90, 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.what);
    door_reset_for_tests();
    door_session.local_mode = false;
    door_session.baud_rate = 2400;
    door_session.time_left = 90;
    door_session.caller_minutes_used_today = 20;
    door_session.maximum_door_time = static_cast<std::uint16_t>(c.maximum_door_time);
    // Without this door_start would not keep the time set by hand above.
    door_session.custom_file_read = true;
    door_session.info_type = 9;
    door_start();
    // No keys are pressed in this test, so ten minutes would run into the inactivity limit. It is
    // switched off after the start, which may fill in its default.
    door_session.inactivity_timeout = 0;
    // One key per service pass, each worth one minute.
    for (int i = 0; i < std::abs(c.sysop_minutes); ++i) {
      platform::fake_keyboard_push(c.sysop_minutes > 0 ? key::up : key::down);
      door_service();
    }
    // The service runs after each second, so the minutes are counted down in the same small steps
    // as in a live session.
    for (int t = 0; t < c.minutes_spent * 60; ++t) {
      platform::advance_virtual_clock(1000);
      door_service();
    }
    EXPECT_EQ(ending([] { door_end(0, false); }), 0);
    EXPECT_EQ(door_session.time_left, c.time_left);
    EXPECT_EQ(door_session.caller_minutes_used_today, 20 + c.minutes_used_change);
  }
}

TEST_F(SessionEnd, ReturnsToTheStartDirectoryBeforeTheWriteBack) {
  start_from_door_sys();
  const std::string start = dir();
  std::filesystem::create_directory("doordir");
  // The path of the drop file is relative. From here it would lead into doordir unless door_end
  // goes back first.
  ASSERT_EQ(::chdir("doordir"), 0);
  set_text(door_session.start_dir, start);  // as DoorDir remembers it
  door_session.time_left = 25;
  EXPECT_EQ(ending([] { door_end(0, false); }), 0);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(start));
  // Emptied after use, so the return happens once.
  EXPECT_TRUE(text_empty(door_session.start_dir));
  // Together with the 85 in the original file this proves the order: first the return, then the
  // write-back.
  EXPECT_FALSE(std::filesystem::exists("doordir/DOOR.SYS"));
  EXPECT_EQ(line_of(read_file("DOOR.SYS"), 19), "85");
}

TEST_F(SessionEnd, LocalSessionHangUpClearsTheScreenWithoutLineHandling) {
  start_local();
  platform::console_write("some text");
  // A hang-up is asked for, but a local session has no line, so DTR is left alone.
  EXPECT_EQ(ending([] { door_end(0, true); }), 0);
  EXPECT_FALSE(dtr_was_dropped());
  EXPECT_EQ(screen_row(1), std::string(80, ' '));
  // The whole screen is usable again: the window reaches down to the last row and the colour is
  // grey on black.
  EXPECT_EQ(platform::console().window_bottom, 25);
  EXPECT_EQ(platform::console().attribute, 0x07);
}

TEST_F(SessionEnd, ScreenIsKeptWhenClearingIsOff) {
  start_local();
  platform::console_move_cursor(5, 5);
  platform::console_write("kept");
  door_session.clear_local_on_exit = false;
  EXPECT_EQ(ending([] { door_end(0, false); }), 0);
  // Column 5 counts from 1 and is index 4 in the row.
  EXPECT_EQ(screen_row(5).substr(4, 4), "kept");
  // The cursor still goes home; only the clearing is switched off.
  EXPECT_EQ(platform::console().row, 1);
  EXPECT_EQ(platform::console().column, 1);
}

TEST_F(SessionEnd, ExitHandlerEndsOnlyAnActiveSession) {
  door_exit_handler();  // nothing started: nothing happens
  EXPECT_FALSE(door_session.session_active);
  start_remote();
  door_write_log("x");
  door_exit_handler();
  // The mark tells this end apart from a direct call of door_end.
  EXPECT_TRUE(door_session.ended_by_exit_handler);
  EXPECT_FALSE(door_session.session_active);
  const std::string log = read_file("DOOR.LOG");
  // The unchanged log proves it: a second end would have added another line.
  door_exit_handler();  // the session is closed: no second end
  EXPECT_EQ(read_file("DOOR.LOG"), log);
  EXPECT_EQ(last_line(log).substr(12), "Exiting door");
}

TEST_F(SessionEnd, KeptLinesAreReleased) {
  start_from_door_sys();
  EXPECT_EQ(ending([] { door_end(0, false); }), 0);
  for (const auto& line : door_session.kept_lines) EXPECT_TRUE(text_empty(line));
}

// All columns count from 1, and both borders are part of the window.
struct WindowCase {
  std::size_t length;
  int left, right, text_column;
};

TEST_F(SessionEnd, TerminatingWindowGeometry) {
  // The window is the text plus 4 columns: a frame and a space on each side. In these cases the
  // left border is (81 - width) / 2, rounded down: 16 letters give (81 - 20) / 2 = 30, and 15 give
  // 31. The text begins two columns further right.
  const WindowCase cases[] = {
      {16, 30, 49, 32},  // "Terminating Call": 20 wide
      {15, 31, 49, 33},
      {1, 38, 42, 40},
      {74, 1, 78, 3},
      {79, 1, 78, 3},  // cut to 74 characters
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.length);
    platform::console_reset();
    const std::string text(c.length, 'T');
    // The window has to be held in a variable, because the screen is examined while it is open.
    platform::ConsoleWindow window = door_open_terminating_window(text);
    const std::size_t shown = std::min<std::size_t>(c.length, 74);
    EXPECT_EQ(screen_row(12).substr(static_cast<std::size_t>(c.text_column - 1), shown),
              std::string(shown, 'T'));
    // 0xDA and 0xD9 are the upper left and lower right corners in the PC character set. Finding
    // both fixes the position and the size of the frame.
    EXPECT_EQ(screen_row(10)[static_cast<std::size_t>(c.left - 1)], '\xDA');
    EXPECT_EQ(screen_row(14)[static_cast<std::size_t>(c.right - 1)], '\xD9');
    for (const int row : {10, 12, 14}) {
      EXPECT_EQ(attribute_at(row, c.left), 0x19);
      EXPECT_EQ(attribute_at(row, c.right), 0x19);
    }
    EXPECT_EQ(attribute_at(12, c.text_column), 0x19);
    // A window that starts in column 1 has nothing to its left to look at.
    if (c.left > 1) {
      // The neighbouring column keeps its colour, so the window does not paint beyond its frame.
      EXPECT_EQ(attribute_at(12, c.left - 1), 0x07);
    }
    window.close();
    EXPECT_EQ(screen_row(12), std::string(80, ' '));
  }
}

TEST_F(SessionEnd, HangUpDropsDtrAndRaisesItAgain) {
  start_remote();
  EXPECT_EQ(ending([] { door_end(2, true); }), 2);
  // The hang-up is remembered by the fake line, so it can be seen although DTR is up again
  // afterwards.
  EXPECT_TRUE(dtr_was_dropped());
  EXPECT_TRUE(platform::fake_link_dtr());
  EXPECT_EQ(screen_row(12), std::string(80, ' '));  // window gone, screen given back cleared
}

}  // namespace
