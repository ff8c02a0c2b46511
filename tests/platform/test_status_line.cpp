// The standard status line: both rows of the normal and the help view as cells, texts cut to
// their room, the indicators, and drawing onto rows 24 and 25 only.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/status_line.h"

namespace {

using platform::StatusLineValues;
using platform::StatusLineView;
using platform::StatusRow;

// Drops the attributes and keeps the characters, so a colour error never shows in a text
// comparison; the tests check attributes cell by cell.
std::string text_of_row(const StatusRow& row) {
  std::string out;
  for (const platform::Cell& cell : row) out.push_back(static_cast<char>(cell.character));
  return out;
}

// Brings the text to exactly 80 columns. Longer text would be cut without notice, so an expected
// row must fit before it is passed in.
std::string padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

// Console rows and columns count from 1, while the composed rows are indexed from 0: column 55
// here is index 54 there.
std::string console_row(int row) {
  std::string out;
  for (int column = 1; column <= 80; ++column)
    out.push_back(static_cast<char>(platform::console_cell(row, column).character));
  return out;
}

// Common starting point; tests copy it and change the fields they are about. The single-digit hour
// 9 and minute 5 must come out with leading zeros, as 09:05.
StatusLineValues sample() {
  StatusLineValues v;
  v.caller_name = "Test Caller";
  v.caller_location = "Bern";
  v.program_name = "Plebisco 1.21";
  v.node = 1;
  v.security = 100;
  v.time_left = 60;
  v.hour = 9;
  v.minute = 5;
  return v;
}

struct RowCase {
  const char* what;
  StatusLineValues values;
  std::string top;
  std::string bottom;
};

// The program name ends in column 79 and column 80 stays blank. "Plebisco 1.21" has 13 characters,
// so replacing 13 blanks at index 66 fills indexes 66 to 78 and keeps the row 80 long.
TEST(StatusLine, NormalViewRows) {
  StatusLineValues plain = sample();
  StatusLineValues no_location = sample();
  no_location.caller_location = "";
  StatusLineValues extremes = sample();
  extremes.node = 65535;
  extremes.security = 65535;
  // Negative time is shown with its sign, as "-5 min", and not raised to zero.
  extremes.time_left = -5;
  extremes.hour = 23;
  extremes.minute = 59;
  StatusLineValues longest = sample();
  const std::string name(35, 'N');
  const std::string location(25, 'L');
  const std::string program(39, 'P');
  // With the longest texts the top row is 1 + 35 + 4 + 25 + 1 = 66 columns before the program
  // name. That leaves 13 of its 39 characters and the blank last column.
  longest.caller_name = name;
  longest.caller_location = location;
  longest.program_name = program;

  const RowCase cases[] = {
      {"plain", plain, padded(" Test Caller of Bern") .replace(66, 13, "Plebisco 1.21"),
       padded(" Node 1  Security 100  Time left 60 min  09:05")},
      {"no location", no_location, padded(" Test Caller").replace(66, 13, "Plebisco 1.21"),
       padded(" Node 1  Security 100  Time left 60 min  09:05")},
      {"extremes", extremes, padded(" Test Caller of Bern").replace(66, 13, "Plebisco 1.21"),
       padded(" Node 65535  Security 65535  Time left -5 min  23:59")},
      // The caller's name and location keep their room; the program name is cut.
      {"longest", longest,
       padded(" " + name + " of " + location + " " + std::string(13, 'P')),
       padded(" Node 1  Security 100  Time left 60 min  09:05")},
  };
  for (const RowCase& c : cases) {
    const auto rows = platform::status_line_compose(c.values, StatusLineView::normal);
    EXPECT_EQ(text_of_row(rows.top), c.top) << c.what;
    EXPECT_EQ(text_of_row(rows.bottom), c.bottom) << c.what;
    EXPECT_EQ(rows.top[0].attribute, platform::status_line_attribute);
    EXPECT_EQ(rows.bottom[79].attribute, platform::status_line_attribute);
  }
}

struct IndicatorCase {
  bool keyboard_off, sysop_next;
  // Exactly 26 characters: " KEYBOARD OFF " takes 14 and " SYSOP NEXT " takes 12. A single
  // indicator moves to the right end instead of keeping a fixed place.
  std::string tail;  // columns 55 to 80
};

TEST(StatusLine, IndicatorsStandOutAtTheRightEnd) {
  const IndicatorCase cases[] = {
      {false, false, std::string(26, ' ')},
      {true, false, "             KEYBOARD OFF "},
      {false, true, "               SYSOP NEXT "},
      {true, true, " KEYBOARD OFF  SYSOP NEXT "},
  };
  for (const IndicatorCase& c : cases) {
    StatusLineValues v = sample();
    v.keyboard_off = c.keyboard_off;
    v.sysop_next = c.sysop_next;
    const auto rows = platform::status_line_compose(v, StatusLineView::normal);
    const std::string bottom = text_of_row(rows.bottom);
    EXPECT_EQ(bottom.substr(54), c.tail) << c.keyboard_off << c.sysop_next;
    // Lit: the indicator words and the blank inside "KEYBOARD OFF".
    for (std::size_t i = 54; i < 80; ++i) {
      // A blank is lit when both neighbours are non-blank, which also covers the one inside "SYSOP
      // NEXT". With both indicators on, indexes 67 and 68 lie between them; each has a blank
      // neighbour, so both keep the normal attribute.
      const bool lit =
          bottom[i] != ' ' || (i + 1 < 80 && bottom[i - 1] != ' ' && bottom[i + 1] != ' ');
      EXPECT_EQ(rows.bottom[i].attribute, lit ? platform::status_indicator_attribute
                                              : platform::status_line_attribute)
          << i;
    }
  }
}

TEST(StatusLine, HelpViewListsTheOperatorsKeys) {
  const auto rows = platform::status_line_compose(sample(), StatusLineView::help);
  EXPECT_EQ(text_of_row(rows.top),
            padded(" Alt+H Hang up  Alt+L Lock out  Alt+D Back to BBS  Alt+J Shell  Alt+C Chat"));
  EXPECT_EQ(text_of_row(rows.bottom),
            padded(" Alt+K Keyboard  Alt+N Sysop next  \x18\x19 Minute  F1 Status  F9 Help  "
                   "F10 None"));
}

TEST(StatusLine, DrawingTouchesOnlyTheLastTwoRows) {
  // The console is shared by the whole process, so it is reset before the rows are compared.
  platform::console_reset();
  platform::console_write("window text");
  const std::string row1 = console_row(1);
  platform::status_line_draw(sample(), StatusLineView::normal, true);
  EXPECT_EQ(console_row(1), row1);
  // Row 23 borders the status line and would show a draw that starts one row too high.
  EXPECT_EQ(console_row(23), std::string(80, ' '));
  EXPECT_EQ(console_row(24).substr(0, 20), " Test Caller of Bern");
  EXPECT_EQ(platform::console_cell(25, 1).attribute, platform::status_line_attribute);

  // Nothing changed: a partial draw leaves the console as it is.
  const std::uint64_t generation = platform::console().generation;
  // The generation was read after the full draw, so an equal value here means that this call
  // changed nothing.
  platform::status_line_draw(sample(), StatusLineView::normal, false);
  EXPECT_EQ(platform::console().generation, generation);

  // One field changed: the partial draw updates it.
  StatusLineValues later = sample();
  later.time_left = 59;
  platform::status_line_draw(later, StatusLineView::normal, false);
  EXPECT_NE(console_row(25).find("Time left 59 min"), std::string::npos);

  platform::status_line_remove();
  EXPECT_EQ(console_row(24), std::string(80, ' '));
  EXPECT_EQ(console_row(25), std::string(80, ' '));
  // Removal also puts back attribute 0x07; blanks alone would leave the status colour on the
  // screen.
  EXPECT_EQ(platform::console_cell(24, 1).attribute, 0x07);
  EXPECT_EQ(console_row(1), row1);
}

}  // namespace
