// The poll data files: record layouts byte for byte, the waiting shared open (in-process on the
// virtual clock and across processes on the real one), reading a question, finding or adding
// the caller's user record.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/link.h"
#include "platform/shared_file.h"
#include "poll/data_files.h"
#include "poll/poll_state.h"
#include "tests/poll/question_files.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace poll_test;

struct QuestionField {
  const char* name;
  std::function<void(QuestionRecord&)> set;
  int offset;
  std::string bytes;
};

TEST(QuestionLayout, EachFieldLandsAtItsOffsetAndNowhereElse) {
  const QuestionField cases[] = {
      {"text", [](QuestionRecord& r) { set_text(r.text, "Wer?"); }, 0, std::string("Wer?", 4)},
      {"answer 0", [](QuestionRecord& r) { set_text(r.answers[0], "Ja"); }, 69, "Ja"},
      {"answer 9", [](QuestionRecord& r) { set_text(r.answers[9], "Neun"); }, 348, "Neun"},
      {"answer_count", [](QuestionRecord& r) { r.answer_count = 10; }, 379, std::string("\x0A\x00", 2)},
      {"answer_count negative", [](QuestionRecord& r) { r.answer_count = -2; }, 379, "\xFE\xFF"},
      {"votes 0", [](QuestionRecord& r) { r.votes[0] = 0x1234; }, 381, "\x34\x12"},
      {"votes 9", [](QuestionRecord& r) { r.votes[9] = 0xFFFF; }, 399, "\xFF\xFF"},
      {"total_votes", [](QuestionRecord& r) { r.total_votes = 0xABCD; }, 401, "\xCD\xAB"},
      {"own_answers", [](QuestionRecord& r) { r.own_answers = 1; }, 403, "\x01"},
      {"deleted", [](QuestionRecord& r) { r.deleted = 1; }, 404, "\x01"},
      {"author", [](QuestionRecord& r) { set_text(r.author, "Erika"); }, 405, "Erika"},
      {"created", [](QuestionRecord& r) { r.created = 0x01020304; }, 441, "\x04\x03\x02\x01"},
      {"created negative", [](QuestionRecord& r) { r.created = -2; }, 441, "\xFE\xFF\xFF\xFF"},
  };
  for (const QuestionField& field : cases) {
    SCOPED_TRACE(field.name);
    QuestionRecord record;
    field.set(record);
    const std::string bytes = bytes_of(record);
    ASSERT_EQ(bytes.size(), 445u);
    std::string expected(445, '\0');
    expected.replace(static_cast<std::size_t>(field.offset), field.bytes.size(), field.bytes);
    EXPECT_EQ(bytes, expected);
    // and back: the decoded record encodes to the same bytes
    QuestionBytes raw{};
    bytes.copy(reinterpret_cast<char*>(raw.data()), raw.size());
    EXPECT_EQ(bytes_of(decode_question(raw)), bytes);
  }
}

TEST(UserLayout, NameAndFlagsAtTheirOffsets) {
  UserRecord record = make_user("Test Caller");
  record.voted[0] = 1;
  record.voted[199] = 1;
  std::string expected(236, '\0');
  expected.replace(0, 11, "Test Caller");
  expected[36] = 1;
  expected[235] = 1;
  const std::string bytes = bytes_of(record);
  EXPECT_EQ(bytes, expected);
  UserBytes raw{};
  bytes.copy(reinterpret_cast<char*>(raw.data()), raw.size());
  const UserRecord back = decode_user(raw);
  EXPECT_EQ(text_of(back.name), "Test Caller");
  EXPECT_EQ(back.voted, record.voted);
}

TEST(QuestionLayout, BytesBehindTheTextsSurviveARoundTrip) {
  QuestionBytes raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // every text field ends in its terminator; the bytes before it are arbitrary
  raw[68] = 0;
  for (int i = 0; i < 10; ++i) raw[static_cast<std::size_t>(69 + 31 * i + 30)] = 0;
  raw[440] = 0;
  const std::string original(reinterpret_cast<const char*>(raw.data()), raw.size());
  EXPECT_EQ(bytes_of(decode_question(raw)), original);
}

TEST(QuestionLayout, UnterminatedTextsFromADamagedFileStayInsideTheirFields) {
  QuestionBytes raw{};
  raw.fill('X');
  const QuestionRecord record = decode_question(raw);
  EXPECT_EQ(text_of(record.text).size(), 68u);
  EXPECT_EQ(text_of(record.answers[9]).size(), 30u);
  EXPECT_EQ(text_of(record.author).size(), 35u);
}

// What a list reads of a record is what the whole decoding gives, for a sound and a damaged one.
TEST(QuestionLayout, TheListsReadingAgreesWithTheWholeDecoding) {
  QuestionBytes raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (const std::uint8_t deleted : {0, 1, 0xFF}) {
    raw[static_cast<std::size_t>(question_field::deleted)] = deleted;
    const QuestionRecord record = decode_question(raw);
    FixedText<69> text{};
    decode_question_text(raw.data(), text);
    EXPECT_EQ(text, record.text);
    EXPECT_EQ(question_deleted(raw.data()), record.deleted != 0);
  }
}

TEST(QuestionLayout, UsedAnswersClampsADamagedCount) {
  const struct {
    std::int16_t count;
    int used;
  } cases[] = {{-32768, 1}, {-1, 1}, {0, 1}, {1, 1}, {5, 5}, {10, 10}, {11, 10}, {32767, 10}};
  for (const auto& c : cases) {
    QuestionRecord record;
    record.answer_count = c.count;
    EXPECT_EQ(used_answers(record), c.used) << c.count;
  }
}

class DataFiles : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    start_remote();
  }
  std::string status_row() { return screen_row(20); }
};

TEST_F(DataFiles, OpenOfAMissingFileFailsAtOnce) {
  const std::int64_t start = platform::monotonic_ms();
  platform::FileError error = platform::FileError::none;
  EXPECT_FALSE(open_shared("MISSING.DAT", platform::SharedMode::read_write, error));
  EXPECT_EQ(error, platform::FileError::not_found);
  EXPECT_EQ(platform::monotonic_ms() - start, 0);
}

TEST_F(DataFiles, OpenWaitsForAnotherHolderAndSucceedsWhenItLetsGo) {
  put_file(user_file_name, "x");
  platform::shared_file_fail_open(1, platform::FileError::access_denied);
  const std::int64_t start = platform::monotonic_ms();
  platform::SharedFile file = open_shared(user_file_name, platform::SharedMode::read_write);
  EXPECT_TRUE(file);
  EXPECT_GT(platform::monotonic_ms() - start, 0);  // it waited before the second try
  // One wait is no longer than the background service's next timer (at most a second).
  EXPECT_LE(platform::monotonic_ms() - start, 1000);
}

TEST_F(DataFiles, OpenGivesUpAfterTwentySecondsWhileTheFileStaysHeld) {
  put_file(question_file_name, "x");
  platform::FileError error = platform::FileError::none;
  platform::SharedFile holder =
      platform::open_shared_file(question_file_name, platform::SharedMode::read_write, error);
  ASSERT_TRUE(holder);
  const std::int64_t start = platform::monotonic_ms();
  for (platform::SharedMode mode : {platform::SharedMode::read_write, platform::SharedMode::append}) {
    const std::int64_t before = platform::monotonic_ms();
    EXPECT_FALSE(open_shared(question_file_name, mode, error));
    EXPECT_EQ(error, platform::FileError::access_denied);
    const std::int64_t waited = platform::monotonic_ms() - before;
    EXPECT_GE(waited, 20000);
    EXPECT_LT(waited, 21000);
  }
  EXPECT_GE(platform::monotonic_ms() - start, 40000);
  holder.close();
  EXPECT_TRUE(open_shared(question_file_name, platform::SharedMode::read_write));
}

// The wait is in slices with the background service between them: a caller who hangs up
// while a file is held ends the call within a slice, not after the 20 seconds.
TEST_F(DataFiles, ALostCarrierEndsTheCallWhileAFileIsHeld) {
  put_file(question_file_name, "x");
  platform::FileError error = platform::FileError::none;
  platform::SharedFile holder =
      platform::open_shared_file(question_file_name, platform::SharedMode::read_write, error);
  ASSERT_TRUE(holder);
  platform::fake_link_set_carrier(false);
  const std::int64_t start = platform::monotonic_ms();
  int errorlevel = -1;
  try {
    open_shared(question_file_name, platform::SharedMode::read_write);
  } catch (const SessionEnded& end) {
    errorlevel = end.errorlevel;
  }
  EXPECT_EQ(errorlevel, 1);
  EXPECT_LE(platform::monotonic_ms() - start, 1000);
}

// Across processes on the real clock: a child holds the file for a second; the door's open
// waits and gets the file after the child has written its last byte and let go.
class DataFilesRealClock : public DoorFixture {};

TEST_F(DataFilesRealClock, OpenWaitsForAnotherProcess) {
  platform::use_real_clock();
  start_remote();
  put_file(user_file_name, "0");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FileError error = platform::FileError::none;
    platform::SharedFile file =
        platform::open_shared_file(user_file_name, platform::SharedMode::read_write, error);
    const char held = file ? 'h' : 'f';
    (void)!::write(ready[1], &held, 1);
    ::usleep(1000 * 1000);
    if (file) file.write_at(0, "2", 1);
    file.close();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'h');
  platform::FileError error = platform::FileError::none;
  EXPECT_FALSE(platform::open_shared_file(user_file_name, platform::SharedMode::read_write, error));
  EXPECT_EQ(error, platform::FileError::access_denied);

  platform::SharedFile file = open_shared(user_file_name, platform::SharedMode::read_write, error);
  ASSERT_TRUE(file);
  char byte = 0;
  EXPECT_EQ(file.read_at(0, &byte, 1), 1);
  EXPECT_EQ(byte, '2');  // got it only after the child let go
  file.close();
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(DataFiles, ReadQuestionReadsTheRecordAtItsNumber) {
  write_questions(numbered_questions(3));
  QuestionRecord record;
  EXPECT_EQ(read_question(2, record), 1);
  EXPECT_EQ(text_of(record.text), "Frage-R2");
}

TEST_F(DataFiles, ReadQuestionFailuresShowTheirMessage) {
  const struct {
    const char* what;
    bool file;
    int number;
    const char* message;
  } cases[] = {
      {"no file", false, 0, "Kann Question File nicht lesen! [RETURN]"},
      {"past the end", true, 3, "Kann Question FIle nicht lesen! [RETURN]"},
      {"the torn last record", true, 2, "Kann Question FIle nicht lesen! [RETURN]"},
      {"a negative number", true, -1, "Kann Question FIle nicht lesen! [RETURN]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(question_file_name);
    if (c.file) write_questions(numbered_questions(2), std::string(300, 'T'));
    type(" ");
    QuestionRecord record;
    EXPECT_EQ(read_question(c.number, record), 0);
    EXPECT_EQ(status_row().substr(2, std::string(c.message).size()), c.message);
    EXPECT_EQ(attribute_at(20, 3), 0x0C);
  }
}

TEST_F(DataFiles, FirstCallEverCreatesTheUserFileWithOneRecord) {
  EXPECT_EQ(find_or_add_user(), 1);
  EXPECT_EQ(poll_state.caller_record_index, 0);
  EXPECT_EQ(file_bytes(user_file_name), bytes_of(make_user("Test Caller")));
}

TEST_F(DataFiles, KnownCallerIsFoundWithTheFlagsOnDisk) {
  UserRecord known = make_user("Test Caller");
  known.voted[5] = 1;
  write_users({make_user("Anna"), known, make_user("Bert")});
  EXPECT_EQ(find_or_add_user(), 1);
  EXPECT_EQ(poll_state.caller_record_index, 1);
  EXPECT_EQ(poll_state.caller_record.voted[5], 1);
  EXPECT_EQ(file_bytes(user_file_name).size(), 3u * 236);
}

TEST_F(DataFiles, ANameDifferingOnlyInCaseGetsARecordOfItsOwn) {
  write_users({make_user("Anna"), make_user("TEST CALLER"), make_user("test caller")});
  EXPECT_EQ(find_or_add_user(), 1);
  EXPECT_EQ(poll_state.caller_record_index, 3);
  EXPECT_EQ(text_of(user_at(3).name), "Test Caller");
}

TEST_F(DataFiles, NewCallerGoesToTheRecordBoundaryOverATornLastRecord) {
  write_users({make_user("Anna"), make_user("Bert")}, std::string(100, 'T'));
  EXPECT_EQ(find_or_add_user(), 1);
  EXPECT_EQ(poll_state.caller_record_index, 2);
  EXPECT_EQ(file_bytes(user_file_name).size(), 3u * 236);
  EXPECT_EQ(text_of(user_at(2).name), "Test Caller");
  // the next call finds the record where it was put
  poll_state = PollState{};
  EXPECT_EQ(find_or_add_user(), 1);
  EXPECT_EQ(poll_state.caller_record_index, 2);
}

// The search reads many records at a time: the caller on either side of where one read ends
// and the next begins, a torn record right after such a place, and the caller alone.
TEST_F(DataFiles, TheCallerIsFoundWhereverTheRecordsAreReadInPieces) {
  struct Case {
    int records;    // records before the end (the caller's among them, or not)
    int caller_at;  // -1: not among them
    bool torn_tail;
    int expected_index;
  };
  const Case cases[] = {
      {1, 0, false, 0},          {2100, 1023, false, 1023}, {2100, 1024, false, 1024},
      {2100, 1025, false, 1025}, {2100, 2047, false, 2047}, {2100, 2048, false, 2048},
      {2100, 2099, false, 2099}, {1024, -1, true, 1024},    {2048, -1, false, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, caller at " + std::to_string(c.caller_at));
    std::vector<UserRecord> users;
    for (int n = 0; n < c.records; ++n) {
      UserRecord user = make_user(n == c.caller_at ? "Test Caller" : "U" + std::to_string(n));
      user.voted[static_cast<std::size_t>(n % 200)] = 1;
      users.push_back(user);
    }
    write_users(users, c.torn_tail ? std::string(100, 'T') : std::string());
    poll_state = PollState{};
    EXPECT_EQ(find_or_add_user(), 1);
    EXPECT_EQ(poll_state.caller_record_index, c.expected_index);
    EXPECT_EQ(text_of(poll_state.caller_record.name), "Test Caller");
    if (c.caller_at >= 0) {
      EXPECT_EQ(poll_state.caller_record.voted[static_cast<std::size_t>(c.caller_at % 200)], 1);
      EXPECT_EQ(file_bytes(user_file_name).size(), static_cast<std::size_t>(c.records) * 236);
    } else {
      EXPECT_EQ(file_bytes(user_file_name).size(), static_cast<std::size_t>(c.records + 1) * 236);
      EXPECT_EQ(text_of(user_at(c.expected_index).name), "Test Caller");
    }
  }
}

TEST_F(DataFiles, AFullUserFileTakesNoNewCallerButStillFindsTheLastOne) {
  std::string all;
  for (int n = 0; n < 30000; ++n) all += bytes_of(make_user("U" + std::to_string(n)));
  put_file(user_file_name, all);
  EXPECT_EQ(find_or_add_user(), 0);
  EXPECT_EQ(file_bytes(user_file_name).size(), 30000u * 236);

  set_text(door_session.caller_name, "U29999");
  EXPECT_EQ(find_or_add_user(), 1);
  EXPECT_EQ(poll_state.caller_record_index, 29999);
}

// Reads of the user file that fail from record `failing_from` on: the search ends the step
// with the failure and writes nothing, unless it found the caller before the failing reads.
TEST_F(DataFiles, AFailedReadOfTheUserFileIsNotItsEnd) {
  const struct {
    int records;
    int caller_at;  // -1: a new caller
    int failing_from;
    int result;
  } cases[] = {
      {2100, -1, 1024, 0}, {2100, -1, 0, 0}, {2100, 1500, 1024, 0}, {2100, 5, 1024, 1},
      {1, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, caller at " + std::to_string(c.caller_at) +
                 ", reads failing from " + std::to_string(c.failing_from));
    std::vector<UserRecord> users;
    for (int n = 0; n < c.records; ++n)
      users.push_back(make_user(n == c.caller_at ? "Test Caller" : "Anrufer " + std::to_string(n)));
    write_users(users);
    const std::string before = file_bytes(user_file_name);
    platform::shared_file_fail_reads(user_file_name, user_offset(c.failing_from));
    poll_state = PollState{};
    EXPECT_EQ(find_or_add_user(), c.result);
    platform::shared_file_fail_reads(nullptr, 0);
    EXPECT_EQ(file_bytes(user_file_name), before);
    if (c.result == 1) {
      EXPECT_EQ(poll_state.caller_record_index, c.caller_at);
    }
  }
}

// The search only reads, under a shared lock: another reader does not hold it up. Only the
// append of a new caller needs the file alone.
TEST_F(DataFiles, TheSearchSharesTheFileWithReaders) {
  std::vector<UserRecord> users;
  for (int n = 0; n < 2500; ++n) users.push_back(make_user("Anrufer " + std::to_string(n)));
  users.push_back(make_user("Test Caller"));
  write_users(users);
  platform::FileError error = platform::FileError::none;
  platform::SharedFile reader =
      platform::open_shared_file(user_file_name, platform::SharedMode::read_only, error);
  ASSERT_TRUE(reader);
  const std::int64_t start = platform::monotonic_ms();
  EXPECT_EQ(find_or_add_user(), 1);
  EXPECT_EQ(poll_state.caller_record_index, 2500);
  EXPECT_EQ(platform::monotonic_ms() - start, 0);

  set_text(door_session.caller_name, "Neuer Anrufer");
  EXPECT_EQ(find_or_add_user(), 0);  // the append waited its 20 seconds for the reader
  EXPECT_GE(platform::monotonic_ms() - start, 20000);
  reader.close();
  EXPECT_EQ(find_or_add_user(), 1);
  EXPECT_EQ(poll_state.caller_record_index, 2501);
}

TEST_F(DataFiles, AHeldUserFileFailsAfterTheRetryTime) {
  put_file(user_file_name, "");
  platform::FileError error = platform::FileError::none;
  platform::SharedFile holder =
      platform::open_shared_file(user_file_name, platform::SharedMode::read_write, error);
  ASSERT_TRUE(holder);
  EXPECT_EQ(find_or_add_user(), 0);
  EXPECT_EQ(file_bytes(user_file_name).size(), 0u);
}

// Refusals that waiting cannot end go to the log and standard error, naming the file and the
// cause, once per file; the caller still gets the whole wait. Another node's lock is no fault.
class RefusalReports : public DataFiles {
 protected:
  void SetUp() override {
    DataFiles::SetUp();
    set_text(door_session.log_file_name, "PLEBISC1.LOG");
  }
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(RefusalReports, AReadOnlyDataFileIsNamedOnceAndStillWaitedFor) {
  write_users({make_user("Anna")});
  ASSERT_EQ(::chmod(user_file_name, 0444), 0);
  testing::internal::CaptureStderr();
  for (int call = 0; call < 2; ++call) {
    const std::int64_t start = platform::monotonic_ms();
    EXPECT_EQ(find_or_add_user(), 0);
    EXPECT_GE(platform::monotonic_ms() - start, 20000);
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string line =
      "Cannot open PLEBISCO.USR: read-only: no write permission bit is set (mode 0444)";
  EXPECT_EQ(count(read_file("PLEBISC1.LOG"), line), 1);
  EXPECT_EQ(count(errors, "plebisco: " + line + "\n"), 1);
}

TEST_F(RefusalReports, AFileHeldByAnotherNodeIsNoFault) {
  write_users({make_user("Anna")});
  platform::FileError error = platform::FileError::none;
  platform::SharedFile holder =
      platform::open_shared_file(user_file_name, platform::SharedMode::read_write, error);
  ASSERT_TRUE(holder);
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_or_add_user(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(count(read_file("PLEBISC1.LOG"), "Cannot open"), 0);
}

// A link planted as a data file is refused at once and named; nothing is read or written
// through it, and a dangling one creates nothing.
TEST_F(RefusalReports, APlantedLinkIsRefusedAndNamed) {
  const std::string outside = dir() + "/outside.dat";
  write_file("outside.dat", bytes_of(make_user("Anna")));
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    ::unlink(user_file_name);
    ::unlink(question_file_name);
    poll_state.refusals_reported = 0;
    const std::string target = dangling ? dir() + "/nowhere.dat" : outside;
    ASSERT_EQ(::symlink(target.c_str(), user_file_name), 0);
    ASSERT_EQ(::symlink(target.c_str(), question_file_name), 0);
    testing::internal::CaptureStderr();
    const std::int64_t start = platform::monotonic_ms();
    EXPECT_EQ(find_or_add_user(), 0);
    QuestionRecord record;
    type(" ");
    EXPECT_EQ(read_question(0, record), 0);
    EXPECT_EQ(platform::monotonic_ms() - start, 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    for (const char* name : {user_file_name, question_file_name}) {
      const std::string line =
          std::string("Cannot open ") + name + ": it is a symbolic link, which is not followed";
      EXPECT_EQ(count(errors, line), 1) << name;
      EXPECT_GE(count(read_file("PLEBISC1.LOG"), line), 1) << name;
    }
    EXPECT_EQ(::access((dir() + "/nowhere.dat").c_str(), F_OK), -1);
    EXPECT_EQ(read_file("outside.dat"), bytes_of(make_user("Anna")));
  }
}

}  // namespace
