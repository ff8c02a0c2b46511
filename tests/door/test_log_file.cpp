// The activity log: a whole session byte for byte, the entry and header formats, the event
// texts, the last line by the way the session ended, and the failures that lose a line.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "door/log_file.h"
#include "door/session.h"
#include "door/session_end.h"
#include "platform/clock.h"
#include "tests/support/door_fixture.h"

namespace {

// Calendar seconds of a UTC date and time.
std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  // The fields not set here stay zero, including the daylight-saving flag. tm counts years from
  // 1900 and months from 0, so January 2026 is stored as 126 and 0. timegm reads the fields as
  // UTC, so the result does not depend on the TZ setting.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&t));
}

class LogFile : public DoorFixture {
 protected:
  // Pins the process to UTC so that the local times in the log equal the values given to utc().
  // tzset makes the C library take up the changed variable.
  void SetUp() override {
    DoorFixture::SetUp();
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  // Starts a remote session at the given moment.
  void start_at(std::int64_t calendar) {
    // The clock is replaced before the session starts, so that everything the session reads from
    // it already shows the given moment.
    platform::use_virtual_clock(calendar);
    start_remote();
  }
  std::string log() const { return read_file("DOOR.LOG"); }
};

TEST_F(LogFile, OneSessionByteForByte) {
  // The start lies two seconds before the hour on purpose: 3000 ms later it is 10:00:01, so the
  // stamp goes from a padded one-digit hour to two digits within one session.
  start_at(utc(2026, 1, 1, 9, 59, 58));  // a Thursday
  // The first write also opens the log, which puts the blank line, the dated header and the
  // entering line ahead of this text.
  EXPECT_EQ(door_write_log("Test Caller enters via BBS"), 1);
  platform::advance_virtual_clock(3000);
  EXPECT_EQ(door_write_log("Test Caller has voted on 2 questions"), 1);
  // Ending through the exit handler gives the last line without an errorlevel and also closes the
  // log.
  door_exit_handler();

  EXPECT_EQ(log(),
            "\r\n"
            "----------  Thu 01 Jan 26, DoorKit 5.00\r\n"
            ">  9:59:58  Test Caller entering door\r\n"
            ">  9:59:58  Test Caller enters via BBS\r\n"
            "> 10:00:01  Test Caller has voted on 2 questions\r\n"
            "> 10:00:01  Exiting door\r\n");
  EXPECT_FALSE(door_log_is_open());
}

TEST_F(LogFile, SecondSessionAppendsItsOwnHeader) {
  // The clock stands still in this test, so both halves carry the same stamp and differ in the
  // message alone.
  start_at(utc(2026, 3, 15, 14, 5, 7));
  door_write_log("first");
  door_close_log(0);
  door_write_log("again");  // reopens: a new header
  door_close_log(0);
  EXPECT_EQ(log(),
            "\r\n----------  Sun 15 Mar 26, DoorKit 5.00\r\n"
            "> 14:05:07  Test Caller entering door\r\n"
            "> 14:05:07  first\r\n"
            "> 14:05:07  Exiting door with errorlevel 0\r\n"
            "\r\n----------  Sun 15 Mar 26, DoorKit 5.00\r\n"
            "> 14:05:07  Test Caller entering door\r\n"
            "> 14:05:07  again\r\n"
            "> 14:05:07  Exiting door with errorlevel 0\r\n");
}

struct StampCase {
  // The hour is padded with a blank and the minutes and seconds with zeros, so 0:00:00 and
  // 23:59:59 start their messages in the same column.
  int hour, minute, second;
  const char* line_start;
};

TEST_F(LogFile, EntryLineTakesTwoColumnsForTheHour) {
  const StampCase cases[] = {
      {9, 5, 7, ">  9:05:07  "},
      {14, 5, 7, "> 14:05:07  "},
      {0, 0, 0, ">  0:00:00  "},
      {23, 59, 59, "> 23:59:59  "},
      {10, 0, 9, "> 10:00:09  "},
  };
  for (const StampCase& c : cases) {
    // Without the reset and the removal, the log of the case before would still be there and its
    // entries would be searched too.
    door_reset_for_tests();
    std::remove("DOOR.LOG");
    start_at(utc(2026, 6, 1, c.hour, c.minute, c.second));
    door_write_log("text");
    door_close_log(0);
    // Searches instead of comparing the whole file, because the header and the entering line come
    // before this entry.
    EXPECT_NE(log().find(std::string(c.line_start) + "text\r\n"), std::string::npos)
        << c.line_start << "\n" << log();
  }
}

struct HeaderCase {
  // The header shows the last two digits of the year, so 2000 and 2100 both give 00; the weekday
  // tells such dates apart.
  int year, month, day;
  const char* header;
};

TEST_F(LogFile, HeaderDateAndProgramName) {
  const HeaderCase cases[] = {
      {2000, 1, 1, "----------  Sat 01 Jan 00, Plebisco 1.21\r\n"},
      {1995, 12, 24, "----------  Sun 24 Dec 95, Plebisco 1.21\r\n"},
      {2026, 9, 9, "----------  Wed 09 Sep 26, Plebisco 1.21\r\n"},
      {2009, 2, 3, "----------  Tue 03 Feb 09, Plebisco 1.21\r\n"},
      {2100, 12, 31, "----------  Fri 31 Dec 00, Plebisco 1.21\r\n"},
  };
  for (const HeaderCase& c : cases) {
    door_reset_for_tests();
    std::remove("DOOR.LOG");
    start_at(utc(c.year, c.month, c.day, 12, 0, 0));
    // The name has to be in place before the first write, because that write opens the log and
    // puts the name in the header.
    set_text(door_session.program_name, "Plebisco 1.21");
    door_write_log("x");
    door_close_log(0);
    // rfind with position 0 can match at the start alone, so this checks that the file begins with
    // the blank line and the header.
    EXPECT_EQ(log().rfind(std::string("\r\n") + c.header, 0), 0u) << log();
  }
}

TEST_F(LogFile, EventsWriteTheirTextsAndRefuseOtherNumbers) {
  start_at(utc(2026, 1, 1, 12, 0, 0));
  // Opens the log beforehand, so that the header and the entering line are already counted in the
  // size taken before each event.
  door_write_log("open");
  struct EventCase {
    // Numbers with a text return 1 and add one line; 12, 13 and -1 return 0 and must leave the
    // file as it was.
    int event;
    int result;
    const char* line;  // nullptr: nothing written
  };
  const EventCase cases[] = {
      {6, 1, "Invoking operating system shell"},
      {7, 1, "Returning from operating system shell"},
      {9, 1, "Entering sysop chat mode"},
      {10, 1, "Terminating sysop chat mode"},
      {0, 1, "Carrier lost, exiting door"},
      {12, 0, nullptr},
      {-1, 0, nullptr},
      {13, 0, nullptr},
  };
  for (const EventCase& c : cases) {
    const std::size_t before = log().size();
    EXPECT_EQ(door_log_event(c.event), c.result) << c.event;
    const std::string added = log().substr(before);
    if (c.line)
      EXPECT_EQ(added, std::string("> 12:00:00  ") + c.line + "\r\n") << c.event;
    else
      EXPECT_EQ(added, "") << c.event;
  }
}

TEST_F(LogFile, PagingEventCutsTheReasonLineAt67Characters) {
  start_at(utc(2026, 1, 1, 12, 0, 0));
  // The whole line is cut, not the reason alone: "Reason for chat: " takes 17 of the 67
  // characters, so 50 of the 77 letters remain. The stamp is not part of the 67.
  const std::string reason(77, 'r');
  set_text(door_session.chat_reason, reason);
  door_write_log("open");
  const std::size_t before = log().size();
  EXPECT_EQ(door_log_event(8), 1);
  const std::string reason_line = "Reason for chat: " + std::string(67 - 17, 'r');
  EXPECT_EQ(log().substr(before), "> 12:00:00  User paging system operator\r\n"
                                  "> 12:00:00  " + reason_line + "\r\n");
}

TEST_F(LogFile, HooksAreSetOnlyWhileTheLogIsOpen) {
  start_at(utc(2026, 1, 1, 12, 0, 0));
  EXPECT_EQ(door_session.log_event_hook, nullptr);
  // Opening without writing an entry is enough to set both hooks.
  EXPECT_EQ(door_open_log(), 1);
  ASSERT_NE(door_session.log_event_hook, nullptr);
  ASSERT_NE(door_session.log_close_hook, nullptr);
  // Going through the pointers shows that they lead to the same log: event 9 adds its text, and
  // the close hook writes the last line and then clears both hooks, itself included.
  door_session.log_event_hook(9);
  door_session.log_close_hook(0);
  EXPECT_EQ(door_session.log_event_hook, nullptr);
  EXPECT_EQ(door_session.log_close_hook, nullptr);
  const std::string text = log();
  EXPECT_NE(text.find("Entering sysop chat mode\r\n"), std::string::npos);
  EXPECT_NE(text.find("Exiting door with errorlevel 0\r\n"), std::string::npos);
}

struct LastLineCase {
  // The exit handler flag comes before the reason: with it set, reason 1 gives the plain text and
  // not the carrier text. Without it, reasons 1 to 5 have texts of their own, while 0 and 6 fall
  // back to the errorlevel.
  bool exit_handler;
  int exit_reason;
  int errorlevel;
  const char* line;
};

TEST_F(LogFile, LastLineFollowsHowTheSessionEnded) {
  const LastLineCase cases[] = {
      {true, 0, 6, "Exiting door"},
      {true, 1, 6, "Exiting door"},
      {false, 1, 1, "Carrier lost, exiting door"},
      {false, 2, 2, "System operator terminating call, exiting door"},
      {false, 3, 3, "User's time limit expired, exiting door"},
      {false, 4, 4, "User keyboard inactivity time limit exceeded, exiting door"},
      {false, 5, 5, "System operator returning user to BBS, exiting door"},
      {false, 0, 7, "Exiting door with errorlevel 7"},
      {false, 6, 250, "Exiting door with errorlevel 250"},
  };
  for (const LastLineCase& c : cases) {
    door_reset_for_tests();
    std::remove("DOOR.LOG");
    start_at(utc(2026, 1, 1, 12, 0, 0));
    door_write_log("x");
    door_session.ended_by_exit_handler = c.exit_handler;
    door_session.exit_reason = static_cast<std::uint8_t>(c.exit_reason);
    door_close_log(c.errorlevel);
    const std::string text = log();
    const std::string expected = std::string("> 12:00:00  ") + c.line + "\r\n";
    // Guards the subtraction below: with a shorter file the unsigned position would wrap round and
    // substr would throw.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << c.line;
  }
}

TEST_F(LogFile, ProgramTextsAreNeverUsedAsFormats) {
  // Text 11 is the entering line and takes the caller's name for %s; its %d stays as it is and %%
  // becomes one percent sign. Text 5 is the closing line and takes the errorlevel for %d, while
  // its %s stays.
  set_text(door_session.session_log_texts[11], "%s entering %d door 100%%");
  set_text(door_session.session_log_texts[5], "Gone %s with %d");
  start_at(utc(2026, 1, 1, 12, 0, 0));
  door_write_log("raw %s %n stays");
  door_close_log(3);
  EXPECT_EQ(log(),
            "\r\n----------  Thu 01 Jan 26, DoorKit 5.00\r\n"
            "> 12:00:00  Test Caller entering %d door 100%\r\n"
            "> 12:00:00  raw %s %n stays\r\n"
            "> 12:00:00  Gone %s with 3\r\n");
}

TEST_F(LogFile, DisabledLoggingCreatesNoFile) {
  start_at(utc(2026, 1, 1, 12, 0, 0));
  // With logging off the calls still return 1, so a caller cannot mistake the setting for a failed
  // write.
  door_session.logging_disabled = true;
  EXPECT_EQ(door_write_log("x"), 1);
  EXPECT_EQ(door_open_log(), 1);
  EXPECT_EQ(door_log_event(6), 1);
  door_close_log(0);
  struct stat info;
  EXPECT_NE(::stat("DOOR.LOG", &info), 0);
  EXPECT_EQ(door_session.log_event_hook, nullptr);
}

TEST_F(LogFile, UnopenableLogLosesTheLineAndTriesAgain) {
  start_at(utc(2026, 1, 1, 12, 0, 0));
  // The folder does not exist yet, so opening fails, the line is dropped and the hooks stay unset.
  set_text(door_session.log_file_name, "logs/NODE1.LOG");
  EXPECT_EQ(door_write_log("lost"), 0);
  EXPECT_FALSE(door_log_is_open());
  EXPECT_EQ(door_session.log_close_hook, nullptr);
  door_close_log(0);  // nothing open: nothing happens
  // Once the folder exists the next write opens the log by itself. The file then starts with an
  // ordinary header and holds no trace of "lost".
  ASSERT_EQ(::mkdir("logs", 0755), 0);
  EXPECT_EQ(door_write_log("kept"), 1);
  door_close_log(0);
  EXPECT_EQ(read_file("logs/NODE1.LOG"),
            "\r\n----------  Thu 01 Jan 26, DoorKit 5.00\r\n"
            "> 12:00:00  Test Caller entering door\r\n"
            "> 12:00:00  kept\r\n"
            "> 12:00:00  Exiting door with errorlevel 0\r\n");
}

TEST_F(LogFile, ExistingLogIsAppendedTo) {
  write_file("DOOR.LOG", "earlier session\r\n");
  start_at(utc(2026, 1, 1, 12, 0, 0));
  door_write_log("x");
  door_close_log(0);
  EXPECT_EQ(log().rfind("earlier session\r\n\r\n----------  ", 0), 0u);
}

TEST_F(LogFile, IsCreatedWithTheModeTheUmaskLeaves) {
  start_at(utc(2026, 1, 1, 12, 0, 0));
  // The mask must be in force during the first write, which creates the file: 0666 without 002
  // leaves 0664. It is put back at once, since it belongs to the whole process.
  const mode_t old_mask = ::umask(002);  // a group-writable setup: several accounts, one group
  EXPECT_EQ(door_write_log("x"), 1);
  ::umask(old_mask);
  door_close_log(0);
  struct stat info {};
  ASSERT_EQ(::stat("DOOR.LOG", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
}

TEST_F(LogFile, APlantedLinkIsRefusedWithAMessageAndNothingIsWrittenOutside) {
  start_at(utc(2026, 1, 1, 12, 0, 0));
  const std::string outside = dir() + "/outside";
  // One link points to an existing file, which must keep its content, and the other to a name that
  // does not exist, which following the link could create.
  write_file("outside", "not the log\n");
  ASSERT_EQ(::symlink(outside.c_str(), "DOOR.LOG"), 0);
  ASSERT_EQ(::symlink((dir() + "/nowhere").c_str(), "NODE2.LOG"), 0);
  for (const char* name : {"DOOR.LOG", "NODE2.LOG"}) {
    SCOPED_TRACE(name);
    set_text(door_session.log_file_name, name);
    ::testing::internal::CaptureStderr();
    // Two writes are refused but one message is expected, so the second must stay silent; the next
    // file name is reported again.
    EXPECT_EQ(door_write_log("first"), 0);
    EXPECT_EQ(door_write_log("second"), 0);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, std::string("Cannot open log file ") + name +
                           ": is a symbolic link; nothing is logged\n");  // once
    EXPECT_FALSE(door_log_is_open());
  }
  EXPECT_EQ(read_file("outside"), "not the log\n");
  struct stat info {};
  EXPECT_NE(::stat("nowhere", &info), 0);
}

TEST_F(LogFile, ControlBytesFromOutsideNeverReachTheLog) {
  start_at(utc(2026, 1, 1, 12, 0, 0));
  set_text(door_session.caller_name, "EVIL\x1b]0;pwned\x07");
  set_text(door_session.program_name, "Door\x1b[2J");
  // DEL, CR and LF each become a question mark, so the text after the line break stays inside the
  // same entry instead of starting one.
  door_write_log("EVIL\x1b]0;pwned\x07 enters via BBS\x7f\r\n> 12:00:00  forged");
  door_close_log(0);
  EXPECT_EQ(log(),
            "\r\n----------  Thu 01 Jan 26, Door?[2J\r\n"
            "> 12:00:00  EVIL?]0;pwned? entering door\r\n"
            "> 12:00:00  EVIL?]0;pwned? enters via BBS??" "?> 12:00:00  forged\r\n"
            "> 12:00:00  Exiting door with errorlevel 0\r\n");
}

}  // namespace
