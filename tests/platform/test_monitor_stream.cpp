// The monitor stream: every change of the screen arrives whole at the mirror, at about one
// byte per changed cell; the parser takes a message split anywhere and stops at a broken one.
#include "platform/monitor_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::ConsoleState;
using platform::MonitorMessage;
using platform::MonitorParser;
using platform::MonitorParserState;

// Rows and columns count from 1, the array from 0. With 80 columns, row 3, column 10 is cell 2 *
// 80 + 9 = 169, and row 25, column 80 is the last, 1999.
platform::Cell& cell(ConsoleState& s, int row, int column) {
  return s.cells[static_cast<std::size_t>((row - 1) * platform::screen_columns + column - 1)];
}

// A screen with something in every row: text, colours, the glyphs below 32 and above 127.
ConsoleState busy_screen() {
  ConsoleState s;
  for (int row = 1; row <= platform::screen_rows; ++row)
    for (int column = 1; column <= platform::screen_columns; ++column) {
      // Neighbours in a row differ by 3 modulo 256, so no two adjacent glyphs are alike and a
      // shifted cell shows up in the comparison.
      cell(s, row, column).character = static_cast<std::uint8_t>((row * 7 + column * 3) % 256);
      // column / 9 runs from 0 to 8, which gives nine colours in a row. From row 16 on the sum
      // passes 255 and the cast wraps it: row 25 starts at 400 - 256 = 144.
      cell(s, row, column).attribute = static_cast<std::uint8_t>(column / 9 + row * 16);
    }
  s.row = 12;
  s.column = 40;
  return s;
}

// The mirror after the encoded change: `start` with the messages applied. F must end it.
ConsoleState mirrored(const ConsoleState& start, const std::string& bytes, int* frames = nullptr) {
  // Works on a copy, so a test can still compare against the screen it started from.
  ConsoleState mirror = start;
  platform::MonitorScreenWriter writer(mirror);
  MonitorParser parser;
  int seen = 0;
  EXPECT_TRUE(parser.feed(bytes, [&](const MonitorMessage& m) {
    if (!writer.apply(m) && m.type == platform::monitor_message::frame) ++seen;
  }));
  // Back at the type state means that the bytes ended exactly between two messages, with none left
  // half read.
  EXPECT_EQ(parser.state(), MonitorParserState::type);
  if (frames) *frames = seen;
  return mirror;
}

// ASSERT_EQ leaves at the first differing cell, so a shifted screen gives one failure and not up
// to 2000.
void expect_same(const ConsoleState& a, const ConsoleState& b) {
  for (std::size_t i = 0; i < a.cells.size(); ++i)
    ASSERT_EQ(a.cells[i], b.cells[i]) << "cell " << i;
  EXPECT_EQ(a.row, b.row);
  EXPECT_EQ(a.column, b.column);
  EXPECT_EQ(a.cursor_visible, b.cursor_visible);
}

struct ChangeCase {
  const char* name;
  std::function<void(ConsoleState&)> change;
  // Doubles as the lower bound on the bytes, since a changed cell costs at least one.
  std::size_t changed_cells;
  std::size_t most_bytes;  // what the change may cost on the stream
};

TEST(MonitorStream, EveryChangeReachesTheMirrorAtAboutAByteACell) {
  const std::vector<ChangeCase> cases = {
      {"one glyph", [](ConsoleState& s) { cell(s, 5, 5).character = 'x'; }, 1, 9},
      {"one colour", [](ConsoleState& s) { cell(s, 25, 80).attribute = 0x4F; }, 1, 9},
      {"a row in one colour",
       [](ConsoleState& s) {
         // The whole row takes one colour, so beyond its 80 glyphs just 8 bytes are allowed for
         // position, colour, cursor and frame mark together.
         for (int c = 1; c <= 80; ++c) cell(s, 24, c) = {'-', 0x70};
       },
       80, 80 + 8},
      {"two words with a short gap",  // re-sent rather than a new run
       [](ConsoleState& s) {
         // Columns 15 to 17 stay as they were, in colour 0x31 from busy_screen(). Sending them
         // again makes 13 glyphs, and the bound of 30 leaves room for the colour changes around
         // them.
         for (int c = 10; c <= 14; ++c) cell(s, 3, c) = {'a', 0x07};
         for (int c = 18; c <= 22; ++c) cell(s, 3, c) = {'b', 0x07};
       },
       10, 30},
      {"the cursor alone", [](ConsoleState& s) { s.row = 1; s.column = 80; }, 0, 5},
      {"the cursor hidden", [](ConsoleState& s) { s.cursor_visible = false; }, 0, 5},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConsoleState before = busy_screen();
    ConsoleState after = before;
    c.change(after);
    std::string bytes;
    platform::monitor_encode_frame(&before, after, bytes);
    EXPECT_LE(bytes.size(), c.most_bytes);
    EXPECT_GE(bytes.size(), c.changed_cells);
    int frames = 0;
    expect_same(mirrored(before, bytes, &frames), after);
    // However many runs a change needs, it must close with a single frame mark, since a watcher
    // counts those as complete screens.
    EXPECT_EQ(frames, 1);
  }
}

TEST(MonitorStream, NothingChangedSendsNothing) {
  const ConsoleState s = busy_screen();
  std::string bytes;
  // Not even a frame mark may be sent, so an idle screen costs the connection nothing.
  platform::monitor_encode_frame(&s, s, bytes);
  EXPECT_TRUE(bytes.empty());
}

TEST(MonitorStream, WholeScreenDrawsABlankMirror) {
  const ConsoleState after = busy_screen();
  std::string bytes;
  // A null previous screen asks for everything, as for a monitor that has just connected and has
  // nothing to compare with.
  platform::monitor_encode_frame(nullptr, after, bytes);
  expect_same(mirrored(ConsoleState{}, bytes), after);
  // Every cell once, the colour changes and a run per row, nothing more.
  EXPECT_LT(bytes.size(), 2000u * 2);
}

TEST(MonitorStream, MessagesSplitAnywhereAreTakenWhole) {
  const ConsoleState before = busy_screen();
  ConsoleState after = before;
  // Every third column changes, 27 cells in all, with gaps of two between them.
  for (int c = 1; c <= 80; c += 3) cell(after, 7, c) = {'#', 0x1E};
  after.row = 7;
  std::string bytes;
  platform::monitor_encode_frame(&before, after, bytes);
  platform::monitor_encode_text(platform::monitor_message::notice, "Hinweis", bytes);
  // The low byte of this code is zero, so the parser has to go by the length of the message and
  // can't stop at a zero byte. The encoders append, which puts frame, notice and key one after
  // another in the same string.
  platform::monitor_encode_key(0x2E00, bytes);

  ConsoleState mirror = before;
  platform::MonitorScreenWriter writer(mirror);
  MonitorParser parser;
  std::string notice;
  std::uint16_t key = 0;
  // Feeding single bytes splits every message at each possible place. The parser must hold the
  // unfinished part and report it once it is complete.
  for (const char byte : bytes)
    ASSERT_TRUE(parser.feed(std::string_view(&byte, 1), [&](const MonitorMessage& m) {
      if (writer.apply(m)) return;
      if (m.type == platform::monitor_message::notice) notice.assign(m.text);
      // The high byte comes first: 0x2E << 8 | 0x00 gives 0x2E00 again.
      if (m.type == platform::monitor_message::key)
        key = static_cast<std::uint16_t>(m.arguments[0] << 8 | m.arguments[1]);
    }));
  expect_same(mirror, after);
  EXPECT_EQ(notice, "Hinweis");
  EXPECT_EQ(key, 0x2E00);
}

TEST(MonitorStream, TextsAreCutTo255BytesAndMayBeEmpty) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{255}, std::size_t{600}}) {
    std::string bytes;
    platform::monitor_encode_text(platform::monitor_message::info, std::string(length, 'i'), bytes);
    MonitorParser parser;
    // A value no text can have: if the callback didn't run, 9999 would remain. This matters for
    // the empty text, where a start of 0 would pass unnoticed.
    std::size_t got = 9999;
    ASSERT_TRUE(parser.feed(bytes, [&](const MonitorMessage& m) { got = m.text.size(); }));
    EXPECT_EQ(got, std::min<std::size_t>(length, 255));
  }
}

TEST(MonitorStream, ABrokenStreamIsRefusedFromThereOn) {
  struct BrokenCase {
    const char* name;
    std::string bytes;
  };
  // Row 26 and column 81 lie one beyond the 25 by 80 screen. The row 0 case gives its length, 3,
  // because a plain literal would end at its zero byte and leave an unfinished message, which is
  // not a broken one.
  const std::vector<BrokenCase> cases = {
      {"unknown type", "Z"},
      {"row 0", std::string("P\x00\x01", 3)},
      {"row 26", "P\x1a\x01"},
      {"column 81", "P\x01\x51"},
      {"cursor shown as 2", "C\x01\x01\x02"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorParser parser;
    int messages = 0;
    EXPECT_FALSE(parser.feed(c.bytes, [&](const MonitorMessage&) { ++messages; }));
    EXPECT_EQ(parser.state(), MonitorParserState::broken);
    // "F" is a valid message by itself, so its refusal shows that the parser does not recover
    // after an error.
    EXPECT_FALSE(parser.feed("F", [&](const MonitorMessage&) { ++messages; }));
    EXPECT_EQ(messages, 0);
  }
}

}  // namespace
