// Deleting: the confirmation keys, the deleted mark set in the record as the file holds it
// (nothing else of it changes), the list afterwards, and the failure messages.
#include <string>
#include <vector>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "poll/answering.h"
#include "poll/data_files.h"
#include "poll/deleting.h"
#include "poll/poll_state.h"
#include "poll/question_list.h"
#include "tests/poll/question_files.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace poll_test;

// The caller is remote in each of these tests, so keys queued with type() drive the menus and
// sent() holds what went out.
class Deleting : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    start_remote();
  }
  // Cuts row 20 to the length of the expected message, starting at column 2, so whatever follows
  // the message on the row does not matter.
  std::string status(const std::string& message) { return screen_row(20).substr(2, message.size()); }
};

TEST_F(Deleting, TheConfirmationDecides) {
  const struct {
    const char* key;
    bool deleted;
  } cases[] = {{"j", true}, {"J", true}, {"n", false}, {"N", false}};
  // Each round writes the file afresh, because a confirmed delete in the round before has changed
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<QuestionRecord> records = numbered_questions(3);
    records[1].votes[0] = 4;
    records[1].total_votes = 4;
    write_questions(records);
    poll_state.caller_record.voted[1] = 1;  // voted or not, every live question is offered
    std::string expected = file_bytes(question_file_name);
    // Records are 445 bytes and the deleted byte is at offset 404, so the mark of record 1 is byte
    // 445 + 404 = 849. Comparing the whole file shows that votes and neighbouring records stay
    // untouched.
    if (c.deleted) expected[445 + 404] = 1;
    type("b");
    type(c.key);
    delete_question();
    EXPECT_EQ(file_bytes(question_file_name), expected);
  }
  // Looked for once after all four rounds. The text is converted first because the umlaut goes out
  // in code page 437.
  EXPECT_NE(sent().find(CP437(" ... wirklich löschen? [").c_str()), std::string::npos);
}

// A "|" in an earlier question must not shift the letters: B deletes the question shown as B.
TEST_F(Deleting, TheLetterShownDeletesThatQuestion) {
  write_questions({make_question("Alpha|Beta", {"Ja"}), make_question("Gamma", {"Ja"}),
                   make_question("Delta", {"Ja"})});
  // The second argument is a point on the clock, not a delay, so the current time is added; the
  // letter arrives a second before the confirmation.
  type("b", platform::monotonic_ms() + 1000);
  type("j", platform::monotonic_ms() + 2000);
  delete_question();
  EXPECT_EQ(question_at(0).deleted, 0);
  EXPECT_EQ(question_at(1).deleted, 1);
  EXPECT_EQ(question_at(2).deleted, 0);
  EXPECT_NE(sent().find(". Alpha|Beta "), std::string::npos);
}

TEST_F(Deleting, TheMarkGoesIntoTheRecordAsItIsNow) {
  // Votes and an own answer recorded by another node after the confirmation screen was built
  // stay; only the deleted byte changes.
  QuestionRecord record = make_question("Wetter?", {"Sonne", "Regen"}, true);
  // The third answer is added by hand, with the count and the votes kept in step: 3 + 4 + 1 = 8.
  set_text(record.answers[2], "Nebel");
  record.answer_count = 3;
  record.votes = {3, 4, 1};
  record.total_votes = 8;
  write_questions({numbered_question(0), record});
  std::string expected = file_bytes(question_file_name);
  expected[445 + 404] = 1;
  // Only the number is passed, so all other bytes of the record have to come from the file itself.
  EXPECT_EQ(mark_deleted(1), 1);
  EXPECT_EQ(file_bytes(question_file_name), expected);
}

TEST_F(Deleting, FailuresShowTheirMessage) {
  const struct {
    const char* what;
    bool file;
    int number;
    const char* message;
  } cases[] = {
      {"no question file", false, 0, "Kann Question File nicht lesen! [RETURN]"},
      {"record past the end", true, 1, CP437("Kann Question nicht löschen! [RETURN]").c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(question_file_name);
    // With one record in the file, number 1 is the first one past the end.
    if (c.file) write_questions(numbered_questions(1));
    // A write at record 1 would lengthen the file beyond its 445 bytes, which the comparison after
    // the call would show.
    const std::string before = file_bytes(question_file_name);
    // The message waits for a key, so one is queued before the call.
    type(" ");
    EXPECT_EQ(mark_deleted(c.number), 0);
    EXPECT_EQ(status(c.message), c.message);
    EXPECT_EQ(file_bytes(question_file_name), before);
  }
}

TEST_F(Deleting, NothingToDeleteShowsTheMessage) {
  write_questions({numbered_question(0, true)});
  type(" ");
  delete_question();
  const std::string message = "Da sind keine Fragen! [RETURN]";
  EXPECT_EQ(status(message), message);
}

TEST_F(Deleting, AfterTheLastLiveQuestionIsGoneTheListsSaySo) {
  write_questions({numbered_question(0)});
  ASSERT_EQ(find_or_add_user(), 1);
  type("aj");
  delete_question();
  // Stops here if the mark is missing, since the lists below are only worth checking with no live
  // question left.
  ASSERT_EQ(question_at(0).deleted, 1);
  EXPECT_EQ(text_of(question_at(0).text), "Frage-R0");  // content kept

  type(" ");
  // The caller never voted on the question, yet the list reports everything as answered: a deleted
  // question no longer counts as open.
  answer_questions();
  const std::string all_answered = "Du hast auf alle Fragen geantwortet! [RETURN]";
  EXPECT_EQ(status(all_answered), all_answered);

  std::int16_t page_start = 0;
  type(" ");
  // -1 means that no question was picked; 0 would be the first record.
  EXPECT_EQ(pick_question(list_answered, "Anzeigen der Antworten", page_start, true), -1);
  const std::string none_answered = "Du hast noch auf keine Frage geantwortet! [RETURN]";
  EXPECT_EQ(status(none_answered), none_answered);
}

}  // namespace
