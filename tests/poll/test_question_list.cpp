// The question picker: which questions are listed for which purpose, pages of ten with their
// hint, the arrows, page_start in and out, the messages for an empty list, and files that are
// torn or longer than the door ever writes.
#include <algorithm>
#include <string>
#include <vector>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/shared_file.h"
#include "poll/poll_state.h"
#include "poll/question_list.h"
#include "tests/poll/question_files.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace poll_test;

constexpr const char* right = "\x1b[C";
constexpr const char* left = "\x1b[D";

class QuestionList : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    start_remote();
  }
  // Row 17 from column 4: the page hint, 64 columns wide.
  std::string hint() { return screen_row(17).substr(3, 64); }
  // Keys typed a second from now reach a menu that is drawn in full; keys typed ahead can
  // close it before its last rows are drawn.
  void type_later(std::string_view keys) { type(keys, platform::monotonic_ms() + 1000); }
  int pick(int purpose, std::int16_t& page_start, bool all = false) {
    return pick_question(purpose, "Liste", page_start, all);
  }
};

std::string hint_text(const char* body) {
  std::string text = std::string(CP437("[Seite ").view()) + body;
  text.resize(64, ' ');
  return text;
}

TEST_F(QuestionList, ElevenQuestionsMakeTwoPages) {
  write_questions(numbered_questions(11));
  std::int16_t page_start = 0;

  type("a");
  EXPECT_EQ(pick(list_unanswered, page_start), 0);
  EXPECT_EQ(page_start, 0);
  EXPECT_EQ(hint(), hint_text(CP437("1] ■ Seite -►, ESC.").c_str()));

  // page 2 holds the single item A: B does nothing there
  type(right);
  type("b");
  type("a");
  EXPECT_EQ(pick(list_unanswered, page_start), 10);
  EXPECT_EQ(page_start, 10);
  EXPECT_EQ(hint(), hint_text(CP437("2] ■  Seite ◄-, ESC.").c_str()));

  // the left arrow goes back to page 1
  page_start = 0;
  type(right);
  type(left);
  type("c");
  EXPECT_EQ(pick(list_unanswered, page_start), 2);
  EXPECT_EQ(page_start, 0);
}

TEST_F(QuestionList, TenQuestionsMakeOnePageAndTheArrowsDoNothing) {
  write_questions(numbered_questions(10));
  std::int16_t page_start = 0;
  type_later(right);
  type_later(left);
  type_later("j");
  EXPECT_EQ(pick(list_unanswered, page_start), 9);
  EXPECT_EQ(page_start, 0);
  EXPECT_EQ(hint(), hint_text(CP437("1] ■  ESC.").c_str()));
  const std::string out = sent();
  EXPECT_NE(out.find("Frage-R9"), std::string::npos);
}

TEST_F(QuestionList, PageStartInAndOut) {
  // records 1 and 3 are deleted, so list position p stands for record p + 2 from position 2 on
  std::vector<QuestionRecord> records = numbered_questions(30);
  records[1].deleted = 1;
  records[3].deleted = 1;
  write_questions(records);  // 28 listed: pages at 0, 10, 20

  const struct {
    const char* what;
    std::int16_t start;
    const char* keys;
    int record;
    std::int16_t start_after;
  } cases[] = {
      {"item C on page 3", 20, "c", 24, 20},
      {"a start past the list falls back to the last page", 40, "a", 22, 20},
      {"the last page has only A to H: I does nothing", 20, "ih", 29, 20},
      {"ESC leaves page_start as it came", 10, "\x1b", -1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::int16_t page_start = c.start;
    type(c.keys);
    EXPECT_EQ(pick(list_unanswered, page_start), c.record);
    EXPECT_EQ(page_start, c.start_after);
  }
}

TEST_F(QuestionList, AStartBeyondAShortListShowsItsLastPage) {
  write_questions(numbered_questions(15));
  std::int16_t page_start = 20;
  type("a");
  EXPECT_EQ(pick(list_unanswered, page_start), 10);
  EXPECT_EQ(page_start, 10);
}

TEST_F(QuestionList, PurposeSelectsAndDeletedQuestionsNeverShow) {
  // 0 voted, 1 not voted, 2 voted and deleted, 3 not voted and deleted
  std::vector<QuestionRecord> records = numbered_questions(4);
  records[2].deleted = 1;
  records[3].deleted = 1;
  write_questions(records);
  poll_state.caller_record.voted[0] = 1;
  poll_state.caller_record.voted[2] = 1;

  const struct {
    int purpose;
    bool all;
    std::vector<int> listed;
  } cases[] = {
      {list_answered, false, {0}},
      {list_unanswered, false, {1}},
      {list_answered | list_unanswered, false, {0, 1}},
      {list_answered, true, {0, 1}},
      {list_unanswered, true, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "purpose " << c.purpose << " all " << c.all);
    sent();
    std::int16_t page_start = 0;
    type_later("\x1b");
    EXPECT_EQ(pick(c.purpose, page_start, c.all), -1);
    const std::string out = sent();
    for (int n = 0; n < 4; ++n) {
      const bool expected = std::find(c.listed.begin(), c.listed.end(), n) != c.listed.end();
      EXPECT_EQ(out.find("Frage-R" + std::to_string(n)) != std::string::npos, expected) << n;
    }
  }
}

TEST_F(QuestionList, EmptyListsAndAMissingFileShowTheirMessage) {
  std::vector<QuestionRecord> all_deleted = {numbered_question(0, true), numbered_question(1, true)};
  const struct {
    const char* what;
    bool file;
    std::vector<QuestionRecord> records;
    bool voted_on_all;
    int purpose;
    bool all;
    const char* message;
  } cases[] = {
      {"no file", false, {}, false, list_unanswered, false,
       "Es wurden bisher noch keine Fragen eingegeben! [RETURN]"},
      {"only deleted, both bits", true, all_deleted, false, list_answered | list_unanswered, false,
       "Da sind keine Fragen! [RETURN]"},
      {"only deleted, results", true, all_deleted, false, list_answered, true,
       "Du hast noch auf keine Frage geantwortet! [RETURN]"},
      {"nothing voted, answered", true, numbered_questions(2), false, list_answered, false,
       "Du hast noch auf keine Frage geantwortet! [RETURN]"},
      {"everything voted, unanswered", true, numbered_questions(2), true, list_unanswered, false,
       "Du hast auf alle Fragen geantwortet! [RETURN]"},
      {"an empty file", true, {}, false, list_unanswered, false,
       "Du hast auf alle Fragen geantwortet! [RETURN]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(question_file_name);
    if (c.file) write_questions(c.records);
    poll_state.caller_record.voted.fill(c.voted_on_all ? 1 : 0);
    type(" ");
    std::int16_t page_start = 0;
    EXPECT_EQ(pick(c.purpose, page_start, c.all), -1);
    EXPECT_EQ(screen_row(20).substr(2, std::string(c.message).size()), c.message);
    EXPECT_EQ(attribute_at(20, 3), 0x0C);
  }
}

// A "|" or "^" in a question text is part of the text: one item per question, lettered as
// shown, so the letter beside a question picks that question.
TEST_F(QuestionList, MenuCharactersInAQuestionStayText) {
  write_questions({make_question("Eins|Zwei", {"Ja"}), make_question("Drei", {"Ja"}),
                   make_question("Vier ^F", {"Ja"})});
  std::int16_t page_start = 0;
  type_later("b");
  EXPECT_EQ(pick(list_unanswered, page_start), 1);
  const std::string out = sent();
  EXPECT_NE(out.find(". Eins|Zwei "), std::string::npos);
  EXPECT_NE(out.find(". Drei "), std::string::npos);
  EXPECT_NE(out.find(". Vier ^F "), std::string::npos);
  type_later("c");
  EXPECT_EQ(pick(list_unanswered, page_start), 2);
  type_later("\x1b[B\x1b[B\r");  // the bar on the third row: the third question
  EXPECT_EQ(pick(list_unanswered, page_start), 2);
}

TEST_F(QuestionList, ATornLastRecordIsNotListed) {
  // the torn record holds a whole title, which must not be taken for a question
  write_questions(numbered_questions(3), bytes_of(numbered_question(3)).substr(0, 200));
  std::int16_t page_start = 0;
  type("d");
  type("c");
  EXPECT_EQ(pick(list_unanswered, page_start), 2);
  EXPECT_EQ(sent().find("Frage-R3"), std::string::npos);
}

// A title that fills its field without a terminator (a damaged file) is listed cut to 68
// characters, as every other reading of the record cuts it.
TEST_F(QuestionList, AnUnterminatedTitleStaysInsideItsField) {
  std::string damaged = bytes_of(numbered_question(0));
  std::fill(damaged.begin(), damaged.begin() + 69, 'T');
  write_questions({}, damaged + bytes_of(numbered_question(1)));
  std::int16_t page_start = 0;
  type_later("a");
  EXPECT_EQ(pick(list_unanswered, page_start), 0);
  const std::string out = sent();
  EXPECT_NE(out.find(". " + std::string(68, 'T')), std::string::npos);
  EXPECT_EQ(out.find(std::string(69, 'T')), std::string::npos);
}

TEST_F(QuestionList, RecordsFromTwoHundredOnAreNotListed) {
  write_questions(numbered_questions(205));
  std::int16_t page_start = 190;
  type(right);  // page 20 is the last one
  type("j");
  EXPECT_EQ(pick(list_unanswered, page_start), 199);
  EXPECT_EQ(page_start, 190);
  EXPECT_EQ(hint(), hint_text(CP437("20] ■  Seite ◄-, ESC.").c_str()));
  EXPECT_EQ(sent().find("Frage-R200"), std::string::npos);
}

// The file is taken in one read; one that fails, even far in, is no short list: the message
// for an unreadable file, and nothing listed.
TEST_F(QuestionList, AFailedReadListsNothing) {
  write_questions(numbered_questions(30));
  platform::shared_file_fail_reads(question_file_name, question_offset(25));
  type(" ");
  std::int16_t page_start = 0;
  EXPECT_EQ(pick(list_unanswered, page_start), -1);
  platform::shared_file_fail_reads(nullptr, 0);
  const std::string message = "Es wurden bisher noch keine Fragen eingegeben! [RETURN]";
  EXPECT_EQ(screen_row(20).substr(2, message.size()), message);
  EXPECT_EQ(sent().find("Frage-R0"), std::string::npos);
}

class PlainTextList : public DoorFixture {};

TEST_F(PlainTextList, AMenuThatCannotBeShownLeavesTheList) {
  start_remote(false, false);  // neither ANSI nor AVATAR: the popup menu fails every time
  write_questions(numbered_questions(3));
  std::int16_t page_start = 0;
  EXPECT_EQ(pick_question(list_unanswered, "Liste", page_start, false), -1);
  EXPECT_EQ(page_start, 0);
}

}  // namespace
