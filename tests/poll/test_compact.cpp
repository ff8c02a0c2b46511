// Compaction of the question file: renumbering and the vote flags that move with it, the
// presence sentinel that keeps it away from running doors, damaged files, and failures at
// every file step leaving the data as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_replace.h"
#include "platform/presence_lock.h"
#include "platform/shared_file.h"
#include "poll/compact.h"
#include "tests/poll/question_files.h"
#include "tests/support/door_fixture.h"

using namespace poll_test;

namespace {

// Runs compaction on small question and user files in the current directory and judges the result
// by reading those files back. Helpers turn records into texts, so a vote flag is checked by the
// question it refers to and not by its number, which compaction changes. The fixture builds the
// standard data set, clears the outputs before a run and compares files byte for byte after a
// refusal. Old bytes have to be copied before compact() is called, since a successful run replaces
// the files. Lock tests hold the sentinel themselves to play the other side, and the failure test
// arms a fault, runs, then disarms it.
bool exists(const char* name) { return std::filesystem::exists(name); }

// Question text of every flag a caller holds, read through the files as they are now.
std::map<std::string, std::set<std::string>> flags_by_text() {
  const std::string questions = file_bytes(question_file_name);
  const std::string users = file_bytes(user_file_name);
  // Integer division leaves a torn record at the end out of the count.
  const int question_count = static_cast<int>(questions.size() / question_record_size);
  std::map<std::string, std::set<std::string>> flags;
  for (std::size_t at = 0; at + user_record_size <= users.size(); at += user_record_size) {
    UserBytes bytes{};
    users.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
    const UserRecord user = decode_user(bytes);
    // Looking the caller up here creates the entry even when no flag is set, so a caller who lost
    // every flag still appears, with an empty set, and can be told from a caller who is gone.
    std::set<std::string>& texts = flags[std::string(text_of(user.name))];
    for (int q = 0; q < max_questions; ++q) {
      if (!user.voted[static_cast<std::size_t>(q)]) continue;
      // A flag past the last record gets a marker text instead of being skipped, so a dangling
      // flag makes the comparison with the expected map fail.
      texts.insert(q < question_count ? std::string(text_of(question_at(q).text))
                                      : "<no question " + std::to_string(q) + ">");
    }
  }
  return flags;
}

// Texts in file order, deleted records included, so the result shows both which records are left
// and where they now stand.
std::vector<std::string> question_texts() {
  std::vector<std::string> texts;
  const std::size_t count = file_bytes(question_file_name).size() / question_record_size;
  for (std::size_t q = 0; q < count; ++q)
    texts.emplace_back(text_of(question_at(static_cast<int>(q)).text));
  return texts;
}

// The numbers in voted are zero-based record positions in the question file as it stands before
// compaction.
UserRecord caller(const char* name, std::initializer_list<int> voted) {
  UserRecord record = make_user(name);
  for (int q : voted) record.voted[static_cast<std::size_t>(q)] = 1;
  return record;
}

// New files of a compaction that stayed behind (their names carry ".tmp-").
std::vector<std::string> leftovers() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos)
      names.push_back(entry.path().filename().string());
  return names;
}

class CompactTest : public DoorFixture {
 protected:
  // Six questions, three of them deleted; three callers with flags on live and deleted ones.
  void write_six() {
    // Records 0, 2 and 5 stay live and become 0, 1 and 2. Anna's flags {0, 1, 5} should therefore
    // end as {0, 2}, Carla's {2, 5} as {1, 2}, and Bernd, who voted only on deleted questions,
    // should keep none.
    std::vector<QuestionRecord> records = numbered_questions(6);
    for (int q : {1, 3, 4}) records[static_cast<std::size_t>(q)].deleted = 1;
    // The votes have to add up to total_votes, here 4 + 1 = 5, because a record where they differ
    // is refused as damaged. Nonzero counters also let a test see that they travel with the
    // record.
    records[5].votes = {4, 1};
    records[5].total_votes = 5;
    write_questions(records);
    write_users({caller("Anna", {0, 1, 5}), caller("Bernd", {3, 4}), caller("Carla", {2, 5})});
  }

  // Backups are not looked at here; a test that cares about them checks them itself.
  void expect_unchanged(const std::string& questions, const std::string& users) {
    EXPECT_EQ(file_bytes(question_file_name), questions);
    EXPECT_EQ(file_bytes(user_file_name), users);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }

  // Gives 1 when compaction went through, also when there was nothing to do, and 0 when it was
  // refused or failed. Summary and reason are cleared first because some tests run it repeatedly,
  // and text or counts from an earlier run could otherwise satisfy a later check.
  int compact(bool drop_damaged = false) {
    summary = CompactSummary{};
    reason = ToolReason{};
    return compact_data_files(drop_damaged, summary, reason);
  }

  CompactSummary summary;
  ToolReason reason{};
};

TEST_F(CompactTest, RemovesDeletedRecordsAndMovesEveryCallersFlagsWithTheirQuestions) {
  write_six();
  const std::string old_questions = file_bytes(question_file_name);
  const std::string old_users = file_bytes(user_file_name);

  // An assertion, not an expectation: the comparisons below mean nothing if the files were never
  // compacted.
  ASSERT_EQ(compact(), 1) << reason.data();

  EXPECT_EQ(question_texts(), (std::vector<std::string>{"Frage-R0", "Frage-R2", "Frage-R5"}));
  // Each record is carried over byte for byte, counters included.
  EXPECT_EQ(file_bytes(question_file_name).substr(2 * question_record_size),
            old_questions.substr(5 * question_record_size));
  // Comparing by text catches a flag that was kept but not renumbered: Anna's flag 5 left in place
  // would show up as a missing question, as only three records remain.
  const std::map<std::string, std::set<std::string>> expected = {
      {"Anna", {"Frage-R0", "Frage-R5"}}, {"Bernd", {}}, {"Carla", {"Frage-R2", "Frage-R5"}}};
  EXPECT_EQ(flags_by_text(), expected);
  EXPECT_EQ(text_of(user_at(2).name), "Carla");  // callers keep their places

  // The backups hold the pair as it was before the run, deleted records and old flag positions
  // included, so the two belong together.
  EXPECT_EQ(file_bytes("PLEBISCO.QST.bak"), old_questions);
  EXPECT_EQ(file_bytes("PLEBISCO.USR.bak"), old_users);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(summary.changed);
  EXPECT_EQ(summary.records, 6);
  EXPECT_EQ(summary.live, 3);
  EXPECT_EQ(summary.deleted, 3);
  EXPECT_EQ(summary.users, 3);
}

TEST_F(CompactTest, FlagsWithNoQuestionBehindThemAreDropped) {
  // A flag past the last record would hide the question that is added at that number next.
  write_questions(numbered_questions(3));
  // Three questions occupy 0 to 2, so flag 3 is the first with nothing behind it and 199 is the
  // last place in the flag array. Only flag 1 may survive. No question is deleted here, so the
  // stray flags alone have to cause the user file to be rewritten.
  write_users({caller("Anna", {1, 3, 150, 199})});

  ASSERT_EQ(compact(), 1) << reason.data();

  const UserRecord anna = user_at(0);
  // Checks the whole flag array, so a flag that was moved to another place instead of being
  // cleared is caught too.
  for (int q = 0; q < max_questions; ++q)
    EXPECT_EQ(anna.voted[static_cast<std::size_t>(q)], q == 1 ? 1 : 0) << q;
  EXPECT_EQ(question_texts().size(), 3u);
}

TEST_F(CompactTest, AFileWithNothingToRemoveIsLeftAlone) {
  write_questions(numbered_questions(4));
  write_users({caller("Anna", {0, 3})});
  const std::string questions = file_bytes(question_file_name);
  const std::string users = file_bytes(user_file_name);

  // Having nothing to remove counts as success; only summary.changed tells the two outcomes apart.
  ASSERT_EQ(compact(), 1) << reason.data();

  EXPECT_FALSE(summary.changed);
  expect_unchanged(questions, users);
  EXPECT_FALSE(exists("PLEBISCO.QST.bak"));
}

TEST_F(CompactTest, FullFileOfMostlyDeletedQuestionsTakesNewOnesAfterwards) {
  std::vector<QuestionRecord> records = numbered_questions(max_questions);
  // Keeps 0, 4, 8 and so on up to 196, which is 50 of the 200 records. The last live one moves
  // from 196 to 49, the longest move in this file.
  for (int q = 0; q < max_questions; ++q)
    if (q % 4 != 0) records[static_cast<std::size_t>(q)].deleted = 1;
  write_questions(records);
  // Flags 1 and 199 belong to deleted questions and must go, while 0, 4 and 196 must follow their
  // questions to 0, 1 and 49.
  write_users({caller("Anna", {0, 1, 4, 196, 199}), caller("Bernd", {8})});

  ASSERT_EQ(compact(), 1) << reason.data();

  EXPECT_EQ(question_texts().size(), 50u);
  EXPECT_EQ(question_texts()[49], "Frage-R196");
  const std::map<std::string, std::set<std::string>> expected = {
      {"Anna", {"Frage-R0", "Frage-R4", "Frage-R196"}}, {"Bernd", {"Frage-R8"}}};
  EXPECT_EQ(flags_by_text(), expected);
}

TEST_F(CompactTest, MissingUserFileCompactsTheQuestionsAlone) {
  std::vector<QuestionRecord> records = numbered_questions(3);
  records[0].deleted = 1;
  write_questions(records);
  // A user backup without a user file: if it stayed, it would sit beside the new question backup
  // although its flags were numbered for a different question file.
  write_file("PLEBISCO.USR.bak", "from an older compaction");

  ASSERT_EQ(compact(), 1) << reason.data();

  EXPECT_EQ(question_texts(), (std::vector<std::string>{"Frage-R1", "Frage-R2"}));
  // A missing user file stays missing; compaction must not create an empty one.
  EXPECT_FALSE(exists(user_file_name));
  EXPECT_FALSE(exists("PLEBISCO.USR.bak"));  // it would not belong to the new backup
}

TEST_F(CompactTest, MissingQuestionFileIsRefused) {
  write_users({caller("Anna", {0})});
  const std::string users = file_bytes(user_file_name);

  EXPECT_EQ(compact(), 0);
  EXPECT_NE(std::string(reason.data()).find("PLEBISCO.QST not found"), std::string::npos);
  // The user file must stay as it is, since without the questions there is no telling which flags
  // are still good.
  EXPECT_EQ(file_bytes(user_file_name), users);
}

// A door online holds the sentinel shared; two opens in this process conflict like two nodes.
TEST_F(CompactTest, RefusedWhileADoorHoldsThePresenceAndRunsOnceItHasGone) {
  write_six();
  const std::string questions = file_bytes(question_file_name);
  const std::string users = file_bytes(user_file_name);
  platform::FileError error = platform::FileError::none;
  platform::PresenceLock door =
      platform::take_presence_lock(presence_file_name, platform::PresenceMode::shared, error);
  // Without the lock in hand the refusal below would not be tested at all.
  ASSERT_TRUE(door);

  EXPECT_EQ(compact(), 0);
  EXPECT_NE(std::string(reason.data()).find("door session is running"), std::string::npos)
      << reason.data();
  expect_unchanged(questions, users);
  EXPECT_FALSE(exists("PLEBISCO.QST.bak"));

  // The same data goes through as soon as the lock is gone, which shows that the refusal came from
  // the sentinel and left nothing behind that blocks a later run.
  door.release();
  EXPECT_EQ(compact(), 1) << reason.data();
  EXPECT_EQ(question_texts().size(), 3u);
}

TEST_F(CompactTest, TheDoorsOwnPresenceKeepsCompactionAway) {
  write_six();
  const std::string questions = file_bytes(question_file_name);
  const std::string users = file_bytes(user_file_name);
  // The node presence is shared by the whole process, so it is dropped first to make the next call
  // really take the lock.
  release_node_presence();
  ASSERT_TRUE(take_node_presence());
  EXPECT_TRUE(take_node_presence());  // a second call keeps the one lock

  EXPECT_EQ(compact(), 0);
  expect_unchanged(questions, users);

  // One release is enough after two takes, because the takes are not counted; the compaction that
  // follows would be refused if a lock were still held.
  release_node_presence();
  EXPECT_EQ(compact(), 1) << reason.data();
}

TEST_F(CompactTest, ADoorStartingDuringACompactionGoesOnWithoutPresence) {
  platform::FileError error = platform::FileError::none;
  // The test holds the exclusive lock itself and so stands in for a compaction in progress.
  platform::PresenceLock compaction =
      platform::take_presence_lock(presence_file_name, platform::PresenceMode::exclusive, error);
  ASSERT_TRUE(compaction);
  // A presence still held would make the next call report success without trying the lock.
  release_node_presence();

  EXPECT_FALSE(take_node_presence());  // waited its while on the virtual clock, then gave up

  compaction.release();
  EXPECT_TRUE(take_node_presence());
  // Given back because the presence outlives this test object, and a shared lock left over would
  // make a later compaction in this process be refused.
  release_node_presence();
}

TEST(PresenceLock, SharedHoldersCoexistAndExcludeTheExclusiveOne) {
  const std::string dir = ::testing::TempDir() + "presence-lock-test";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/PLEBISCO.RUN";
  // A sentinel left by an earlier run would hide whether taking the lock creates the file.
  std::filesystem::remove(path);
  using platform::PresenceMode;
  platform::FileError error = platform::FileError::none;

  platform::PresenceLock first =
      platform::take_presence_lock(path.c_str(), PresenceMode::shared, error);
  ASSERT_TRUE(first);  // created when missing
  EXPECT_TRUE(std::filesystem::exists(path));
  platform::PresenceLock second =
      platform::take_presence_lock(path.c_str(), PresenceMode::shared, error);
  EXPECT_TRUE(second);

  EXPECT_FALSE(platform::take_presence_lock(path.c_str(), PresenceMode::exclusive, error));
  EXPECT_EQ(error, platform::FileError::access_denied);
  first.release();
  // One of two shared holders has gone, yet the exclusive lock must still be refused: releasing
  // one handle may not free the other's hold.
  EXPECT_FALSE(platform::take_presence_lock(path.c_str(), PresenceMode::exclusive, error));
  second.release();

  platform::PresenceLock sole =
      platform::take_presence_lock(path.c_str(), PresenceMode::exclusive, error);
  ASSERT_TRUE(sole);
  EXPECT_FALSE(platform::take_presence_lock(path.c_str(), PresenceMode::shared, error));
  EXPECT_EQ(error, platform::FileError::access_denied);
  // Moving hands the lock over: the source tests false afterwards, and releasing the new owner is
  // what frees the file for the shared lock below.
  platform::PresenceLock moved = std::move(sole);
  EXPECT_FALSE(sole);
  moved.release();
  EXPECT_TRUE(platform::take_presence_lock(path.c_str(), PresenceMode::shared, error));

  // The sentinel file is created on demand but its directory is not, and the error tells this
  // apart from a conflict, which gives access_denied.
  EXPECT_FALSE(platform::take_presence_lock((dir + "/missing/PLEBISCO.RUN").c_str(),
                                            PresenceMode::shared, error));
  EXPECT_EQ(error, platform::FileError::not_found);
  std::filesystem::remove_all(dir);
}

// Damaged files: each is refused untouched, and --drop-damaged drops exactly the damage.
struct DamageCase {
  // Used as the test name suffix, so it must be unique among the cases and made of letters, digits
  // or underscores, as GoogleTest requires.
  const char* name;
  int question_count;                              // sound numbered questions written first
  std::vector<std::pair<int, int>> answer_counts;  // record, answer_count poked in
  int question_tail;                               // bytes of a torn record after the questions
  int user_tail;                                   // bytes of a torn record after the users
  // Only a part of the message is matched, so the wording around it may change.
  const char* reason_part;
  std::vector<std::string> kept;  // texts after --drop-damaged
  int uneven_record = -1;          // a record whose votes, 4 and 3, stand against a total of 6
};

class CompactDamageTest : public CompactTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CompactDamageTest, RefusedUnlessToldToDropTheDamagedRecords) {
  const DamageCase& c = GetParam();
  std::vector<QuestionRecord> records = numbered_questions(c.question_count);
  for (auto [record, count] : c.answer_counts)
    records[static_cast<std::size_t>(record)].answer_count = static_cast<std::int16_t>(count);
  if (c.uneven_record >= 0) {
    QuestionRecord& uneven = records[static_cast<std::size_t>(c.uneven_record)];
    uneven.votes[0] = 4;
    uneven.votes[1] = 3;
    uneven.total_votes = 6;
  }
  write_questions(records, std::string(static_cast<std::size_t>(c.question_tail), 'x'));
  // Anna has flags 0 to 3 in every case. Where only three questions are written, flag 3 has
  // nothing behind it and must be dropped along with the damage.
  write_users({caller("Anna", {0, 1, 2, 3})},
              std::string(static_cast<std::size_t>(c.user_tail), 'y'));
  const std::string questions = file_bytes(question_file_name);
  const std::string users = file_bytes(user_file_name);

  EXPECT_EQ(compact(), 0);
  EXPECT_NE(std::string(reason.data()).find(c.reason_part), std::string::npos) << reason.data();
  expect_unchanged(questions, users);

  // Runs on the very same files, which the refusal left untouched, so the flag is the only
  // difference between the two outcomes.
  ASSERT_EQ(compact(true), 1) << reason.data();
  EXPECT_EQ(question_texts(), c.kept);
  // Exactly one whole user record is left: the torn tail is gone and Anna is not lost with it.
  EXPECT_EQ(file_bytes(user_file_name).size(), static_cast<std::size_t>(user_record_size));
  std::set<std::string> anna;
  // The expected flags are those of Anna's four questions that survived. With ElevenAnswers,
  // records 2 and 3 are dropped and leave Frage-R0 and Frage-R1; with PastTheLimit, 200 questions
  // are kept but she still has only her four.
  for (const std::string& text : c.kept)
    if (std::set<std::string>{"Frage-R0", "Frage-R1", "Frage-R2", "Frage-R3"}.count(text))
      anna.insert(text);
  EXPECT_EQ(flags_by_text()["Anna"], anna);
  // The backups keep the damaged bytes as well, so what was dropped can still be looked up there.
  EXPECT_EQ(file_bytes("PLEBISCO.QST.bak"), questions);
  EXPECT_EQ(file_bytes("PLEBISCO.USR.bak"), users);
}

// The range is half open: texts_from(0, 200) ends with Frage-R199.
std::vector<std::string> texts_from(int from, int to) {
  std::vector<std::string> texts;
  for (int n = from; n < to; ++n) texts.push_back("Frage-R" + std::to_string(n));
  return texts;
}

// The cases cover a torn tail in either file, an answer_count that is too low, too high or
// negative, counters that disagree, and too many records. ElevenAnswers damages records 2 and 3;
// the expected reason names the first, but dropping must remove both. PastTheLimit keeps the first
// 200 of its 203 records.
INSTANTIATE_TEST_SUITE_P(
    Damage, CompactDamageTest,
    ::testing::Values(DamageCase{"TornQuestion",
                                 3,
                                 {},
                                 100,
                                 0,
                                 "torn record of 100 bytes",
                                 {"Frage-R0", "Frage-R1", "Frage-R2"}},
                      DamageCase{"NoAnswers",
                                 4,
                                 {{1, 0}},
                                 0,
                                 0,
                                 "record 1 has answer_count 0",
                                 {"Frage-R0", "Frage-R2", "Frage-R3"}},
                      DamageCase{"ElevenAnswers",
                                 4,
                                 {{2, 11}, {3, -1}},
                                 0,
                                 0,
                                 "record 2 has answer_count 11",
                                 {"Frage-R0", "Frage-R1"}},
                      DamageCase{"VotesNotAddingUpToTheTotal",
                                 4,
                                 {},
                                 0,
                                 0,
                                 "record 2 has votes adding up to 7, not to its total of 6",
                                 {"Frage-R0", "Frage-R1", "Frage-R3"},
                                 2},
                      DamageCase{"TornUser",
                                 3,
                                 {},
                                 0,
                                 17,
                                 "PLEBISCO.USR is damaged",
                                 {"Frage-R0", "Frage-R1", "Frage-R2"}},
                      DamageCase{"PastTheLimit", 203, {}, 0, 0, "203 records", texts_from(0, 200)}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// SQLite-style: make the nth file open, then the nth rename, fail, for every n until the run
// gets through; each failed run must leave both data files and any older backup as they were.
TEST_F(CompactTest, AFailureAtAnyFileStepLeavesTheDataAsItWas) {
  write_six();
  write_file("PLEBISCO.QST.bak", "older backup");
  write_file("PLEBISCO.USR.bak", "older user backup");
  const std::string questions = file_bytes(question_file_name);
  const std::string users = file_bytes(user_file_name);

  int failures = 0;
  // The loop needs no knowledge of how many opens a run makes: once nth is larger than that number
  // the fault no longer strikes, compaction succeeds and the loop ends.
  for (int nth = 1;; ++nth) {
    platform::shared_file_fail_open(nth, platform::FileError::other);
    const int result = compact();
    // Disarmed before anything is checked, so that a fault which has not struck yet cannot hit a
    // later file access.
    platform::shared_file_fail_open(0, platform::FileError::none);
    if (result == 1) break;
    ++failures;
    SCOPED_TRACE("open " + std::to_string(nth));
    expect_unchanged(questions, users);
    EXPECT_EQ(file_bytes("PLEBISCO.QST.bak"), "older backup");
    // Ends the test if compaction keeps failing for some other reason; the loop would otherwise
    // never stop.
    ASSERT_LT(nth, 20);
  }
  // Guards against a loop that proves nothing: if the fault never struck, the first run would
  // succeed and no check inside the loop would have been made.
  EXPECT_GE(failures, 2);  // both data files

  // Back to the old pair, then every step of the four replacements in turn: each new file's
  // creation and each commit, the last of which (the user file's) puts the old questions back.
  write_file(question_file_name, questions);
  write_file(user_file_name, users);
  // The successful run above has replaced the older backups, so their former text no longer
  // applies from here on.
  failures = 0;
  for (int nth = 1;; ++nth) {
    platform::file_replace_fail_step(nth);
    const int result = compact();
    platform::file_replace_fail_step(0);
    if (result == 1) break;
    ++failures;
    SCOPED_TRACE("step " + std::to_string(nth) + ": " + reason.data());
    EXPECT_EQ(file_bytes(question_file_name), questions);
    EXPECT_EQ(file_bytes(user_file_name), users);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    ASSERT_LT(nth, 12);
  }
  // Four replacements, two backups and two data files, with two steps each, creation and commit,
  // make 8 failing runs; the ninth gets through. Adding or removing a file step in compaction
  // changes this number.
  EXPECT_EQ(failures, 8);
  EXPECT_EQ(question_texts().size(), 3u);
}

// An unknown argument returns 2, apart from the 0 and 1 of a run. The wrong argument is a prefix
// of --drop-damaged on purpose useful here: an abbreviation must not be taken for the option that
// discards records.
TEST(CompactCommand, UsageAndUnknownArguments) {
  char program[] = "compact";
  char help[] = "--help";
  char wrong[] = "--drop";
  char* with_help[] = {program, help};
  char* with_wrong[] = {program, wrong};
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_compact(2, with_help), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage: plebisco compact [--drop-damaged]\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_compact(2, with_wrong), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown argument '--drop'"),
            std::string::npos);
}

}  // namespace
