// Adding a question: the record as saved, the log line, the limit of 200 records with deleted
// ones counted, ten answers, the ways of discarding, a torn last record and a held file.
#include <string>
#include <vector>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/shared_file.h"
#include "poll/adding.h"
#include "poll/data_files.h"
#include "poll/question_list.h"
#include "tests/poll/question_files.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace poll_test;

// Drives add_question from start to end with keys queued beforehand, then checks what it left in
// the question file, the log, the output and the status row. The order of the typed keys is the
// order of the prompts: question, answers up to an empty line, own answers yes or no, save yes or
// no. A key too many or too few therefore shifts the meaning of those after it. SetUp names the
// log file, which two of the tests search.
class Adding : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    start_remote();
    set_text(door_session.log_file_name, "PLEBISC1.LOG");
  }
  std::string status(const std::string& message) { return screen_row(20).substr(2, message.size()); }
};

TEST_F(Adding, ANewQuestionIsSavedWithEveryField) {
  type("Was essen wir?\r");
  type("Pizza\rNudeln\rReis\r\r");
  type("j");  // own answers allowed
  type("j");  // save
  add_question();

  // The directory started without a question file, so one record of 445 bytes is the whole file.
  ASSERT_EQ(file_bytes(question_file_name).size(), 445u);
  const QuestionRecord saved = question_at(0);
  EXPECT_EQ(text_of(saved.text), "Was essen wir?");
  EXPECT_EQ(saved.answer_count, 3);
  EXPECT_EQ(text_of(saved.answers[0]), "Pizza");
  EXPECT_EQ(text_of(saved.answers[1]), "Nudeln");
  EXPECT_EQ(text_of(saved.answers[2]), "Reis");
  for (std::uint16_t v : saved.votes) EXPECT_EQ(v, 0);
  EXPECT_EQ(saved.total_votes, 0);
  EXPECT_EQ(saved.own_answers, 1);
  EXPECT_EQ(saved.deleted, 0);
  EXPECT_EQ(text_of(saved.author), "Test Caller");
  // Compared for equality, so the clock must not pass into another second between the save and
  // this line.
  EXPECT_EQ(saved.created, static_cast<std::int32_t>(platform::calendar_seconds()));
  EXPECT_NE(file_bytes("PLEBISC1.LOG").find("Test Caller has added questions"), std::string::npos);
  const std::string out = sent();
  EXPECT_NE(out.find(CP437("Eingabe der möglichen Antworten (Leerzeile=Ende)").c_str()),
            std::string::npos);
  EXPECT_NE(out.find("Ja\n\r\n\r"), std::string::npos);
}

TEST_F(Adding, NoForOwnAnswersSavesAZero) {
  type("Frage\rA\rB\r\rnj");
  add_question();
  EXPECT_EQ(question_at(0).own_answers, 0);
  EXPECT_NE(sent().find("Nein\n\r\n\r"), std::string::npos);
}

TEST_F(Adding, TheLimitCountsDeletedRecords) {
  // With 199 records the new one becomes number 199 and fills the file; with 200 there is no room.
  const struct {
    int records;
    bool saved;
  } cases[] = {{199, true}, {200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    std::vector<QuestionRecord> records = numbered_questions(c.records);
    for (QuestionRecord& record : records) record.deleted = 1;  // every one of them deleted
    write_questions(records);
    const std::string before = file_bytes(question_file_name);
    type("Noch eine?\rJa\r\rnj");
    // Only the refusal shows a message that waits for a key.
    if (!c.saved) type(" ");  // key on the message
    add_question();
    if (c.saved) {
      EXPECT_EQ(file_bytes(question_file_name).size(), 200u * 445);
      EXPECT_EQ(text_of(question_at(199).text), "Noch eine?");
    } else {
      const std::string message =
          CP437("Kann Frage nicht hinzufügen! (Nur 200 Fragen möglich!) [RETURN]").c_str();
      EXPECT_EQ(status(message), message);
      EXPECT_EQ(file_bytes(question_file_name), before);
    }
  }
}

TEST_F(Adding, TenAnswersEndTheListAndAreNotAskedAboutOwnAnswers) {
  type("Zehn?\r");
  // The tenth answer ends the list without an empty line, and the own-answers prompt is skipped,
  // so a single key is left to give.
  for (int i = 1; i <= 10; ++i) type("a" + std::to_string(i) + "\r");
  type("j");  // straight to "Frage speichern"
  add_question();
  const QuestionRecord saved = question_at(0);
  EXPECT_EQ(saved.answer_count, 10);
  EXPECT_EQ(text_of(saved.answers[9]), "a10");
  EXPECT_EQ(saved.own_answers, 0);
  EXPECT_EQ(sent().find("Sollen die User"), std::string::npos);
}

TEST_F(Adding, DiscardedQuestionsLeaveNoTrace) {
  // In the third case j answers the own-answers prompt and n refuses the save; the first two end
  // at the empty line.
  const struct {
    const char* what;
    const char* keys;
  } cases[] = {
      {"an empty question", "\r"},
      {"an empty first answer", "Frage\r\r"},
      {"N at Frage speichern", "Frage\rA\r\rjn"},
      {"lower-case n after ten answers", "F\r1\r2\r3\r4\r5\r6\r7\r8\r9\r10\rn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    type(c.keys);
    add_question();
    EXPECT_TRUE(file_bytes(question_file_name).empty());
    EXPECT_EQ(file_bytes("PLEBISC1.LOG").find("has added questions"), std::string::npos);
  }
}

TEST_F(Adding, ATornLastRecordIsOverwrittenAtTheRecordBoundary) {
  // Two records and 100 stray bytes make 990. The new record has to start at 2 * 445 = 890, where
  // it covers the stray bytes and ends at 1335; appended at 990 it would be out of step with the
  // record size.
  write_questions(numbered_questions(2), std::string(100, 'T'));
  type("Dritte?\rJa\r\rnj");
  add_question();
  EXPECT_EQ(file_bytes(question_file_name).size(), 3u * 445);
  QuestionRecord record;
  ASSERT_EQ(read_question(2, record), 1);
  EXPECT_EQ(text_of(record.text), "Dritte?");
  EXPECT_EQ(text_of(question_at(1).text), "Frage-R1");
  // and it is listed at the end
  std::int16_t page_start = 0;
  type("c");
  // Key c is the third row of the page, which is record 2.
  EXPECT_EQ(pick_question(list_unanswered, "Liste", page_start, false), 2);
}

TEST_F(Adding, AHeldQuestionFileGivesUpWithItsMessage) {
  write_questions(numbered_questions(1));
  platform::FileError error = platform::FileError::none;
  platform::SharedFile holder =
      platform::open_shared_file(question_file_name, platform::SharedMode::read_write, error);
  // The holder stays open through the whole of add_question, so the file is refused until the call
  // gives up.
  ASSERT_TRUE(holder);
  type("Frage\rA\r\rnj");
  type(" ");
  add_question();
  const std::string message = "Question File im Zugriff! [RETURN]";
  EXPECT_EQ(status(message), message);
  holder.close();
  EXPECT_EQ(file_bytes(question_file_name).size(), 445u);
}

}  // namespace
