// The results bulletin: the arithmetic it shares with the results screen, the table's columns
// and colours as a terminal shows them, pages that never split a question, the JSON form, and
// the reading and atomic writing of its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/shared_file.h"
#include "poll/bulletin.h"
#include "tests/poll/question_files.h"
#include "tests/support/door_fixture.h"

using namespace poll_test;

namespace {

// Checks the bulletin from its arithmetic up to the command line. The ANSI form is mostly not
// compared byte by byte: play_ansi runs it through a small terminal model, and the tests look at
// the characters and colours that end up in the cells. The text and JSON forms are plain enough to
// be compared as they are. The BulletinFiles tests work with real files in the fixture's directory
// and cover reading, replacing and the exit status.
constexpr char rule_char = static_cast<char>(0xC4);
constexpr char bar_char = static_cast<char>(0xFE);

struct ShareCase {
  std::uint16_t votes, total;
  unsigned percent;
  int bar;
};

// The cases hold for truncation and fail for rounding: 2 of 3 is 66.67 percent, cut to 66, and 31
// * 2 / 3 = 20.67 cells, cut to 20. The full bar of 31 is also the upper limit, which the last
// case needs, where 65535 votes against a total of 1000 give 6553 percent.
TEST(ResultShare, PercentagesAndBarsAreTruncatedAsOnTheResultsScreen) {
  const ShareCase cases[] = {
      {5, 5, 100, 31},  // all votes: the full bar
      {1, 3, 33, 10},   // thirds add up to 99
      {2, 3, 66, 20},
      {700, 1000, 70, 21},
      {0, 7, 0, 0},  // no votes: no bar
      {0, 0, 0, 0},  // a question without votes divides nothing
      {1, 200, 0, 0},
      {4, 100, 4, 1},
      {65535, 65535, 100, 31},  // the product needs 32 bits
      {65535, 1000, 6553, 31},  // damaged: more votes than in total, the bar stays in the table
  };
  for (const ShareCase& c : cases) {
    const ResultShare share = result_share(c.votes, c.total);
    EXPECT_EQ(share.percent, c.percent) << c.votes << "/" << c.total;
    EXPECT_EQ(share.bar, c.bar) << c.votes << "/" << c.total;
  }
}

// A small ANSI terminal: just what the bulletin may send (SGR, clear, home, CR, LF). Every
// clear starts a new screen; an unknown sequence fails the test.
struct Cell {
  char ch = ' ';
  std::uint8_t attribute = 7;
};
using Screen = std::vector<std::vector<Cell>>;

// Gives one Screen for each clear, in order. Cursor and colour carry over from page to page, since
// a clear here does not move the cursor; a page has to send home itself, or its text goes on where
// the page before stopped.
std::vector<Screen> play_ansi(const std::string& bytes) {
  std::vector<Screen> screens;
  int row = 0, column = 0;
  std::uint8_t attribute = 7;
  // The two numberings swap red and blue, that is bits 0 and 2: SGR 36 gives 3 for cyan, and with
  // bold on top 3 + 8 = 11, the value the tests expect for headings.
  constexpr int colour_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // SGR colour to PC colour number
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b') {
      EXPECT_EQ(bytes[i + 1], '[');
      // Runs to the first letter, which ends the sequence. For ESC[1;36m the parameters are 1;36
      // and the final byte is m.
      std::size_t end = i + 2;
      while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
      const std::string params = bytes.substr(i + 2, end - i - 2);
      // If the output breaks off after the bracket, end equals bytes.size() and this reads the
      // null character, which the last branch below reports as an unknown sequence.
      const char final_byte = bytes[end];
      i = end;
      if (final_byte == 'J' && params == "2") {
        screens.emplace_back(24, std::vector<Cell>(80));
      } else if (final_byte == 'H' && params.empty()) {
        row = column = 0;
      } else if (final_byte == 'm') {
        std::size_t from = 0;
        while (from <= params.size()) {
          // Without a further semicolon find gives npos, which min turns into the end of the
          // string; from then becomes one more than the size and the loop stops.
          const std::size_t to = std::min(params.find(';', from), params.size());
          const int p = std::stoi(params.substr(from, to - from));
          // Bits 0 to 2 of the attribute are the text colour, bit 3 is bright, bits 4 to 6 the
          // background and bit 7 blinking. Each mask clears just the field being set: 0xF8 drops
          // the text colour, 0x8F the background. Bold before or after a colour therefore gives
          // the same result.
          if (p == 0)
            attribute = 7;
          else if (p == 1)
            attribute |= 0x08;
          else if (p == 5)
            attribute |= 0x80;
          else if (p >= 30 && p <= 37)
            attribute = (attribute & 0xF8) | colour_of[p - 30];
          else if (p >= 40 && p <= 47)
            attribute = (attribute & 0x8F) | static_cast<std::uint8_t>(colour_of[p - 40] << 4);
          else
            ADD_FAILURE() << "SGR " << p;
          from = to + 1;
        }
      } else {
        ADD_FAILURE() << "sequence ESC[" << params << final_byte;
      }
      continue;
    }
    EXPECT_FALSE(screens.empty()) << "text before the first clear";
    if (screens.empty()) continue;
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      EXPECT_LT(row, 24) << "the page scrolls";
    } else {
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "control byte in the text";
      EXPECT_LT(column, 80) << "line too long";
      // Checked again, because a failed EXPECT goes on and the write would fall outside the
      // vectors.
      if (row < 24 && column < 80) screens.back()[row][column] = Cell{c, attribute};
      ++column;
    }
  }
  return screens;
}

std::string row_text(const Screen& screen, int row) {
  std::string text;
  for (const Cell& cell : screen[static_cast<std::size_t>(row)]) text += cell.ch;
  return text;
}

// Columns as the results screen counts them, from 1.
std::string columns(const std::string& line, int from, int to) {
  // Both ends count: 35 to 39 becomes substr(34, 5). A line shorter than from gives an empty
  // string, as substr throws when its start lies beyond the end.
  return line.size() < static_cast<std::size_t>(from) ? std::string()
                                                      : line.substr(from - 1, to - from + 1);
}

LiveQuestions live(std::vector<QuestionRecord> records, int first_number = 0) {
  LiveQuestions questions;
  for (QuestionRecord& record : records) {
    LiveQuestion& entry = questions.entries[static_cast<std::size_t>(questions.count)];
    entry.number = first_number + questions.count++;
    entry.record = record;
  }
  return questions;
}

// Seven, two and one of ten votes give 70, 20 and 10 percent and bars of 21, 6 and 3 cells. The
// third answer is longer than the 30 columns of the table, and the umlauts are stored as single
// bytes of code page 437.
QuestionRecord colours_question() {
  QuestionRecord record =
      make_question(CP437("Welche Farbe hat der Himmel über Köln?").view(),
                    {"Blau", "Grau", "Ein sehr langer Antworttext mit 35 Zeichen"});
  record.votes = {7, 2, 1};
  record.total_votes = 10;
  return record;
}

TEST(BulletinAnsi, TheTableHasTheResultsScreensColumnsColoursAndBars) {
  std::string out;
  render_bulletin(BulletinFormat::ansi, live({colours_question()}), out);
  const std::vector<Screen> screens = play_ansi(out);
  ASSERT_EQ(screens.size(), 1u);
  const Screen& s = screens[0];

  EXPECT_EQ(columns(row_text(s, 0), 70, 80), "Seite 1/1  ");
  // Nine characters before the question, 38 in it and one blank make 48, which fits only when an
  // umlaut takes one byte.
  EXPECT_EQ(
      row_text(s, 2).substr(0, 48),
      std::string("  Frage: ") + CP437("Welche Farbe hat der Himmel über Köln?").c_str() + " ");
  EXPECT_EQ(s[2][2].attribute, 11);
  const std::string header = row_text(s, 3);
  EXPECT_EQ(columns(header, 3, 9), "Antwort");
  EXPECT_EQ(columns(header, 35, 39), "Votes");
  EXPECT_EQ(columns(header, 42, 44), "PCT");
  EXPECT_EQ(columns(header, 48, 53), "Grafik");
  EXPECT_EQ(s[3][2].attribute, 11);
  for (int row : {4, 8}) {
    EXPECT_EQ(columns(row_text(s, row), 3, 78), std::string(76, rule_char)) << row;
    EXPECT_EQ(s[static_cast<std::size_t>(row)][40].attribute, 1) << row;
  }

  struct Row {
    const char* answer;
    const char* votes;
    const char* percent;
    int bar;
  };
  const Row rows[] = {{"Blau", "    7", " 70%", 21},
                      {"Grau", "    2", " 20%", 6},
                      {"Ein sehr langer Antworttext mit", "    1", " 10%", 3}};
  for (int i = 0; i < 3; ++i) {
    const std::string line = row_text(s, 5 + i);
    const auto& cells = s[static_cast<std::size_t>(5 + i)];
    std::string answer = rows[i].answer;
    answer.resize(30, ' ');  // cut or padded to 30
    EXPECT_EQ(columns(line, 3, 32), answer);
    EXPECT_EQ(columns(line, 35, 39), rows[i].votes);
    EXPECT_EQ(columns(line, 42, 45), rows[i].percent);
    EXPECT_EQ(columns(line, 48, 47 + rows[i].bar),
              std::string(static_cast<std::size_t>(rows[i].bar), bar_char));
    // Index 47 + bar is the column right after the bar: 21 cells fill columns 48 to 68, and index
    // 68 is column 69.
    EXPECT_EQ(line[static_cast<std::size_t>(47 + rows[i].bar)], ' ') << "bar too long";
    EXPECT_EQ(cells[2].attribute, 3);
    EXPECT_EQ(cells[38].attribute, 3);
    EXPECT_EQ(cells[47].attribute, 15);
  }
  const std::string total = row_text(s, 9);
  EXPECT_EQ(columns(total, 21, 39), "Gesamt Votes:    10");
  EXPECT_EQ(s[9][20].attribute, 11);
  EXPECT_EQ(row_text(s, 10).substr(0, 40), "  Frage wurde von Erika Muster gestellt!");
  EXPECT_EQ(s[10][5].attribute, 2);
  EXPECT_EQ(out.substr(out.size() - 4), "\x1b[0m") << "the file leaves the terminal grey";
}

TEST(BulletinAnsi, PagesFillAScreenAndNeverSplitAQuestion) {
  // Tables of 16, 7, 9, 16, 8, 8 and 11 rows; 21 rows below the page heading.
  const int answer_counts[] = {10, 1, 3, 10, 2, 2, 5};
  std::vector<QuestionRecord> records;
  for (int q = 0; q < 7; ++q) {
    QuestionRecord record = make_question("Q" + std::to_string(q), {});
    record.answer_count = static_cast<std::int16_t>(answer_counts[q]);
    for (int a = 0; a < answer_counts[q]; ++a)
      set_text(record.answers[static_cast<std::size_t>(a)], "A" + std::to_string(a));
    record.votes[0] = 1;
    record.total_votes = 1;
    records.push_back(record);
  }
  std::string out;
  render_bulletin(BulletinFormat::ansi, live(records), out);

  std::size_t clears = 0, line_ends = 0;
  for (std::size_t at = out.find("\x1b[2J"); at != std::string::npos;
       at = out.find("\x1b[2J", at + 1))
    ++clears;
  for (std::size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 1))
    ++line_ends;
  const std::vector<Screen> screens = play_ansi(out);
  ASSERT_EQ(screens.size(), clears);
  EXPECT_EQ(line_ends, clears * bulletin_page_rows) << "every page is 23 lines and the prompt row";

  // A table has six rows besides its answers. Q0 takes 16 of the 21, which leaves too few for the
  // 7 of Q1; Q1 and Q2 make 7 + 9 = 16, and Q3 with 16 starts anew; Q4 and Q5 make 16, and the 11
  // of Q6 no longer fit.
  const std::vector<std::vector<std::string>> expected_pages = {
      {"Q0"}, {"Q1", "Q2"}, {"Q3"}, {"Q4", "Q5"}, {"Q6"}};
  ASSERT_EQ(screens.size(), expected_pages.size());
  for (std::size_t p = 0; p < screens.size(); ++p) {
    const Screen& s = screens[p];
    EXPECT_NE(row_text(s, 0).find("Seite " + std::to_string(p + 1) + "/5"), std::string::npos);
    std::vector<std::string> on_page;
    int open_tables = 0;
    for (int row = 0; row < 24; ++row) {
      const std::string line = row_text(s, row);
      if (line.compare(0, 9, "  Frage: ") == 0) {
        on_page.push_back(line.substr(9, line.find(' ', 9) - 9));
        // Up at the question line, down at the line with the author. A table cut in two would
        // leave 1 on one page and -1 on the next.
        ++open_tables;
      }
      if (line.find("gestellt!") != std::string::npos) --open_tables;
    }
    EXPECT_EQ(on_page, expected_pages[p]) << "page " << p + 1;
    EXPECT_EQ(open_tables, 0) << "a table runs over page " << p + 1;
    EXPECT_EQ(row_text(s, 23), std::string(80, ' ')) << "the last row is the BBS's";
  }
}

TEST(BulletinAnsi, NoQuestionsGiveOnePageThatSaysSo) {
  std::string out;
  render_bulletin(BulletinFormat::ansi, LiveQuestions{}, out);
  const std::vector<Screen> screens = play_ansi(out);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_NE(row_text(screens[0], 2).find("keine Fragen"), std::string::npos);
}

TEST(BulletinText, PlainCodePage437LinesWithEqualsBars) {
  QuestionRecord record = colours_question();
  // A third each: 33 percent and ten cells in all three rows, adding up to 99 percent.
  record.votes = {1, 1, 1};
  record.total_votes = 3;
  std::string out;
  render_bulletin(BulletinFormat::text, live({record}), out);

  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < out.size();) {
    const std::size_t end = out.find("\r\n", from);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    lines.push_back(out.substr(from, end - from));
    from = end + 2;
  }
  const std::string umlaut_text = CP437("  Frage: Welche Farbe hat der Himmel über Köln?").c_str();
  const std::vector<std::string> expected = {
      "  Plebisco: Ergebnisse der Umfragen",
      "",
      umlaut_text,
      "  Antwort                         Votes  PCT   Grafik",
      "  " + std::string(76, rule_char),
      "  Blau                                1   33%  ==========",
      "  Grau                                1   33%  ==========",
      "  Ein sehr langer Antworttext mi      1   33%  ==========",
      "  " + std::string(76, rule_char),
      "                    Gesamt Votes:     3",
      "  Frage wurde von Erika Muster gestellt!",
  };
  EXPECT_EQ(lines, expected);
}

TEST(BulletinText, ControlBytesOfStoredTextsNeverReachTheTerminal) {
  // A control byte becomes a question mark and the rest of the sequence stays as plain text, so a
  // stored ESC[2J is shown as ?[2J and clears nothing. The ANSI output does contain ESC from the
  // renderer, so there play_ansi has to find stray ones; in the text form none may occur.
  QuestionRecord record = make_question("Wer\x1b[2J?", {"A\x1b[5m", "B\x07"});
  set_text(record.author, "Evil\x1b]0;x\x07");
  record.votes = {1, 0};
  record.total_votes = 1;
  for (BulletinFormat format : {BulletinFormat::ansi, BulletinFormat::text}) {
    std::string out;
    render_bulletin(format, live({record}), out);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_NE(out.find("Wer?[2J?"), std::string::npos);
    EXPECT_NE(out.find("Evil?]0;x?"), std::string::npos);
    if (format == BulletinFormat::ansi)
      play_ansi(out);  // fails on any stray sequence
    else
      EXPECT_EQ(out.find('\x1b'), std::string::npos);
  }
}

TEST(BulletinJson, Utf8TextsEscapedWithTheRecordNumberAsId) {
  QuestionRecord first =
      make_question(CP437("Größe \"XL\" oder \\?").view(), {"Ja", CP437("Nö").view()});
  first.votes = {2, 1};
  first.total_votes = 3;
  first.own_answers = 1;
  first.created = 1767225600;
  QuestionRecord second = make_question("Tab\there", {"x"});
  set_text(second.author, "Bob\x1b");
  LiveQuestions questions = live({first, second});
  // Set apart from the positions 0 and 1, so an id taken from the position in the list would show.
  questions.entries[0].number = 2;  // record numbers with deleted ones between them
  questions.entries[1].number = 5;
  std::string out;
  render_bulletin(BulletinFormat::json, questions, out);

  // The stored bytes are code page 437, the expected ones UTF-8. Quotes and backslashes get a
  // backslash, control bytes a four-digit escape (a tab is 0009), and 2 of 3 votes are 66 percent
  // as in the other formats.
  const std::string expected =
      "{\n"
      "  \"questions\": [\n"
      "    {\n"
      "      \"id\": 2,\n"
      "      \"text\": \"Größe \\\"XL\\\" oder \\\\?\",\n"
      "      \"author\": \"Erika Muster\",\n"
      "      \"own_answers\": true,\n"
      "      \"created\": 1767225600,\n"
      "      \"total_votes\": 3,\n"
      "      \"answers\": [\n"
      "        {\"text\": \"Ja\", \"votes\": 2, \"percent\": 66},\n"
      "        {\"text\": \"Nö\", \"votes\": 1, \"percent\": 33}\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"id\": 5,\n"
      "      \"text\": \"Tab\\u0009here\",\n"
      "      \"author\": \"Bob\\u001b\",\n"
      "      \"own_answers\": false,\n"
      "      \"created\": 0,\n"
      "      \"total_votes\": 0,\n"
      "      \"answers\": [\n"
      "        {\"text\": \"x\", \"votes\": 0, \"percent\": 0}\n"
      "      ]\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(out, expected);

  // The string still holds the previous document, so this also shows that rendering replaces it
  // and does not append to it.
  render_bulletin(BulletinFormat::json, LiveQuestions{}, out);
  EXPECT_EQ(out, "{\n  \"questions\": []\n}\n");
}

class BulletinFiles : public DoorFixture {};

TEST_F(BulletinFiles, ReadsTheLiveQuestionsWithTheirRecordNumbers) {
  // Five more than the 200 that are read. Of those, 0, 2 and 3 are deleted, which leaves 197;
  // entry 1 is record 4, and entry 196 is record 196 + 3 = 199.
  std::vector<QuestionRecord> records = numbered_questions(205);  // a file from elsewhere
  for (int q : {0, 2, 3}) records[static_cast<std::size_t>(q)].deleted = 1;
  write_questions(records, "torn");
  LiveQuestions questions;
  ToolReason reason{};
  ASSERT_EQ(read_live_questions(questions, reason), 1) << reason.data();
  ASSERT_EQ(questions.count, 197);  // 200 records read, three deleted
  EXPECT_EQ(questions.entries[0].number, 1);
  EXPECT_EQ(questions.entries[1].number, 4);
  EXPECT_EQ(text_of(questions.entries[1].record.text), "Frage-R4");
  EXPECT_EQ(questions.entries[196].number, 199);
}

TEST_F(BulletinFiles, AMissingQuestionFileHoldsNoQuestions) {
  LiveQuestions questions;
  // A count left from an earlier use must be reset even when there is no file.
  questions.count = 3;
  ToolReason reason{};
  EXPECT_EQ(read_live_questions(questions, reason), 1);
  EXPECT_EQ(questions.count, 0);
}

TEST_F(BulletinFiles, AFileHeldByANodeIsWaitedForThenReported) {
  write_questions(numbered_questions(2));
  platform::FileError error = platform::FileError::none;
  platform::SharedFile node =
      platform::open_shared_file(question_file_name, platform::SharedMode::read_write, error);
  ASSERT_TRUE(node);
  LiveQuestions questions;
  ToolReason reason{};
  EXPECT_EQ(read_live_questions(questions, reason), 0);  // after the retries, on the virtual clock
  EXPECT_EQ(std::string(reason.data()), "cannot open PLEBISCO.QST: access denied");
  node.close();
  EXPECT_EQ(read_live_questions(questions, reason), 1);
  EXPECT_EQ(questions.count, 2);
}

// Every name in the current directory, sorted.
std::string listing() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  // Directory entries come in no fixed order, and the comparison needs one. Each name is followed
  // by a blank, the last one too.
  std::sort(names.begin(), names.end());
  std::string all;
  for (const auto& name : names) all += name + " ";
  return all;
}

TEST_F(BulletinFiles, OutputReplacesTheFileWholeAndLeavesNothingBehindOnFailure) {
  ToolReason reason{};
  write_file("BULLETIN.ANS", "old bulletin, longer than the new one");
  // An uncommon mode, readable for others but not for the group, which a newly created file would
  // hardly have by chance.
  ASSERT_EQ(::chmod("BULLETIN.ANS", 0604), 0);
  write_file("BULLETIN.ANS.tmp", "a file of that name is no concern of the writer");
  ASSERT_EQ(write_tool_output("BULLETIN.ANS", "new", reason), 1) << reason.data();
  EXPECT_EQ(read_file("BULLETIN.ANS"), "new");
  struct stat info {};
  ASSERT_EQ(::stat("BULLETIN.ANS", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);  // the sysop's choice of who may read it stays
  EXPECT_EQ(read_file("BULLETIN.ANS.tmp"), "a file of that name is no concern of the writer");
  EXPECT_EQ(listing(), "BULLETIN.ANS BULLETIN.ANS.tmp ");

  EXPECT_EQ(write_tool_output("missing/BULLETIN.ANS", "x", reason), 0);
  EXPECT_STREQ(reason.data(), "cannot write missing/BULLETIN.ANS: not found");

  std::filesystem::create_directory("web");
  write_file("web/inside", "kept");
  EXPECT_EQ(write_tool_output("web", "x", reason), 0);  // a directory is never replaced
  EXPECT_STREQ(reason.data(), "cannot write web: is not a regular file");
  EXPECT_EQ(read_file("web/inside"), "kept");

  // Links at the output's name, dangling or not, are refused and never followed.
  std::filesystem::create_symlink(dir() + "/elsewhere", "dangling.ans");
  EXPECT_EQ(write_tool_output("dangling.ans", "x", reason), 0);
  EXPECT_STREQ(reason.data(), "cannot write dangling.ans: is a symbolic link");
  // The link points to this name in the current directory; had the writer followed it, the file
  // would now exist.
  EXPECT_FALSE(std::filesystem::exists("elsewhere"));
  EXPECT_EQ(listing(), "BULLETIN.ANS BULLETIN.ANS.tmp dangling.ans web ");
}

struct CommandCase {
  std::vector<const char*> args;
  // The status is 0 for help, 2 for arguments that cannot be used, and 1 when the output cannot be
  // written.
  int status;
  const char* message;  // part of what is printed
};

TEST_F(BulletinFiles, CommandLine) {
  QuestionRecord record = colours_question();
  write_questions({record});
  const CommandCase cases[] = {
      {{"--help"}, 0, "usage: plebisco bulletin [--format ansi|text|json] [--output FILE]"},
      {{"--format", "xml"}, 2, "--format takes ansi, text or json"},
      {{"--format"}, 2, "--format takes ansi, text or json"},
      {{"--output"}, 2, "--output takes a file name"},
      {{"--output="}, 2, "--output takes a file name"},
      {{"--formats=json"}, 2, "unknown argument '--formats=json'"},
      {{"extra"}, 2, "unknown argument 'extra'"},
      {{"--output", "no/such/dir/B.JSN"}, 1, "plebisco bulletin: cannot write no/such/dir/B.JSN: not found"},
  };
  for (const CommandCase& c : cases) {
    // The first element stands for the command's name, as in main, so the arguments start at index
    // 1. The casts are needed because run_bulletin takes char pointers that are not const.
    std::vector<char*> argv{const_cast<char*>("bulletin")};
    for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_bulletin(static_cast<int>(argv.size()), argv.data());
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.args[0];
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << "one line: " << printed;
  }

  char* to_file[] = {const_cast<char*>("bulletin"), const_cast<char*>("--format=json"),
                     const_cast<char*>("--output=B.JSN")};
  ASSERT_EQ(run_bulletin(3, to_file), 0);
  // Rendered from the same record with number 0, the number it has as the first in the file, so
  // the tool's output can be compared whole.
  std::string expected;
  render_bulletin(BulletinFormat::json, live({record}), expected);
  EXPECT_EQ(read_file("B.JSN"), expected);

  // Name and value come as two arguments here and joined by an equals sign above, so both forms
  // are covered; without --output the bulletin goes to standard output.
  char* to_stdout[] = {const_cast<char*>("bulletin"), const_cast<char*>("--format"),
                       const_cast<char*>("text")};
  testing::internal::CaptureStdout();
  ASSERT_EQ(run_bulletin(3, to_stdout), 0);
  render_bulletin(BulletinFormat::text, live({record}), expected);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

}  // namespace
