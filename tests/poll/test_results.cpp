// The results display: the arithmetic of percentages and bars, the table's layout, a question
// without votes, the bar for a plain-text caller, and view_results' loop over the picker.
#include <string>
#include <vector>

#include "door/session.h"
#include "platform/console.h"
#include "poll/poll_state.h"
#include "poll/results.h"
#include "tests/poll/question_files.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace poll_test;

constexpr char bar_glyph = static_cast<char>(0xFE);

class Results : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    start_remote();
  }
  // Columns a to b (1-based, inclusive) of a row.
  std::string cells(int row, int a, int b) { return screen_row(row).substr(a - 1, b - a + 1); }
  int bar_at(int row) {
    const std::string line = screen_row(row);
    int length = 0;
    while (47 + length < 80 && line[static_cast<std::size_t>(47 + length)] == bar_glyph) ++length;
    return length;
  }
};

QuestionRecord with_votes(const std::vector<std::uint16_t>& votes, std::uint16_t total) {
  QuestionRecord record = make_question("Wie?", {});
  for (std::size_t i = 0; i < votes.size(); ++i) {
    set_text(record.answers[i], "Antwort " + std::to_string(i));
    record.votes[i] = votes[i];
  }
  record.answer_count = static_cast<std::int16_t>(votes.size());
  record.total_votes = total;
  return record;
}

TEST_F(Results, PercentagesAndBars) {
  const struct {
    const char* what;
    std::vector<std::uint16_t> votes;
    std::uint16_t total;
    std::vector<const char*> percent;
    std::vector<int> bar;
  } cases[] = {
      {"all votes on one answer", {100}, 100, {"100"}, {31}},
      {"three single votes", {1, 1, 1}, 3, {" 33", " 33", " 33"}, {10, 10, 10}},
      {"700 of 1000", {700, 300}, 1000, {" 70", " 30"}, {21, 9}},
      {"an answer without votes", {0, 5}, 5, {"  0", "100"}, {0, 31}},
      {"the product needs 32 bits", {65535, 0}, 65535, {"100", "  0"}, {31, 0}},
      // a damaged file: more votes than in total; the bar still ends at the table's edge
      {"votes above the total", {500}, 100, {"500"}, {31}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::console_reset();  // without a background file the frame is drawn over the last
    type(" ");
    show_results(with_votes(c.votes, c.total));
    for (std::size_t i = 0; i < c.votes.size(); ++i) {
      const int row = 7 + static_cast<int>(i);
      EXPECT_EQ(cells(row, 3, 11), "Antwort " + std::to_string(i));
      EXPECT_EQ(std::stoi(cells(row, 35, 39)), c.votes[i]);
      EXPECT_EQ(cells(row, 42, 45), std::string(c.percent[i]) + "%");
      EXPECT_EQ(bar_at(row), c.bar[i]);
    }
  }
}

TEST_F(Results, TableLayout) {
  QuestionRecord record = with_votes({2, 1, 1}, 4);
  set_text(record.answers[0], std::string(40, 'L'));  // cut to 30
  type(" ");
  show_results(record);
  EXPECT_EQ(cells(3, 1, 9), "  Frage: ");
  EXPECT_EQ(cells(5, 3, 9), "Antwort");
  EXPECT_EQ(cells(5, 35, 39), "Votes");
  EXPECT_EQ(cells(5, 42, 44), "PCT");
  EXPECT_EQ(cells(5, 48, 53), "Grafik");
  for (int row : {6, 10}) EXPECT_EQ(cells(row, 3, 78), std::string(76, '\xC4')) << row;
  EXPECT_EQ(cells(7, 3, 33), std::string(30, 'L') + " ");
  EXPECT_EQ(cells(11, 21, 39), "Gesamt Votes:     4");
  const std::string author = "Frage wurde von Erika Muster gestellt! [RETURN]";
  EXPECT_EQ(cells(20, 3, 2 + static_cast<int>(author.size())), author);
  EXPECT_EQ(attribute_at(20, 3), 0x02);
  EXPECT_EQ(attribute_at(7, 48), 0x0F);  // the bar in bright white
}

// Texts that callers typed and names from drop files are shown as typed: no colour code, no
// lost letter, the columns stay where they are, and no control byte reaches the caller.
TEST_F(Results, CallerTextsAreShownAsTypedAndKeepTheColumns) {
  QuestionRecord record = with_votes({1, 3}, 4);
  set_text(record.text, "Was meint `bright red`?");
  set_text(record.answers[0], "`flashing bright red on blue`");
  set_text(record.answers[1], "mail@host");
  set_text(record.author, "EVIL\x1b]0;pwned\x07");
  type(" ");
  show_results(record);
  EXPECT_EQ(cells(3, 3, 32), "Frage: Was meint `bright red`?");
  EXPECT_EQ(cells(7, 3, 32), "`flashing bright red on blue` ");
  EXPECT_EQ(cells(8, 3, 32), "mail@host                     ");
  for (int row : {7, 8}) {
    EXPECT_EQ(attribute_at(row, 3), 0x03) << row;   // the answer in dark cyan
    EXPECT_EQ(attribute_at(row, 48), 0x0F) << row;  // the bar in bright white
  }
  EXPECT_EQ(cells(7, 35, 45), "    1   25%");
  EXPECT_EQ(cells(8, 35, 45), "    3   75%");
  EXPECT_EQ(bar_at(7), 7);
  EXPECT_EQ(bar_at(8), 23);
  const std::string author = "Frage wurde von EVIL?]0;pwned? gestellt! [RETURN]";
  EXPECT_EQ(cells(20, 3, 2 + static_cast<int>(author.size())), author);
  const std::string out = sent();
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find("\x1b[0;5;1;31;44m"), std::string::npos);  // no flashing red on blue
  EXPECT_NE(out.find("mail@host"), std::string::npos);
}

TEST_F(Results, AQuestionWithoutVotesShowsTheMessageInstead) {
  type(" ");
  show_results(with_votes({0, 0}, 0));
  const std::string message = "Bis jetzt hat noch niemand diese Frage beantwortet! [RETURN]";
  EXPECT_EQ(cells(20, 3, 2 + static_cast<int>(message.size())), message);
  EXPECT_EQ(attribute_at(20, 3), 0x0C);
  EXPECT_EQ(sent().find("Antwort 0"), std::string::npos);
}

class PlainResults : public DoorFixture {};

TEST_F(PlainResults, ACallerWithoutAnsiOrAvatarGetsEqualsSigns) {
  start_remote(false, false);
  type(" ");
  show_results(with_votes({3, 1}, 4));  // 75 and 25: bars of 23 and 7
  const std::string out = sent();
  EXPECT_NE(out.find(std::string(23, '=')), std::string::npos);
  EXPECT_EQ(out.find(std::string(24, '=')), std::string::npos);
  EXPECT_NE(out.find(std::string(7, '=')), std::string::npos);
  EXPECT_EQ(out.find(bar_glyph), std::string::npos);
}

TEST_F(Results, ViewResultsListsEveryLiveQuestionAndComesBackOnTheSamePage) {
  std::vector<QuestionRecord> records = numbered_questions(12);
  for (QuestionRecord& record : records) {
    record.votes[0] = 1;
    record.total_votes = 1;
  }
  records[3].deleted = 1;
  write_questions(records);
  poll_state.caller_record.voted[11] = 1;  // voted or not, every live question is listed
  // 11 live questions: page 1 holds ten of them, page 2 only record 11
  type("\x1b[C");
  type("a");
  type(" ");       // key on the results screen
  type("a");       // the picker is back on page 2
  type(" ");
  type("\x1b");
  view_results();
  const std::string out = sent();
  const std::string title = "Frage: Frage-R11";
  const std::size_t first = out.find(title);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find(title, first + 1), std::string::npos);  // shown twice from page 2
  EXPECT_EQ(out.find("Frage-R3"), std::string::npos);
}

}  // namespace
