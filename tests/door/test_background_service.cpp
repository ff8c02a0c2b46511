// The background service on the virtual clock: the minute count-down and its warnings, the
// inactivity warning and limit, the operator's keys, the input queue with pause and stop
// requests, the status line, the blocking key read, chat and shell.
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "door/background_service.h"
#include "door/log_file.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/link.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "tests/support/door_fixture.h"

namespace {

namespace key = platform::key;

// Tests look for this text byte for byte in what the caller received, so the line feed before the
// carriage return counts as much as the wording.
constexpr const char* time_used_up =
    "\n\rSorry, you have used up of your time for this session.\n\r\n\r";
constexpr const char* inactivity_warning =
    "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
constexpr const char* inactivity_end =
    "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";

// Builds the warning for one count, so a test can demand few_minutes(3) and at the same time rule
// out few_minutes(4).
std::string few_minutes(int minutes) {
  return "\n\rWARNING: You only have " + std::to_string(minutes) +
         " minute(s) remaining for this session.\n\r\n\r";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs the service on the virtual clock, where time moves when a test advances it or when a
// waiting key read does. A session ends by the exception SessionEnded; pass(), idle() and
// read_until_end() catch it and hand back its errorlevel, so a test can compare a plain number.
class Service : public DoorFixture {
 protected:
  // One pass; the errorlevel when it ended the session, else -1.
  int pass() {
    try {
      door_service();
    } catch (const SessionEnded& end) {
      return end.errorlevel;
    }
    // The errorlevels these tests expect are 1 to 4, so -1 is free to mean that the session goes
    // on, and idle() can test for level >= 0.
    return -1;
  }
  // Moves the clock one second at a time, one pass each, for at most `seconds`.
  int idle(int seconds) {
    // The clock moves before the pass, so the last pass of idle(n) falls exactly n seconds after
    // the start. After idle(189), a further idle(1) makes its pass at second 190.
    for (int i = 0; i < seconds; ++i) {
      platform::advance_virtual_clock(1000);
      const int level = pass();
      if (level >= 0) return level;
    }
    return -1;
  }
  // Reads keys, waiting, until the session ends; returns its errorlevel.
  int read_until_end() {
    try {
      // The keys read are thrown away. Nothing but an exception leaves this loop, so the caller
      // must have set up a session that some timer ends.
      for (;;) door_read_key(true);
    } catch (const SessionEnded& end) {
      return end.errorlevel;
    }
  }
  std::int64_t now() const { return platform::calendar_seconds(); }
  // Empties the input queue as it reads, so a second call returns just the keys that arrived in
  // between.
  std::vector<std::uint8_t> queued() {
    std::vector<std::uint8_t> keys;
    std::uint8_t k = 0;
    while (input_queue_pop(k)) keys.push_back(k);
    return keys;
  }
};

// The test makes no pass of its own: the waiting key read has to run the service at each minute
// and move the clock there.
TEST_F(Service, FourMinuteCountDownWarnsEachMinuteAndEndsWithLevel3) {
  start_remote();
  door_session.time_left = 4;
  // With the usual limit of 200 seconds the idle caller would be put off with errorlevel 4 before
  // the 4 * 60 = 240 seconds are over.
  door_session.inactivity_timeout = 0;
  const std::int64_t start = now();
  EXPECT_EQ(read_until_end(), 3);
  EXPECT_EQ(now() - start, 240);
  const std::string text = sent();
  // The starting figure is not announced; the first warning comes once a minute has gone and 3 are
  // left.
  EXPECT_FALSE(contains(text, few_minutes(4)));
  std::size_t at = 0;
  const std::string parts[] = {few_minutes(3), few_minutes(2), few_minutes(1), few_minutes(0),
                               time_used_up};
  for (const std::string& part : parts) {
    // Each search begins where the last match ended, so this checks the order of the texts as well
    // as their presence.
    const std::size_t found = text.find(part, at);
    // Must stop the test here: going on with npos would make the next starting position wrap round
    // to a small number.
    ASSERT_NE(found, std::string::npos) << part;
    at = found + part.size();
  }
  EXPECT_EQ(door_session.exit_reason, 3);
}

TEST_F(Service, LongPauseCatchesUpOneMinutePerPass) {
  start_remote();
  door_session.inactivity_timeout = 0;
  platform::advance_virtual_clock(5 * 60 * 1000);
  // Five minutes are overdue at once, but a pass takes off one: 60 becomes 59, 58, 57, 56, 55. The
  // sixth pass finds no minute due and leaves 55.
  for (int expected : {59, 58, 57, 56, 55, 55}) {
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(door_session.time_left, expected);
  }
}

// Times count from the first pass. The warning is due 190 seconds after the last key and the end
// after 200, so a key at 195 moves them to 385 and 395, although the warning of second 190 has
// already gone out.
struct IdleCase {
  std::vector<int> caller_keys_at;  // seconds after the first pass
  std::vector<int> warnings_at;
  int end_at;
};

TEST_F(Service, InactivityWarningAndLimit) {
  // The last row has its key at 189, one second before the warning would be due, so there is no
  // warning at 190 and the first comes at 189 + 190 = 379.
  const IdleCase cases[] = {
      {{}, {190}, 200},
      {{195}, {190, 385}, 395},
      {{100, 150}, {340}, 350},
      {{189}, {379}, 389},
  };
  for (const IdleCase& c : cases) {
    door_reset_for_tests();
    start_remote();
    // This pass fixes second 0, from which the idle time of each case is counted.
    ASSERT_EQ(pass(), -1);
    // sent() hands over what went out since its last call. Dropping the start-up text here lets
    // each sent() in the loop hold the text of one second.
    sent();
    std::vector<int> warnings;
    int ended_at = -1;
    int level = -1;
    // The bound of 500 ends the loop if the limit fails to act; the latest end in the table is at
    // 395.
    for (int t = 1; t <= 500 && ended_at < 0; ++t) {
      platform::advance_virtual_clock(1000);
      for (int k : c.caller_keys_at)
        if (k == t) type("x");
      // The key is typed before this pass, so a key of second t restarts the idle time in that
      // same second.
      level = pass();
      const std::string text = sent();
      if (contains(text, inactivity_warning)) warnings.push_back(t);
      if (level >= 0) {
        ended_at = t;
        EXPECT_TRUE(contains(text, inactivity_end));
      }
    }
    EXPECT_EQ(warnings, c.warnings_at) << "end " << c.end_at;
    EXPECT_EQ(ended_at, c.end_at);
    EXPECT_EQ(level, 4);
  }
}

TEST_F(Service, IdleReadWakesForTheLimitAndNotLater) {
  start_remote();
  door_service();
  const std::int64_t start = now();
  EXPECT_EQ(read_until_end(), 4);
  // The read must wake exactly when the limit falls due; sleeping on to some later timer would
  // give more than 200.
  EXPECT_EQ(now() - start, 200);
  const std::string text = sent();
  // A missing warning fails here too, because find then returns npos, the largest value there is.
  EXPECT_LT(text.find(inactivity_warning), text.find(inactivity_end));
}

TEST_F(Service, NoInactivityLimitUntilOneIsSetAgain) {
  start_remote();
  door_session.inactivity_timeout = 0;
  ASSERT_EQ(pass(), -1);
  // 1000 seconds are five times the usual limit, yet well inside the 60 minutes of the session, so
  // no other timer can end it.
  EXPECT_EQ(idle(1000), -1);
  EXPECT_FALSE(contains(sent(), "Inactivity"));
  door_session.inactivity_timeout = 200;  // the idle period starts now, not at the last key
  // This pass notices the new limit and starts the idle period. From here 189 seconds bring no
  // warning, second 190 brings it, and 9 + 1 more reach the end at 200.
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(idle(189), -1);
  EXPECT_FALSE(contains(sent(), inactivity_warning));
  EXPECT_EQ(idle(1), -1);
  EXPECT_TRUE(contains(sent(), inactivity_warning));
  EXPECT_EQ(idle(9), -1);
  EXPECT_EQ(idle(1), 4);
}

// One operator key pressed at a given balance, with the balance and the result of the single pass
// that handles it.
struct ArrowCase {
  int time_left;
  std::uint16_t code;
  int expected_time_left;
  int errorlevel;  // -1: the session goes on
};

TEST_F(Service, MinuteKeys) {
  // The up key stops at 1440 minutes, a full day, but does not cut a balance already above it:
  // 2000 stays 2000. The down key from 1 reaches 0, and the same pass ends the session with
  // errorlevel 3.
  const ArrowCase cases[] = {
      {1, key::down, 0, 3},    {1440, key::up, 1440, -1}, {1439, key::up, 1440, -1},
      {10, key::down, 9, -1},  {10, key::up, 11, -1},     {2000, key::up, 2000, -1},
  };
  for (const ArrowCase& c : cases) {
    door_reset_for_tests();
    start_remote();
    door_session.time_left = static_cast<std::int16_t>(c.time_left);
    press(c.code);
    EXPECT_EQ(pass(), c.errorlevel) << c.time_left;
    EXPECT_EQ(door_session.time_left, c.expected_time_left) << c.time_left;
    EXPECT_EQ(contains(sent(), time_used_up), c.errorlevel == 3) << c.time_left;
  }
}

TEST_F(Service, MinuteKeyRefreshesTheStatusLineAtOnce) {
  start_remote();
  door_refresh_status_line(true);
  // Row 25 is known to show 60 before the key. The clock does not move after this, so 61 can only
  // come from the pass that took the key, not from the timed refresh.
  ASSERT_TRUE(contains(screen_row(25), "Time left 60 min"));
  press(key::up);
  pass();
  EXPECT_TRUE(contains(screen_row(25), "Time left 61 min"));
}

TEST_F(Service, KeyboardOffDropsTheCallersKeysButKeepsTheCallAlive) {
  start_remote();
  ASSERT_EQ(pass(), -1);
  press(key::alt_k);
  ASSERT_EQ(pass(), -1);
  EXPECT_FALSE(door_session.remote_keyboard_on);
  EXPECT_TRUE(contains(screen_row(25), "KEYBOARD OFF"));
  // Three rounds of 150 seconds make 450, far past the limit of 200. The call survives because
  // each dropped key still restarts the idle time, and 151 seconds between keys stay below the
  // warning at 190.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(idle(150), -1);
    type("a");
  }
  EXPECT_EQ(pass(), -1);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(door_session.output_request, OutputRequest::none);
  // The caller's key and the operator's key wait for the same pass. The operator's is taken first,
  // so the keyboard is on again when 's' is read, and 's' reaches the queue.
  type("s");
  press(key::alt_k);
  ASSERT_EQ(pass(), -1);
  EXPECT_TRUE(door_session.remote_keyboard_on);
  EXPECT_FALSE(contains(screen_row(25), "KEYBOARD OFF"));
  EXPECT_EQ(queued(), std::vector<std::uint8_t>{'s'});
}

TEST_F(Service, LocalKeysGoIntoTheQueueAsLocal) {
  start_remote();
  // A local key code holds the character in its low byte. 0x1E61 gives 'a' (0x61); 0x3F00 has no
  // character, so it goes in as two entries, 0 and then the high byte 0x3F.
  press(0x1E61);             // 'a'
  press(0x3F00);             // F5: extended
  press(key::escape);        // ESC outside chat is an ordinary key
  type("\x1b[A");            // the caller's up arrow stays as it came
  ASSERT_EQ(pass(), -1);
  struct Entry {
    std::uint8_t key;
    bool local;
  };
  // The operator's keys come before the caller's bytes of the same pass. The two ESC entries hold
  // the same byte, and the local flag alone tells them apart.
  const Entry expected[] = {{'a', true},     {0, true},     {0x3F, true}, {0x1B, true},
                            {0x1B, false},   {'[', false},  {'A', false}};
  for (const Entry& e : expected) {
    // Starts with a value that no expected entry has, so a pop that reports success without
    // storing a key is noticed.
    std::uint8_t k = 0xEE;
    bool local = false;
    ASSERT_TRUE(input_queue_pop(k, &local));
    EXPECT_EQ(k, e.key);
    EXPECT_EQ(local, e.local) << int(e.key);
  }
  EXPECT_TRUE(input_queue_empty());
}

// The caller's keys that the queue cannot take stay on the line, whole, until it has room;
// the operator's extended key, which needs two entries, goes in whole or not at all.
TEST_F(Service, FullQueueLeavesTheCallersKeysOnTheLineAndNeverSplitsAnExtendedKey) {
  // Has to be set before the session starts, since the queue gets its size there; the check below
  // makes sure that it did.
  door_session.input_queue_size = 8;
  start_remote();
  const std::size_t size = door_session.input_keys.size();
  ASSERT_EQ(size, 8u);
  // Seven keys in a ring of eight leave exactly one free entry, the case in which an extended key
  // could be torn apart.
  type(std::string(size - 1, 'x'));
  ASSERT_EQ(pass(), -1);
  press(0x3F00);  // needs two entries, one is left: neither goes in
  ASSERT_EQ(pass(), -1);
  type("yz");  // y takes the last entry, z waits on the line
  ASSERT_EQ(pass(), -1);
  std::uint8_t k = 0;
  // The ring is full with seven x and y. Taking three out leaves x, x, x, x, y and makes room for
  // exactly three more.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(input_queue_pop(k));
    EXPECT_EQ(k, 'x');
  }
  type("123");  // z, 1 and 2 wrap round the end of the ring; 3 waits
  ASSERT_EQ(pass(), -1);
  EXPECT_EQ(queued(), (std::vector<std::uint8_t>{'x', 'x', 'x', 'x', 'y', 'z', '1', '2'}));
  // The queue is empty again, so this pass fetches the 3 that was left on the line: late, but
  // neither lost nor out of order.
  ASSERT_EQ(pass(), -1);
  EXPECT_EQ(queued(), (std::vector<std::uint8_t>{'3'}));
}

TEST_F(Service, ReadKeyWithoutWaitGivesZeroWhenNothingIsPending) {
  start_remote();
  EXPECT_EQ(door_read_key(false), 0);
  type("q");
  EXPECT_EQ(door_read_key(false), 'q');
  EXPECT_EQ(door_read_key(false), 0);
}

TEST_F(Service, WaitingReadReturnsTheKeyWhenItArrives) {
  start_remote();
  door_service();
  const std::int64_t start = now();
  // The key arrives in 42 seconds, before the first minute and before the inactivity warning, so
  // the waiting read must watch the line and not just the timers.
  type("k", platform::monotonic_ms() + 42000);
  EXPECT_EQ(door_read_key(true), 'k');
  EXPECT_EQ(now() - start, 42);
}

struct RequestCase {
  std::uint8_t key;
  OutputRequest expected;
};

TEST_F(Service, PauseAndStopRequests) {
  // The control bytes 0x03, 0x0B and 0x18 are Ctrl+C, Ctrl+K and Ctrl+X. ESC is in the table as a
  // key that must not count as a request.
  const RequestCase cases[] = {
      {0x03, OutputRequest::stop},  {0x0B, OutputRequest::stop},  {0x18, OutputRequest::stop},
      {'S', OutputRequest::stop},   {'s', OutputRequest::stop},   {'P', OutputRequest::pause},
      {'p', OutputRequest::pause},  {'x', OutputRequest::none},   {0x1B, OutputRequest::none},
  };
  for (const RequestCase& c : cases) {
    // Each key is tried from both sides, because the operator may stop or pause the output just as
    // the caller may.
    for (const bool local : {false, true}) {
      door_reset_for_tests();
      start_remote();
      if (local)
        press(c.key);
      else
        type(std::string(1, static_cast<char>(c.key)));
      ASSERT_EQ(pass(), -1);
      EXPECT_EQ(door_session.output_request, c.expected) << int(c.key) << " local " << local;
    }
  }
  // A stop is not turned back into a pause.
  door_session.output_request = OutputRequest::stop;
  note_output_request('p');
  EXPECT_EQ(door_session.output_request, OutputRequest::stop);
}

TEST_F(Service, NestedPassReturnsAtOnce) {
  start_remote();
  // Stands for a call of the service from inside a running pass, for instance by output that the
  // pass itself sends.
  door_session.in_service = true;
  type("a");
  press(key::alt_h);
  door_service();  // neither the caller's key nor the hang-up key is touched
  EXPECT_TRUE(input_queue_empty());
  door_session.in_service = false;
  // With the flag cleared the hang-up key is still waiting and ends the session with 2, which
  // proves that the nested call left it alone.
  EXPECT_EQ(pass(), 2);
}

// Most passes come at the moment of the one before; whatever changed since, one of them acts on it.
TEST_F(Service, APassAtTheMomentOfTheLastActsOnWhatChangedSince) {
  // make changes one thing after the last pass, and done tells whether the next pass acted on it;
  // change names the case in a failure message.
  struct Case {
    const char* change;
    std::function<void()> make;
    int errorlevel;
    std::function<bool()> done;
  };
  const Case cases[] = {
      {"the caller typed", [this] { type("x"); }, -1,
       [] { return !input_queue_empty(); }},
      {"the operator pressed a minute key", [this] { press(key::up); }, -1,
       [] { return door_session.time_left == 61; }},
      {"the door took the caller's time", [] { door_session.time_left = 0; }, 3, [] { return true; }},
      {"the carrier dropped", [] { platform::fake_link_set_carrier(false); }, 1, [] { return true; }},
      {"the door hid the status line", [] { door_set_status_line(8); }, -1,
       [] { return !door_session.status_line_on_seen; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    door_reset_for_tests();
    start_remote();
    ASSERT_EQ(pass(), -1);
    // The clock stands still from here on, so this second pass and the one after the change come
    // at the same moment as the first. A pass that skips its work because no time has gone by must
    // still notice the change.
    ASSERT_EQ(pass(), -1);
    c.make();
    EXPECT_EQ(pass(), c.errorlevel);
    EXPECT_TRUE(c.done());
  }
}

TEST_F(Service, LocalSessionHasNoCarrierTestAndReadsNoLine) {
  start_local();
  platform::fake_link_set_carrier(false);
  // These bytes stay on the line. A local session must neither fetch them nor end with errorlevel
  // 1 for the missing carrier.
  type("abc");
  EXPECT_EQ(pass(), -1);
  EXPECT_TRUE(input_queue_empty());
}

TEST_F(Service, HangUpSignalEndsTheCallLikeACarrierLoss) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    door_reset_for_tests();
    start_remote();
    door_write_log("start");
    ASSERT_EQ(pass(), -1);
    ::raise(signal);
    EXPECT_EQ(pass(), 1) << signal;
    // Takes back the request that the signal left, so that it cannot end the session of the next
    // round or of a later test.
    platform::clear_termination_request();
    EXPECT_EQ(door_session.exit_reason, 1);
    const std::string log = read_file("DOOR.LOG");
    EXPECT_TRUE(contains(log, "Carrier lost, exiting door\r\n")) << log;
    // Without this the second round could find the line that the first round wrote and pass
    // without having logged anything.
    std::remove("DOOR.LOG");
  }
}

struct StatusKeyCase {
  std::uint16_t code;
  int mode;
  const char* row24;  // text row 24 contains; "" for a blank row
  const char* row25;
};

TEST_F(Service, StatusLineKeysSwitchTheView) {
  start_remote();
  set_text(door_session.caller_location, "Bern");
  door_refresh_status_line(true);
  const StatusKeyCase cases[] = {
      {key::f9, 7, "Alt+H Hang up", "Alt+K Keyboard"},
      {key::f10, 8, "", ""},
      {key::f1, 0, "Test Caller of Bern", "Node 1  Security 100  Time left 60 min"},
      {key::f10, 8, "", ""},
      {key::f9, 7, "Alt+D Back to BBS", "F10 None"},
  };
  for (const StatusKeyCase& c : cases) {
    press(c.code);
    ASSERT_EQ(pass(), -1);
    EXPECT_EQ(door_session.status_line_mode, c.mode);
    // Mode 8 blanks both rows but leaves the line switched on; the two fields are separate, and F1
    // or F9 bring a view back.
    EXPECT_TRUE(door_session.status_line_on);
    // Blank rows need a comparison of their own, because every text contains the empty string and
    // the search below would always succeed.
    if (c.row24[0] == '\0') {
      EXPECT_EQ(screen_row(24), std::string(80, ' '));
      EXPECT_EQ(screen_row(25), std::string(80, ' '));
    } else {
      EXPECT_TRUE(contains(screen_row(24), c.row24)) << screen_row(24);
      EXPECT_TRUE(contains(screen_row(25), c.row25)) << screen_row(25);
    }
  }
}

TEST_F(Service, StatusLineFollowsChangedFieldsOnItsRefresh) {
  start_remote();
  door_refresh_status_line(true);
  set_text(door_session.caller_name, "Anna Muster");
  press(key::alt_n);
  ASSERT_EQ(pass(), -1);
  EXPECT_TRUE(door_session.sysop_next);
  EXPECT_TRUE(contains(screen_row(25), "SYSOP NEXT"));
  // The key redraws the line at once, and the redraw also picks up the name that was changed
  // directly in the session.
  EXPECT_TRUE(contains(screen_row(24), "Anna Muster"));
  set_text(door_session.caller_name, "Berta Beispiel");
  // No key helps this time: the changed name has to appear through the timed refresh, at most 3
  // seconds later.
  EXPECT_EQ(idle(3), -1);
  EXPECT_TRUE(contains(screen_row(24), "Berta Beispiel")) << screen_row(24);
  door_session.inactivity_timeout = 0;
  EXPECT_EQ(idle(60), -1);
  // 3 + 60 seconds have passed since the first pass, so one of the 60 minutes is gone.
  EXPECT_TRUE(contains(screen_row(25), "Time left 59 min")) << screen_row(25);
}

TEST_F(Service, StatusLineSwitchedOnByTheProgramShowsMode0) {
  start_remote();
  door_session.status_line_mode = 8;
  door_session.status_line_on = false;
  ASSERT_EQ(pass(), -1);
  EXPECT_EQ(screen_row(24), std::string(80, ' '));
  door_session.status_line_on = true;
  ASSERT_EQ(pass(), -1);
  // Switching the line on from off always starts with view 0. Keeping the stored mode 8 would
  // leave the rows blank although the line is on.
  EXPECT_EQ(door_session.status_line_mode, 0);
  EXPECT_TRUE(contains(screen_row(24), "Test Caller"));
}

// set_up is a plain function pointer, so its lambdas capture nothing and get the time as an
// argument. That time is in seconds, the expected wait in milliseconds.
struct DueCase {
  const char* what;
  void (*set_up)(std::int64_t now);
  std::int64_t expected_ms;
};

TEST_F(Service, NextDueIsTheNearestTimer) {
  const DueCase cases[] = {
      {"status refresh", [](std::int64_t now) { door_session.next_status_time = now + 3; }, 3000},
      {"minute, no status line",
       [](std::int64_t) { door_session.status_line_mode = 8; }, 60000},
      {"inactivity warning",
       [](std::int64_t now) {
         // Mode 8 takes the status refresh out of the reckoning; otherwise its shorter timer would
         // hide the one under test.
         door_session.status_line_mode = 8;
         door_session.inactivity_timeout = 30;
         // Marks the new limit as already noticed, or the answer would be 0 as in the case of the
         // changed limit. The warning comes 10 seconds before the end: 30 - 10 = 20 seconds, so
         // 20000.
         door_session.seen_inactivity_timeout = 30;
         door_session.last_key_time = now;
       },
       20000},
      {"inactivity limit after the warning",
       [](std::int64_t now) {
         door_session.status_line_mode = 8;
         door_session.seen_inactivity_timeout = 200;
         // 195 of the 200 seconds are gone, which leaves 5 seconds until the end. The warning has
         // to be marked as sent, or it would itself be overdue.
         door_session.last_key_time = now - 195;
         door_session.inactivity_warned = true;
       },
       5000},
      {"limit changed", [](std::int64_t) { door_session.inactivity_timeout = 100; }, 0},
      {"refresh asked for", [](std::int64_t) { door_session.status_refresh_due = true; }, 0},
      {"minute overdue",
       [](std::int64_t now) { door_session.next_minute_time = now - 120; }, 0},
      // Output waiting inside a pass: what is due waits for the pass, so no zero (a spin).
      {"inside a pass",
       [](std::int64_t now) {
         door_session.next_minute_time = now - 120;
         door_session.status_refresh_due = true;
         door_session.in_service = true;
       },
       1000},
  };
  for (const DueCase& c : cases) {
    door_reset_for_tests();
    start_remote();
    // One pass settles what the start left to do, so the change made by set_up decides the result.
    ASSERT_EQ(pass(), -1);
    c.set_up(now());
    EXPECT_EQ(door_service_next_due_ms(), c.expected_ms) << c.what;
  }
}

// Chat: keys scripted at virtual times; the service runs inside the chat until it ends.
class Chat : public Service {
 protected:
  // Turns seconds from now into the absolute time in milliseconds that press() and type() take for
  // a scripted key.
  std::int64_t at(int seconds) const { return platform::monotonic_ms() + seconds * 1000; }
  // Looks at rows 1 to 23 and leaves out 24 and 25, where the status line is. Rows count from 1,
  // so 0 can mean not found.
  int row_with(const std::string& text) const {
    for (int row = 1; row <= 23; ++row)
      if (contains(screen_row(row), text)) return row;
    return 0;
  }
};

TEST_F(Chat, BothSidesTypeInTheirColoursUntilTheChatKey) {
  start_remote();
  door_write_log("start");
  door_session.colours.chat_user_colour = 0x0A;
  door_session.colours.chat_sysop_colour = 0x0C;
  // The whole chat runs inside the single pass() below, so the keys of both sides have to be
  // scripted before it, up to the one that ends the chat.
  press(key::alt_c);
  type("Hallo\r", at(1));
  press(0x1579, at(2));  // 'y'
  press(0x186F, at(2));  // 'o'
  press(0x3F00, at(2));  // F5 is not text
  // The caller's cursor-left sequence must vanish: the '!' appears directly after "yo", and no
  // part of the sequence is shown.
  type("\x1b[D!", at(3));
  press(key::alt_c, at(4));
  ASSERT_EQ(pass(), -1);
  EXPECT_FALSE(door_session.chat_active);
  EXPECT_TRUE(input_queue_empty());

  const std::string text = sent();
  EXPECT_TRUE(contains(text, "Hallo")) << text;
  // 0x0C is bright red and 0x0A bright green. Both are bright, so a change of side sends just the
  // new foreground, 31 or 32.
  EXPECT_TRUE(contains(text, "\x1b[31myo\x1b[32m!")) << text;  // each side in its colour
  const int row = row_with("yo!");
  ASSERT_GT(row, 0);
  // find counts from 0 and the screen columns from 1. Two columns further on is the '!', typed by
  // the caller and so in the other colour.
  const int column = static_cast<int>(screen_row(row).find("yo!")) + 1;
  EXPECT_EQ(attribute_at(row, column), 0x0C);
  EXPECT_EQ(attribute_at(row, column + 2), 0x0A);
  EXPECT_EQ(row_with("Hallo") + 1, row);

  const std::string log = read_file("DOOR.LOG");
  const std::size_t entering = log.find("Entering sysop chat mode\r\n");
  ASSERT_NE(entering, std::string::npos);
  EXPECT_NE(log.find("Terminating sysop chat mode\r\n", entering), std::string::npos);
}

TEST_F(Chat, EscapeEndsItAndTheCallGoesOn) {
  start_remote();
  press(key::alt_c);
  type("abc", at(1));
  press(key::escape, at(2));
  // Comes one second after the chat has ended, so the read below has to wait for it and gets it as
  // an ordinary key.
  type("z", at(3));
  ASSERT_EQ(pass(), -1);
  EXPECT_FALSE(door_session.chat_active);
  EXPECT_EQ(door_read_key(true), 'z');  // after the chat, keys are the program's again
}

TEST_F(Chat, HangUpKeyInsideTheChatEndsTheSession) {
  start_remote();
  press(key::alt_c);
  press(key::alt_h, at(1));
  EXPECT_EQ(pass(), 2);
}

TEST_F(Chat, LongLinesWrapAtTheLastBlank) {
  start_remote();
  press(key::alt_c);
  std::string words;
  // 30 words of 7 characters make 210. A row of 80 columns takes 11 whole words (77), so they fill
  // rows of 11, 11 and 8 words, the three counted at the end.
  for (int i = 0; i < 30; ++i) words += "abcdef ";
  type(words, at(1));
  press(key::alt_c, at(2));
  ASSERT_EQ(pass(), -1);
  int rows_seen = 0;
  for (int row = 1; row <= 23; ++row) {
    const std::string line = screen_row(row);
    // Looks for a part of the word, so that a row holding just the first half of a split word is
    // examined as well.
    if (!contains(line, "abc")) continue;
    ++rows_seen;
    std::size_t start = line.find_first_not_of(' ');
    // Steps from word to word and demands each one whole; a wrap in the middle of a word would
    // leave a shorter piece at the edge of a row.
    while (start != std::string::npos) {
      const std::size_t end = line.find(' ', start);
      EXPECT_EQ(line.substr(start, end - start), "abcdef") << "row " << row << ": " << line;
      start = end == std::string::npos ? end : line.find_first_not_of(' ', end);
    }
  }
  EXPECT_EQ(rows_seen, 3);
}

class Shell : public Service {
 protected:
  // The runner given to the platform captures nothing, so it leaves the name of the program it was
  // asked to run in this static string.
  static std::string& program_run() {
    static std::string program;
    return program;
  }
  void TearDown() override {
    // The runner and COMSPEC belong to the process, not to the session; left in place they would
    // give later tests a shell.
    platform::shell_set_runner(nullptr);
    ::unsetenv("COMSPEC");
    Service::TearDown();
  }
};

TEST_F(Shell, ShellKeyRunsTheShellBetweenTheTwoTexts) {
  ::setenv("COMSPEC", "/bin/true", 1);
  platform::shell_set_runner([](const char* program) {
    program_run() = program;
    // Three times the inactivity limit passes inside the shell, so the caller would be dropped if
    // this time counted as idle.
    platform::advance_virtual_clock(600 * 1000);  // ten minutes in the shell
    return 0;
  });
  start_remote();
  door_write_log("start");
  ASSERT_EQ(pass(), -1);
  sent();
  press(key::alt_j);
  ASSERT_EQ(pass(), -1);
  EXPECT_EQ(program_run(), "/bin/true");
  EXPECT_EQ(sent(), "\n\rPlease wait a moment...\n\r\n\r...Thanks for waiting\n\r\n\r");
  const std::string log = read_file("DOOR.LOG");
  const std::size_t invoking = log.find("Invoking operating system shell\r\n");
  ASSERT_NE(invoking, std::string::npos);
  EXPECT_NE(log.find("Returning from operating system shell\r\n", invoking), std::string::npos);
  // The operator was busy in the shell: the caller is not dropped for inactivity at once.
  EXPECT_EQ(idle(5), -1);
}

TEST_F(Shell, WithoutALocalTerminalTheKeyDoesNothing) {
  start_remote();
  door_write_log("start");
  press(key::alt_j);
  ASSERT_EQ(pass(), -1);
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(input_queue_empty());
  // The key is swallowed without a trace: no text for the caller, no entry in the queue and no
  // line in the log.
  EXPECT_FALSE(contains(read_file("DOOR.LOG"), "shell"));
}

}  // namespace
