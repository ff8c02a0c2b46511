// Answering: the loop through picker, answer screen and results; own answers; invalid choices;
// and recording a vote against what other nodes wrote meanwhile (fresh counters, the own-answer
// race, counters at their limit, the caller's flags merged in the user file).
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/shared_file.h"
#include "poll/answering.h"
#include "poll/data_files.h"
#include "poll/poll_state.h"
#include "tests/poll/question_files.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace poll_test;

// Tests voting on two levels: answer_questions is driven with keys through its screens, and
// record_vote is called directly with a record that may be older than the one on disk. Either way
// the outcome is read back from the question file, the user file and poll_state, which have to
// agree about the vote. SetUp enters the caller first, since the flag of a vote is kept in the
// caller's user record. The last test uses separate processes, because there the order in which
// files are taken and let go matters in real time.
constexpr const char* right = "\x1b[C";
constexpr const char* left = "\x1b[D";

// Leaves exactly one free slot, index 9, so own alone decides whether the caller may add an
// answer.
QuestionRecord nine_answers(bool own) {
  return make_question("Neun?", {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}, own);
}

QuestionRecord ten_answers() {
  return make_question("Zehn?", {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"}, true);
}

class Answering : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    start_remote();
    // Also sets poll_state.caller_record_index, which tells record_vote where the caller is in the
    // user file; tests that write other users must set it again or keep the caller at the same
    // place.
    ASSERT_EQ(find_or_add_user(), 1);
  }
  // The status row from column 3, as long as the expected message.
  std::string status(const std::string& message) { return screen_row(20).substr(2, message.size()); }
};

TEST_F(Answering, AVoteIsCountedFlaggedAndShown) {
  write_questions({make_question("Wetter?", {"Sonne", "Regen", "Schnee"})});
  type("a");   // the question
  type("b");   // Regen
  type(" ");   // key on the results screen
  type(" ");   // key on "all answered"
  answer_questions();

  const QuestionRecord after = question_at(0);
  EXPECT_EQ(after.votes[0], 0);
  EXPECT_EQ(after.votes[1], 1);
  EXPECT_EQ(after.total_votes, 1);
  EXPECT_EQ(user_at(0).voted[0], 1);
  EXPECT_EQ(poll_state.caller_record.voted[0], 1);
  EXPECT_EQ(poll_state.votes_this_call, 1);
  const std::string out = sent();
  EXPECT_NE(out.find("Frage: Wetter?"), std::string::npos);
  EXPECT_NE(out.find("Frage wurde von Erika Muster gestellt!"), std::string::npos);
  const std::string done = "Du hast auf alle Fragen geantwortet! [RETURN]";
  EXPECT_EQ(status(done), done);
}

TEST_F(Answering, AnOwnAnswerBecomesTheTenthWithOneVote) {
  write_questions({nine_answers(true)});
  type("a");
  // The right arrow stands for the own answer and leads to a line of text, which is stored at
  // index 9 behind the nine given answers.
  type(right);
  type("Meine Antwort\r");
  type(" ");
  type(" ");
  answer_questions();

  const QuestionRecord after = question_at(0);
  EXPECT_EQ(after.answer_count, 10);
  EXPECT_EQ(text_of(after.answers[9]), "Meine Antwort");
  EXPECT_EQ(after.votes[9], 1);
  EXPECT_EQ(after.total_votes, 1);
  EXPECT_EQ(screen_row(16).substr(2, 13), "Meine Antwort");  // row J of the results
  EXPECT_NE(sent().find(CP437("-► Einfügen einer eigenen Antwort, ").c_str()), std::string::npos);
}

TEST_F(Answering, InvalidChoicesBringTheAnswerScreenBack) {
  // Four ways to an invalid choice: the list is full, the flag is clear, the key has no meaning
  // here, or the text is empty. The file is written anew for each case, so they do not depend on
  // each other.
  const struct {
    const char* what;
    QuestionRecord question;
    std::string keys;
  } cases[] = {
      {"right arrow with ten answers", ten_answers(), right},
      {"right arrow without own answers", nine_answers(false), right},
      {"left arrow", nine_answers(true), left},
      {"an empty own answer", nine_answers(true), std::string(right) + "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_questions({c.question});
    const std::string before = file_bytes(question_file_name);
    sent();
    type("a");
    type(c.keys);
    type(" ");     // key on the message
    type("\x1b");  // ESC on the answer screen drawn again
    answer_questions();
    const std::string out = sent();
    const std::string message = CP437("Antwort nicht zulässig! [").c_str();
    EXPECT_NE(out.find(message), std::string::npos);
    // the answer screen came back after the message
    EXPECT_NE(out.find("Frage: ", out.find(message)), std::string::npos);
    EXPECT_EQ(file_bytes(question_file_name), before);
    EXPECT_EQ(poll_state.caller_record.voted[0], 0);
  }
}

TEST_F(Answering, TenAnswersNeverOfferTheOwnAnswer) {
  write_questions({ten_answers()});
  type("a");
  type("\x1b");
  answer_questions();
  EXPECT_EQ(sent().find(CP437("Einfügen einer eigenen Antwort").c_str()), std::string::npos);
}

TEST_F(Answering, ADamagedAnswerCountStaysInsideTheRecord) {
  // The count from the file must not decide alone which slot is used: with 50, key j reaches the
  // tenth answer, index 9; with -3 or 0, key a still reaches index 0. None of them may lead to a
  // slot outside the ten of the record.
  const struct {
    std::int16_t count;
    const char* key;
    int answer;
  } cases[] = {{50, "j", 9}, {-3, "a", 0}, {0, "a", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    QuestionRecord question = ten_answers();
    question.answer_count = c.count;
    question.own_answers = 0;
    write_questions({question});
    // The case before has voted on question 0. Both the user file and the copy in memory must lose
    // that flag, or the picker would no longer offer the question.
    write_users({make_user("Test Caller")});
    poll_state.caller_record.voted.fill(0);
    type("a");
    type(c.key);
    type(" ");
    type(" ");
    answer_questions();
    const QuestionRecord after = question_at(0);
    EXPECT_EQ(after.votes[static_cast<std::size_t>(c.answer)], 1);
    EXPECT_EQ(after.total_votes, 1);
    EXPECT_EQ(after.answer_count, c.count);  // the door does not repair the file
  }
}

TEST_F(Answering, ThePickerReturnsOnThePageOfTheLastChoiceOrTheOneBefore) {
  write_questions(numbered_questions(12));
  // Ten questions fit on a page, so page 2 starts with records 10 and 11. A vote takes three keys:
  // the question, the answer, and one on the results. After record 11 and then record 10, nothing
  // is left on page 2 and the picker has to fall back to page 1.
  type(right);
  type("b");  // record 11, the last of page 2
  type("a");
  type(" ");
  type("a");  // page 2 again, now with record 10 alone
  type("a");
  type(" ");
  type("j");  // page 2 has emptied: page 1, whose J is record 9
  type("a");
  type(" ");
  type("\x1b");
  answer_questions();
  EXPECT_EQ(poll_state.votes_this_call, 3);
  for (int n : {9, 10, 11}) EXPECT_EQ(question_at(n).total_votes, 1) << n;
  EXPECT_EQ(question_at(8).total_votes, 0);
}

TEST_F(Answering, EscOnTheAnswerScreenRecordsNothing) {
  write_questions({make_question("Wetter?", {"Sonne", "Regen"})});
  const std::string before = file_bytes(question_file_name);
  type("a");
  type("\x1b");
  answer_questions();
  EXPECT_EQ(file_bytes(question_file_name), before);
  EXPECT_EQ(poll_state.votes_this_call, 0);
}

// Recording, against files that other nodes changed after the answer screen was built.
class RecordVote : public Answering {};

TEST_F(RecordVote, AnotherNodesVoteSurvives) {
  QuestionRecord on_disk = make_question("Wetter?", {"Sonne", "Regen"});
  // Copied before the counters are set, so stale still says 0 votes where the file says 5. Writing
  // it back would lose them; the total has to become 5 + 1 = 6 from a fresh read.
  QuestionRecord stale = on_disk;
  on_disk.votes[0] = 5;
  on_disk.total_votes = 5;
  write_questions({on_disk});
  EXPECT_EQ(record_vote(0, 1, "", stale), 1);
  const QuestionRecord after = question_at(0);
  EXPECT_EQ(after.votes[0], 5);
  EXPECT_EQ(after.votes[1], 1);
  EXPECT_EQ(after.total_votes, 6);
  EXPECT_EQ(stale.total_votes, 6);  // the copy for the results is the record as written
}

TEST_F(RecordVote, AnOwnAnswerLosesTheRaceForTheTenthSlot) {
  QuestionRecord on_disk = nine_answers(true);
  // This copy has nine answers and a free slot, while the file will have ten: the choice was valid
  // when the screen was drawn and no longer is at the time of the vote.
  QuestionRecord stale = on_disk;
  set_text(on_disk.answers[9], "zuerst");
  on_disk.answer_count = 10;
  on_disk.votes[9] = 1;
  on_disk.total_votes = 1;
  write_questions({on_disk});
  const std::string before = file_bytes(question_file_name);
  type(" ");
  // The result 0 means refused with a message, 1 recorded, and -1 that the caller's flag was
  // already set on disk.
  EXPECT_EQ(record_vote(0, own_answer_choice, "zu spaet", stale), 0);
  const std::string message = "Die Frage hat bereits 10 Antworten! [RETURN]";
  EXPECT_EQ(status(message), message);
  EXPECT_EQ(file_bytes(question_file_name), before);
  EXPECT_EQ(poll_state.caller_record.voted[0], 0);
  EXPECT_EQ(user_at(0).voted[0], 0);
}

TEST_F(RecordVote, CountersAtTheirLimitRefuseTheVoteInsteadOfWrapping) {
  const std::string question_full = "Die Frage hat bereits 65535 Stimmen! [RETURN]";
  const std::string answer_full = "Diese Antwort hat bereits 65535 Stimmen! [RETURN]";
  // The counters are 16 bits wide, so 65535 + 1 would become 0. When both are full the message
  // names the question, so the total takes precedence; the answer's own message needs a damaged
  // record, since 65535 votes for one answer cannot fit into a total of 100. With 65534 there is
  // room for one more vote.
  const struct {
    const char* what;
    std::uint16_t votes, total;
    int choice;
    int result;
    const std::string* message;
  } cases[] = {
      {"answer and total full", 65535, 65535, 0, 0, &question_full},
      {"total full", 0, 65535, 1, 0, &question_full},
      {"answer full in a damaged record", 65535, 100, 0, 0, &answer_full},
      {"own answer with the total full", 0, 65535, own_answer_choice, 0, &question_full},
      {"one below the limit", 65534, 65534, 0, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuestionRecord question = nine_answers(true);
    question.votes[0] = c.votes;
    question.total_votes = c.total;
    write_questions({question});
    const std::string before = file_bytes(question_file_name);
    // A vote recorded for the caller would make record_vote return -1, so the flag is cleared in
    // memory and on disk before each case.
    poll_state.caller_record.voted[0] = 0;
    write_users({make_user("Test Caller")});
    type(" ");
    QuestionRecord copy = question;
    EXPECT_EQ(record_vote(0, c.choice, "eigene", copy), c.result);
    if (c.result == 0) {
      EXPECT_EQ(status(*c.message), *c.message);
      EXPECT_EQ(file_bytes(question_file_name), before);
      EXPECT_EQ(user_at(0).voted[0], 0);
    } else {
      EXPECT_EQ(question_at(0).votes[0], 65535);
      EXPECT_EQ(question_at(0).total_votes, 65535);
      EXPECT_EQ(user_at(0).voted[0], 1);
    }
  }
}

TEST_F(RecordVote, TheCallersFlagsFromOtherNodesAreKept) {
  write_questions(numbered_questions(8));
  UserRecord other = make_user("Anna");
  // Anna's record is all ones and stands first, so a write to the wrong record or a merge from it
  // would show in the checks below.
  other.voted.fill(1);
  UserRecord on_disk = make_user("Test Caller");
  on_disk.voted[3] = 1;  // voted on node 2 during this call
  write_users({other, on_disk});
  // Set by hand, because the file just written puts the caller at 1 and no longer at 0 as in
  // SetUp.
  poll_state.caller_record_index = 1;
  poll_state.caller_record = make_user("Test Caller");
  // Three sources have to meet in the result: 3 from the disk, 7 from memory and 0 from this vote.
  // Taking either side alone would lose a flag.
  poll_state.caller_record.voted[7] = 1;  // this node, earlier, its write had failed

  QuestionRecord copy = question_at(0);
  EXPECT_EQ(record_vote(0, 0, "", copy), 1);
  const UserRecord after = user_at(1);
  for (int q : {0, 3, 7}) EXPECT_EQ(after.voted[static_cast<std::size_t>(q)], 1) << q;
  EXPECT_EQ(after.voted[1], 0);
  EXPECT_EQ(poll_state.caller_record.voted[3], 1);  // this node no longer offers it
  EXPECT_EQ(bytes_of(user_at(0)), bytes_of(other));
}

TEST_F(RecordVote, AVoteAlreadyCastOnAnotherNodeIsNotCountedAgainAndSaysSo) {
  write_questions({make_question("Wetter?", {"Sonne", "Regen"})});
  UserRecord on_disk = make_user("Test Caller");
  on_disk.voted[0] = 1;
  write_users({on_disk});
  const std::string before = file_bytes(question_file_name);
  const std::string users_before = file_bytes(user_file_name);
  QuestionRecord copy = question_at(0);
  type(" ");
  EXPECT_EQ(record_vote(0, 1, "", copy), -1);
  const std::string message =
      "Du hast diese Frage schon auf einem anderen Node beantwortet! [RETURN]";
  EXPECT_EQ(status(message), message);
  EXPECT_EQ(attribute_at(20, 3), 0x0C);
  EXPECT_EQ(file_bytes(question_file_name), before);
  EXPECT_EQ(file_bytes(user_file_name), users_before);
  // Nothing is written, yet the flag is taken over into memory, so the question is not offered
  // again.
  EXPECT_EQ(poll_state.caller_record.voted[0], 1);
}

TEST_F(RecordVote, ACallerBeyondTheFirst64KilobytesIsWrittenInPlace) {
  std::vector<UserRecord> users;
  // Record 300 starts at 300 * 236 = 70800, past the 65536 bytes that 16 bits can address. A
  // wrapped offset would be 5264, inside record 22.
  for (int n = 0; n < 300; ++n) users.push_back(make_user("U" + std::to_string(n)));
  users.push_back(make_user("Test Caller"));
  users.push_back(make_user("Last"));
  write_users(users);
  ASSERT_EQ(find_or_add_user(), 1);
  ASSERT_EQ(poll_state.caller_record_index, 300);
  write_questions({make_question("Wetter?", {"Sonne", "Regen"})});
  QuestionRecord copy = question_at(0);
  EXPECT_EQ(record_vote(0, 0, "", copy), 1);
  const std::string all = file_bytes(user_file_name);
  ASSERT_EQ(all.size(), 302u * 236);
  // The flags start at byte 36 of a user record, so this byte is the flag for question 0.
  EXPECT_EQ(static_cast<int>(all[300 * 236 + 36]), 1);
  EXPECT_EQ(text_of(user_at(299).name), "U299");
  EXPECT_EQ(bytes_of(user_at(301)), bytes_of(make_user("Last")));
}

TEST_F(RecordVote, FailuresShowTheirMessage) {
  const struct {
    const char* what;
    bool question_file;
    bool user_file;
    int number;
    const char* message;
    bool counted;
  } cases[] = {
      {"no question file", false, true, 0, "Question File im Zugriff! [RETURN]", false},
      {"record past the end", true, true, 1, "Kann Question nicht lesen! [RETURN]", false},
      // both files are taken before anything is written, so nothing is counted
      {"no user file", true, false, 0, "User File im Zugriff! [RETURN]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(question_file_name);
    ::unlink(user_file_name);
    // The files of the case before are gone by now, so one that is not written here is missing.
    if (c.question_file) write_questions({make_question("Wetter?", {"Sonne", "Regen"})});
    if (c.user_file) write_users({make_user("Test Caller")});
    poll_state.caller_record.voted.fill(0);
    type(" ");
    QuestionRecord copy = make_question("Wetter?", {"Sonne", "Regen"});
    EXPECT_EQ(record_vote(c.number, 0, "", copy), 0);
    EXPECT_EQ(status(c.message), c.message);
    if (c.question_file) {
      EXPECT_EQ(question_at(0).total_votes, c.counted ? 1 : 0);
    }
    // the flag is set in memory only with the vote
    EXPECT_EQ(poll_state.caller_record.voted[0], c.counted ? 1 : 0);
  }
}

// A file that another node keeps: the vote waits its 20 seconds, then the message, and
// nothing is recorded in either file.
TEST_F(RecordVote, AHeldFileEndsTheVoteAfterTheWaitWithNothingRecorded) {
  const struct {
    const char* held;
    const char* message;
  } cases[] = {
      {question_file_name, "Question File im Zugriff! [RETURN]"},
      {user_file_name, "User File im Zugriff! [RETURN]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    write_questions({make_question("Wetter?", {"Sonne", "Regen"})});
    write_users({make_user("Test Caller")});
    poll_state.caller_record.voted.fill(0);
    const std::string questions = file_bytes(question_file_name);
    const std::string users = file_bytes(user_file_name);
    platform::FileError error = platform::FileError::none;
    platform::SharedFile holder =
        platform::open_shared_file(c.held, platform::SharedMode::read_write, error);
    ASSERT_TRUE(holder);
    // The key arrives 25 seconds from now, later than the 20-second wait, so that it meets the
    // message. The call then ends at about 25000 ms, between the bounds below.
    type(" ", platform::monotonic_ms() + 25000);
    const std::int64_t start = platform::monotonic_ms();
    QuestionRecord copy = question_at(0);
    EXPECT_EQ(record_vote(0, 0, "", copy), 0);
    EXPECT_EQ(status(c.message), c.message);
    const std::int64_t waited = platform::monotonic_ms() - start;
    EXPECT_GE(waited, 20000);
    EXPECT_LT(waited, 26000);
    holder.close();
    EXPECT_EQ(file_bytes(question_file_name), questions);
    EXPECT_EQ(file_bytes(user_file_name), users);
    EXPECT_EQ(poll_state.caller_record.voted[0], 0);
  }
}

// Across processes on the real clock: while another process keeps the user file, the vote
// waits for it without holding the question file, which a third process takes meanwhile;
// once the user file is free the vote is recorded in both files.
class RecordVoteRealClock : public DoorFixture {};

TEST_F(RecordVoteRealClock, WaitingForTheUserFileLeavesTheQuestionFileFree) {
  // The children sleep in real time, so the waiting in record_vote has to run on the same clock.
  platform::use_real_clock();
  start_remote();
  write_questions({make_question("Wetter?", {"Sonne", "Regen"})});
  write_users({make_user("Test Caller")});
  ASSERT_EQ(find_or_add_user(), 1);

  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  // The keeper takes the user file and holds it for 1.5 seconds, far less than the 20 seconds a
  // vote waits.
  const pid_t keeper = ::fork();
  ASSERT_GE(keeper, 0);
  if (keeper == 0) {
    platform::FileError error = platform::FileError::none;
    platform::SharedFile users =
        platform::open_shared_file(user_file_name, platform::SharedMode::read_write, error);
    (void)!::write(held[1], users ? "h" : "f", 1);
    ::usleep(1500 * 1000);
    ::_exit(0);  // the exit lets the user file go
  }
  char state = 0;
  // Blocks until the keeper has written its byte, so the vote cannot start before the user file is
  // taken.
  ASSERT_EQ(::read(held[0], &state, 1), 1);
  ASSERT_EQ(state, 'h');

  // The third process reports whether it had the question file while the user file was kept.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t lister = ::fork();
  ASSERT_GE(lister, 0);
  if (lister == 0) {
    ::usleep(300 * 1000);  // the vote is waiting by now
    char got = 'n';
    for (int attempt = 0; attempt < 100 && got == 'n'; ++attempt) {
      platform::FileError error = platform::FileError::none;
      platform::SharedFile questions =
          platform::open_shared_file(question_file_name, platform::SharedMode::read_write, error);
      // Tested after the question file was opened: if the user file is refused now, both things
      // held at the same moment. Should it open instead, the temporary is released at the end of
      // the statement.
      const bool users_kept =
          !platform::open_shared_file(user_file_name, platform::SharedMode::read_only, error);
      // The keeper has gone, so a question file opened from here on would prove nothing, and n
      // stays the answer.
      if (!users_kept) break;
      if (questions) got = 'y';
      questions.close();
      ::usleep(5 * 1000);
    }
    (void)!::write(report[1], &got, 1);
    ::_exit(0);
  }

  QuestionRecord copy = question_at(0);
  EXPECT_EQ(record_vote(0, 1, "", copy), 1);
  char got = 0;
  ASSERT_EQ(::read(report[0], &got, 1), 1);
  EXPECT_EQ(got, 'y') << "the question file was held while the vote waited for the user file";
  EXPECT_EQ(question_at(0).votes[1], 1);
  EXPECT_EQ(user_at(0).voted[0], 1);
  for (const pid_t child : {keeper, lister}) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  for (const int fd : {held[0], held[1], report[0], report[1]}) ::close(fd);
}

}  // namespace
