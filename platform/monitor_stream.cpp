// The monitor stream: the screen's changes encoded as runs of glyphs, the parser's state
// machine, and the mirror that applies the runs to a console model.
#include "platform/monitor_stream.h"

#include <algorithm>

namespace platform {

namespace {

// Unchanged cells re-sent inside a run instead of starting a new one (P and G cost five bytes).
constexpr int resend_gap = 5;
constexpr std::size_t longest_text = 255;

// Rows and columns are 1-based: row 1, column 1 is index 0, and row 2, column 1 is index
// screen_columns. Nothing is range-checked here, so callers must stay on the screen.
const Cell& cell_at(const ConsoleState& state, int row, int column) {
  return state.cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
}

// A null `before` makes every cell count as changed, which is how a first frame comes to hold the
// whole screen.
bool changed(const ConsoleState* before, const ConsoleState& after, int row, int column) {
  return !before || cell_at(*before, row, column) != cell_at(after, row, column);
}

void push_byte(std::string& out, int value) { out += static_cast<char>(value & 0xFF); }

// Cells first..last of one row: P, then A where the attribute changes and G per stretch.
void encode_run(const ConsoleState& after, int row, int first, int last, int& attribute,
                std::string& out) {
  // One P serves the whole run, because the receiver's column moves on with each glyph. Columns 3
  // to 6 with attributes 7, 7, 4, 4 become P row 3, A 7, G 2 with two glyphs, A 4, G 2 with two
  // glyphs.
  push_byte(out, monitor_message::position);
  push_byte(out, row);
  push_byte(out, first);
  int column = first;
  while (column <= last) {
    const std::uint8_t stretch_attribute = cell_at(after, row, column).attribute;
    int end = column;
    while (end < last && cell_at(after, row, end + 1).attribute == stretch_attribute) ++end;
    // `attribute` is the caller's variable and carries over from run to run, so A is sent only on
    // a real change. Its starting value of -1 equals no byte, which forces an A before the first
    // glyphs of a frame.
    if (stretch_attribute != attribute) {
      push_byte(out, monitor_message::attribute);
      push_byte(out, stretch_attribute);
      attribute = stretch_attribute;
    }
    push_byte(out, monitor_message::glyphs);
    push_byte(out, end - column + 1);
    for (int c = column; c <= end; ++c) push_byte(out, cell_at(after, row, c).character);
    column = end + 1;
  }
}

// Fixed argument bytes of each type, and whether a length and text follow.
struct MessageShape {
  // At most 3, the size of MonitorMessage::arguments; the parser stores that many bytes without a
  // bounds check.
  int arguments;
  bool has_text;
};

// Types of both directions are accepted, so whoever handles the messages must decide which ones
// suit its side.
bool shape_of(std::uint8_t type, MessageShape& shape) {
  switch (type) {
    case monitor_message::attribute: shape = {1, false}; return true;
    case monitor_message::position: shape = {2, false}; return true;
    case monitor_message::cursor: shape = {3, false}; return true;
    case monitor_message::key: shape = {2, false}; return true;
    case monitor_message::frame:
    case monitor_message::watch:
    case monitor_message::query: shape = {0, false}; return true;
    case monitor_message::glyphs:
    case monitor_message::notice:
    case monitor_message::info: shape = {0, true}; return true;
    default: return false;
  }
}

bool on_screen(std::uint8_t row, std::uint8_t column) {
  return row >= 1 && row <= screen_rows && column >= 1 && column <= screen_columns;
}

}  // namespace

void monitor_encode_frame(const ConsoleState* before, const ConsoleState& after, std::string& out) {
  const std::size_t start = out.size();
  int attribute = -1;  // what the mirror's attribute is: not known at the start of a frame
  for (int row = 1; row <= screen_rows; ++row) {
    int column = 1;
    while (column <= screen_columns) {
      if (!changed(before, after, row, column)) {
        ++column;
        continue;
      }
      // Extends the run over short gaps. With columns 10 and 15 changed the distance is 5, so one
      // run covers both and re-sends 11 to 14; with 10 and 16 it is 6, and a second run starts at
      // 16.
      int last = column;
      for (int next = column + 1; next <= screen_columns && next - last <= resend_gap; ++next)
        if (changed(before, after, row, next)) last = next;
      encode_run(after, row, column, last, attribute, out);
      column = last + 1;
    }
  }
  const bool cursor_changed = !before || before->row != after.row ||
                              before->column != after.column ||
                              before->cursor_visible != after.cursor_visible;
  if (cursor_changed) {
    push_byte(out, monitor_message::cursor);
    // The receiving parser breaks the stream on a cursor position off the screen, so a row of 0
    // goes out as 1.
    push_byte(out, std::clamp(after.row, 1, screen_rows));
    push_byte(out, std::clamp(after.column, 1, screen_columns));
    push_byte(out, after.cursor_visible ? 1 : 0);
  }
  // `out` may already hold earlier bytes, so growth since `start`, not emptiness, tells whether
  // this frame has content.
  if (out.size() != start) push_byte(out, monitor_message::frame);
}

void monitor_encode_text(char type, std::string_view text, std::string& out) {
  text = text.substr(0, longest_text);
  push_byte(out, type);
  push_byte(out, static_cast<int>(text.size()));
  out.append(text);
}

void monitor_encode_key(std::uint16_t code, std::string& out) {
  push_byte(out, monitor_message::key);
  // High byte first: 0x4B00 goes out as 0x4B, then 0x00.
  push_byte(out, code >> 8);
  push_byte(out, code);
}

// Takes one byte and sets `ready_` when it completes a message; feed() then clears the flag and
// calls the handler before the next byte. Once broken, the state never changes again.
bool MonitorParser::step(std::uint8_t byte) {
  switch (state_) {
    case MonitorParserState::broken:
      return false;
    case MonitorParserState::type: {
      MessageShape shape{};
      if (!shape_of(byte, shape)) {
        state_ = MonitorParserState::broken;
        return false;
      }
      message_ = MonitorMessage{};
      message_.type = static_cast<char>(byte);
      arguments_needed_ = shape.arguments;
      arguments_read_ = 0;
      if (shape.arguments > 0)
        state_ = MonitorParserState::arguments;
      else if (shape.has_text)
        state_ = MonitorParserState::length;
      else
        ready_ = true;
      return true;
    }
    case MonitorParserState::arguments:
      message_.arguments[arguments_read_++] = byte;
      if (arguments_read_ == arguments_needed_) finish_arguments();
      return state_ != MonitorParserState::broken;
    case MonitorParserState::length:
      text_needed_ = byte;
      text_.clear();
      // An empty text has to complete here: the text state compares sizes only after adding a
      // byte, so it would never match 0.
      if (text_needed_ == 0) {
        message_.text = {};
        state_ = MonitorParserState::type;
        ready_ = true;
      } else {
        state_ = MonitorParserState::text;
      }
      return true;
    case MonitorParserState::text:
      text_ += static_cast<char>(byte);
      if (text_.size() == text_needed_) {
        // The view is taken only after the last byte, since appending may move the string's
        // storage. The next message with text reuses `text_`, even within the same feed, so a
        // handler must copy what it wants to keep.
        message_.text = text_;
        state_ = MonitorParserState::type;
        ready_ = true;
      }
      return true;
  }
  return false;
}

void MonitorParser::finish_arguments() {
  const std::uint8_t* a = message_.arguments;
  // Only P and C carry screen positions and are checked; A and K take any byte values.
  // MonitorScreenWriter indexes cells without checking the row, so it depends on this test.
  const bool valid = (message_.type != monitor_message::position || on_screen(a[0], a[1])) &&
                     (message_.type != monitor_message::cursor || (on_screen(a[0], a[1]) && a[2] <= 1));
  if (!valid) {
    state_ = MonitorParserState::broken;
    return;
  }
  state_ = MonitorParserState::type;
  ready_ = true;
}

// Attribute and position persist between messages, which lets a G after an A continue where the
// previous G stopped. Only G and C raise `generation`, as A and P alone change nothing in the
// model.
bool MonitorScreenWriter::apply(const MonitorMessage& message) {
  switch (message.type) {
    case monitor_message::attribute:
      attribute_ = message.arguments[0];
      return true;
    case monitor_message::position:
      row_ = message.arguments[0];
      column_ = message.arguments[1];
      return true;
    case monitor_message::glyphs:
      for (const char c : message.text) {
        // The column stays one past the edge afterwards, so further glyphs are dropped until the
        // next P.
        if (column_ > screen_columns) break;  // a run never goes past its row
        Cell& cell = screen_.cells[static_cast<std::size_t>((row_ - 1) * screen_columns + column_ - 1)];
        cell.character = static_cast<std::uint8_t>(c);
        cell.attribute = attribute_;
        ++column_;
      }
      ++screen_.generation;
      return true;
    case monitor_message::cursor:
      screen_.row = message.arguments[0];
      screen_.column = message.arguments[1];
      screen_.cursor_visible = message.arguments[2] != 0;
      ++screen_.generation;
      return true;
    default:
      return false;
  }
}

}  // namespace platform
