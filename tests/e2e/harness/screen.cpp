// The emulated terminal of the end-to-end tests: libvterm behind a small reading interface.
#include "tests/e2e/harness/screen.h"

#include <vterm.h>

#include <array>
#include <cstdio>
#include <limits>

#include "platform/cp437.h"

namespace e2e {

namespace {

// ANSI colour numbers (SGR 30-37) in the PC's order of colours.
constexpr std::array<int, 8> ansi_to_pc = {0, 4, 2, 6, 1, 5, 3, 7};

// The colours a PC shows (CGA palette), indexed by PC colour number, to place 24-bit colours.
constexpr std::array<std::array<int, 3>, 16> pc_palette = {{
    {0, 0, 0}, {0, 0, 170}, {0, 170, 0}, {0, 170, 170},
    {170, 0, 0}, {170, 0, 170}, {170, 85, 0}, {170, 170, 170},
    {85, 85, 85}, {85, 85, 255}, {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
}};

// 7F goes through the table with the high half, because it has a glyph of its own in code page
// 437; bytes below it pass unchanged, so that controls still act on the terminal.
void append_glyph(std::string& out, unsigned char byte) {
  if (byte < 0x7F) {
    out += static_cast<char>(byte);  // controls and ASCII
  } else {
    append_utf8(out, cp437::unicode_table[byte]);
  }
}

// The squared distance is enough, since callers only compare distances; its largest value, 3 x 255
// x 255 = 195075, fits an int.
int distance(const std::array<int, 3>& a, int r, int g, int b) {
  const int dr = a[0] - r, dg = a[1] - g, db = a[2] - b;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

std::string describe(const Position& position) {
  return "(row " + std::to_string(position.row) + ", column " + std::to_string(position.column) +
         ")";
}

// Example: U+2302 takes the three-byte branch and comes out as E2 8C 82.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Malformed input never stops the decoding: a bad lead byte, a sequence cut off by the end or a
// wrong continuation byte gives U+FFFD and skips one byte only, so that decoding picks up again at
// the next good lead byte. A lone E2 8C at the end therefore yields two U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view utf8) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                                             : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > utf8.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: 1F, 0F and 07 for lengths 2, 3 and 4. E2
    // 8C 82 starts as 2, becomes 8C after the second byte and 2302 after the third.
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

// Gives exactly one byte per decoded code point, with '?' where there is none, so positions in the
// result match the characters of the input.
std::string utf8_to_cp437(std::string_view utf8) {
  std::string out;
  for (char32_t cp : decode_utf8(utf8)) {
    int byte = cp437::from_unicode(cp);
    if (byte < 0 && cp == cp437::unicode_table[0x7F]) byte = 0x7F;  // the house glyph ⌂
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  // The cast matters where char is signed: a byte from 80 up would otherwise be a negative index.
  for (char c : bytes) append_utf8(out, cp437::unicode_table[static_cast<unsigned char>(c)]);
  return out;
}

// A UTF-8 terminal's bytes are passed on singly, so a character split between two reads needs no
// handling here; libvterm joins its bytes.
void StreamDecoder::glyph(unsigned char byte, std::string& pending) const {
  if (speaks_cp437(type_)) {
    append_glyph(pending, byte);
  } else {
    pending += static_cast<char>(byte);  // already UTF-8
  }
}

namespace {

constexpr unsigned char avatar_lead = 0x16;    // ^V
constexpr unsigned char avatar_repeat = 0x19;  // ^Y

// The SGR sequence that shows a PC text attribute.
std::string sgr_of_attribute(unsigned attribute) {
  // Attribute 1E: the low three bits are 6, which maps to ANSI 3, and the background 1 maps to
  // ANSI 4; bit 3 adds bold, giving ESC [0;1;33;44m. The leading 0 drops bold and blinking left
  // over from the attribute before.
  const int foreground = ansi_to_pc[attribute & 7];  // the mapping is its own inverse
  const int background = ansi_to_pc[(attribute >> 4) & 7];
  std::string out = "\x1b[0;";
  if (attribute & 0x08) out += "1;";
  if (attribute & 0x80) out += "5;";
  out += "3" + std::to_string(foreground) + ";4" + std::to_string(background) + "m";
  return out;
}

std::string move_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

// Counts the argument bytes that follow a command byte; -1 marks a byte that is no command. The
// answer for 25 depends on what has been collected so far, so the decoder must ask again after
// each byte.
int StreamDecoder::avatar_argument_count(unsigned char command) const {
  switch (command) {
    case 1: return 1;                                  // set attribute
    case 2: case 3: case 4: case 5: case 6: case 7:    // blink, moves, clear to end of line
    case 9: case 14: return 0;                         // insert mode, delete character
    case 8: return 2;                                  // row, column
    case 10: case 11: return 5;                        // lines, upper, left, lower, right
    case 12: return 3;                                 // attribute, lines, columns
    case 13: return 4;                                 // attribute, character, lines, columns
    case 25:                                           // count, pattern, repeat
      // First asks for the length byte alone, then for the whole: length byte, pattern and repeat
      // count. A pattern of 2 bytes makes 2 + 2 = 4 arguments.
      return avatar_length_ == 0 ? 1 : 2 + avatar_arguments_[0];
    default: return -1;
  }
}

// Carries out one complete AVATAR command (^V command arguments) on the emulator.
void StreamDecoder::run_avatar(unsigned char command, std::string& pending, DecodedStream& out) {
  const unsigned char* a = avatar_arguments_;
  // Every command but insert mode and the pattern repeat ends insert mode.
  if (insert_mode_ && command != 9 && command != 25) {
    pending += "\x1b[4l";
    insert_mode_ = false;
  }
  // Text still pending has not moved the emulator's cursor yet, so it must be delivered before the
  // position is read; otherwise the commands that return to it would go back to an old place.
  auto here = [&] {
    if (!pending.empty()) out.text(pending);
    pending.clear();
    return out.cursor();
  };
  switch (command) {
    case 1: pending += sgr_of_attribute(a[0]); break;  // bit 7 blinks, as ^V^B does
    case 2: pending += "\x1b[5m"; break;
    case 3: pending += "\x1b[A"; break;
    case 4: pending += "\x1b[B"; break;
    case 5: pending += "\x1b[D"; break;
    case 6: pending += "\x1b[C"; break;
    case 7: pending += "\x1b[K"; break;
    // Terminal coordinates start at 1, so a zero row or column is taken as 1.
    case 8: pending += move_to(a[0] ? a[0] : 1, a[1] ? a[1] : 1); break;
    case 9:
      pending += "\x1b[4h";
      insert_mode_ = true;
      break;
    case 10:
    case 11: {
      // Scroll the rectangle (upper, left)-(lower, right) by a[0] lines; 0 clears it.
      const Position at = here();
      // Scrolling by the full height empties the rectangle: upper 5 and lower 10 with a count of 0
      // give 6 lines.
      const int lines = a[0] ? a[0] : a[3] - a[1] + 1;
      // Mode 69 must be on first, because only then does ESC [ s set left and right margins. S
      // scrolls up (command 10) and T down (command 11). Afterwards both margins are reset and the
      // mode is switched off, so that later text uses the full screen; setting margins moves the
      // cursor, hence the final move back.
      pending += "\x1b[?69h\x1b[" + std::to_string(a[1]) + ";" + std::to_string(a[3]) + "r\x1b[" +
                 std::to_string(a[2]) + ";" + std::to_string(a[4]) + "s\x1b[" +
                 std::to_string(lines > 0 ? lines : 1) + (command == 10 ? "S" : "T") +
                 "\x1b[r\x1b[s\x1b[?69l" + move_to(at.row, at.column);
      break;
    }
    case 12:
    case 13: {
      // Clear (or fill with a character) `lines` x `columns` cells from the cursor, in the
      // attribute given, which stays in force; the cursor stays where it was.
      const Position at = here();
      const unsigned attribute = a[0];
      const unsigned char fill = command == 13 ? a[1] : ' ';
      const int lines = command == 13 ? a[2] : a[1];
      const int columns = command == 13 ? a[3] : a[2];
      pending += sgr_of_attribute(attribute);
      // Every line starts with its own move, since writing the line above has left the cursor at
      // that line's right end. Insert mode has already been ended above, so the fill overwrites
      // cells and does not push them aside.
      for (int line = 0; line < lines; ++line) {
        pending += move_to(at.row + line, at.column);
        for (int column = 0; column < columns; ++column) glyph(fill, pending);
      }
      pending += move_to(at.row, at.column);
      break;
    }
    case 14: pending += "\x1b[P"; break;
    case 25: {
      // The pattern lies in a[1] to a[length] and the repeat count right behind it: the arguments
      // 2, 'a', 'b', 3 print ababab. An empty pattern or a count of 0 prints nothing.
      const std::size_t length = a[0];
      for (int n = 0; n < a[1 + length]; ++n)
        for (std::size_t i = 0; i < length; ++i) glyph(a[1 + i], pending);
      break;
    }
    default: break;
  }
}

// Runs a byte-by-byte state machine whose state, held sequence and collected arguments live in the
// object, so a command may be split over any number of calls. Output gathers in `pending` and goes
// out as one piece, except where the cursor must be read or set in between.
void StreamDecoder::decode(std::string_view bytes, DecodedStream& out) {
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) out.text(pending);
    pending.clear();
  };
  const bool bbs = speaks_cp437(type_);
  const bool avatar_terminal = type_ == TerminalType::avatar_bbs;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::ground:
        if (byte == 0x1B) {
          // ESC is held back until the bytes after it show whether this is a cursor save or
          // restore, which must not reach the emulator as it stands.
          sequence_.assign(1, c);
          state_ = State::escape;
        } else if (byte == 0x0C && avatar_terminal) {
          // Clearing also ends insert mode, and the emulator has to be told as well as the flag.
          if (insert_mode_) pending += "\x1b[4l";
          insert_mode_ = false;
          pending += "\x1b[0;36;40m\x1b[2J\x1b[H";  // AVATAR's clear sets attribute 3
        } else if (byte == 0x0C && bbs) {
          pending += "\x1b[2J\x1b[H";  // a BBS terminal clears on form feed
        } else if (byte == avatar_repeat && avatar_terminal) {
          avatar_length_ = 0;
          state_ = State::avatar_repeat;
        } else if (byte == avatar_lead && avatar_terminal) {
          state_ = State::avatar_command;
        } else {
          glyph(byte, pending);
        }
        break;
      case State::avatar_repeat:
        // The character comes first, then the count. Both are taken raw, so a count of 27 is a
        // number here and not the start of an escape sequence.
        avatar_arguments_[avatar_length_++] = byte;
        if (avatar_length_ == 2) {
          for (int n = 0; n < avatar_arguments_[1]; ++n) glyph(avatar_arguments_[0], pending);
          state_ = State::ground;
        }
        break;
      case State::avatar_command:
        avatar_command_ = byte;
        avatar_length_ = 0;
        if (avatar_argument_count(byte) < 0) {
          // Not a command: both bytes show (^V as its PC glyph), so that a fault is seen.
          append_utf8(pending, cp437::unicode_table[avatar_lead]);
          glyph(byte, pending);
          state_ = State::ground;
        } else if (avatar_argument_count(byte) == 0) {
          // A command without arguments must run now; waiting in the argument state would swallow
          // the next byte of text.
          run_avatar(byte, pending, out);
          state_ = State::ground;
        } else {
          state_ = State::avatar_arguments;
        }
        break;
      case State::avatar_arguments:
        avatar_arguments_[avatar_length_++] = byte;
        // The count is worked out anew for every byte, because the pattern repeat only knows its
        // total after its first argument.
        if (static_cast<int>(avatar_length_) >= avatar_argument_count(avatar_command_)) {
          run_avatar(avatar_command_, pending, out);
          state_ = State::ground;
        }
        break;
      case State::escape:
        if (byte == '[') {
          // Only ESC [ is followed further; the parameter buffer and its overflow mark start
          // afresh for each sequence.
          sequence_ += c;
          parameter_length_ = 0;
          parameters_overflowed_ = false;
          state_ = State::csi;
        } else {
          // Any other escape sequence is let through for libvterm to interpret. After ESC ESC the
          // first one goes out and the second is held, so the state stays as it is.
          pending += sequence_;
          sequence_.clear();
          if (byte == 0x1B) {
            sequence_.assign(1, c);
          } else {
            glyph(byte, pending);
            state_ = State::ground;
          }
        }
        break;
      case State::csi:
        if (byte >= 0x30 && byte <= 0x3F) {
          sequence_ += c;
          // `sequence_` keeps the bytes to pass on, while `parameters_` keeps a bounded copy to
          // compare. The overflow mark stops a cut-off copy from being taken for a short, plain
          // parameter list.
          if (parameter_length_ < parameter_capacity) {
            parameters_[parameter_length_++] = c;
          } else {
            parameters_overflowed_ = true;
          }
        } else if (byte >= 0x20 && byte <= 0x2F) {
          sequence_ += c;
          parameters_overflowed_ = true;  // an intermediate byte: none of the plain forms
        } else if (byte >= 0x40 && byte <= 0x7E) {
          const std::string_view parameters(parameters_, parameter_length_);
          const bool plain = !parameters_overflowed_;
          // Only the bare forms save and restore the cursor. With parameters, as in ESC [1;10s,
          // the sequence goes to libvterm unchanged.
          if (plain && parameters.empty() && (byte == 's' || byte == 'u')) {
            // Text before the sequence must reach the emulator first, or the saved position would
            // lack its movement and a restore would be undone by it.
            flush();
            if (byte == 's') {
              out.save_cursor();
            } else {
              out.restore_cursor();
            }
          } else {
            pending += sequence_;
            pending += c;
            // ANSI.SYS homes the cursor after erasing the display.
            if (bbs && byte == 'J' && plain && parameters == "2") pending += "\x1b[H";
          }
          sequence_.clear();
          state_ = State::ground;
        } else if (byte == 0x1B) {
          // An ESC inside a sequence breaks it off: what was held goes out, and a new sequence
          // begins with this byte.
          pending += sequence_;
          sequence_.assign(1, c);
          state_ = State::escape;
        } else if (byte < 0x20) {
          sequence_ += c;  // a control inside a sequence is carried out; the sequence goes on
        } else {
          // A byte from 7F up cannot belong to a sequence, so the held part is released and the
          // byte is shown as a character.
          pending += sequence_;
          sequence_.clear();
          glyph(byte, pending);
          state_ = State::ground;
        }
        // Bytes held for one sequence stay bounded: a runaway sequence goes out as it is.
        if (sequence_.size() > 256) {
          pending += sequence_;
          sequence_.clear();
          state_ = State::ground;
        }
        break;
    }
  }
  // Sends what is complete; an unfinished sequence stays in `sequence_` for the next call.
  flush();
}

// libvterm is a C library and takes plain function pointers, so these are static and find their
// Screen through the user pointer given at registration.
struct ScreenCallbacks {
  static void output(const char* bytes, std::size_t length, void* user) {
    // One reply may arrive in several pieces, so they are appended until take_replies() collects
    // them.
    static_cast<Screen*>(user)->replies_.append(bytes, length);
  }
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    // Other properties are accepted and ignored; returning 1 tells libvterm that the event was
    // handled.
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Screen*>(user)->cursor_visible_ = value->boolean;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<Screen*>(user)->bells_;
    return 1;
  }
  static const VTermScreenCallbacks table;
};

// The entries are matched by position to libvterm's struct, so their order must follow its
// declaration; a null entry means that the event is not wanted.
const VTermScreenCallbacks ScreenCallbacks::table = {
    nullptr, nullptr, nullptr, &ScreenCallbacks::settermprop, &ScreenCallbacks::bell,
    nullptr, nullptr, nullptr,
};

// Hands the decoded stream to libvterm, and keeps the cursor for ESC [ s and ESC [ u.
class ScreenInput : public DecodedStream {
 public:
  // Holds only a reference to the screen, so one can be made for each feed() at no loss: the saved
  // cursor is kept in the Screen.
  explicit ScreenInput(Screen& screen) : screen_(screen) {}
  void text(std::string_view utf8) override {
    // libvterm parses the bytes before it returns, so a cursor() call right after this already
    // sees their effect.
    vterm_input_write(screen_.vterm_, utf8.data(), utf8.size());
  }
  // Saves the position only; colours and other attributes are not part of it.
  void save_cursor() override { screen_.saved_cursor_ = screen_.cursor(); }
  Position cursor() const override { return screen_.cursor(); }
  void restore_cursor() override {
    // A restore with nothing saved goes to the top left corner. The saved place is not cleared, so
    // it can be restored repeatedly.
    const Position p = screen_.saved_cursor_.value_or(Position{1, 1});
    const std::string move = "\x1b[" + std::to_string(p.row) + ";" + std::to_string(p.column) + "H";
    vterm_input_write(screen_.vterm_, move.data(), move.size());
  }

 private:
  Screen& screen_;
};

// libvterm keeps `this` as the user pointer of its callbacks, so the Screen must stay at its
// address for as long as the emulator lives.
Screen::Screen(TerminalType type, int rows, int columns)
    : type_(type), rows_(rows), columns_(columns), decoder_(type) {
  vterm_ = vterm_new(rows, columns);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &ScreenCallbacks::output, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &ScreenCallbacks::table, this);
  // The reset comes after the callbacks are registered, so that the properties it reports, such as
  // a visible cursor, reach this object.
  vterm_screen_reset(screen_, 1);
}

// Also frees the screen layer obtained from this emulator, so `screen_` must not be freed
// separately.
Screen::~Screen() { vterm_free(vterm_); }

void Screen::feed(std::string_view bytes) {
  ScreenInput input(*this);
  decoder_.decode(bytes, input);
}

// Empties the store as it reads, so each reply is handed out once. A caller's terminal answers in
// code page 437, as its keys do.
std::string Screen::take_replies() {
  std::string out;
  out.swap(replies_);
  if (speaks_cp437(type_)) out = utf8_to_cp437(out);
  return out;
}

// Rows and columns count from 1, libvterm's from 0. Whatever lies outside the screen reads as a
// space, so callers need no range check. Only the first code point of a cell is returned;
// combining marks are left out.
char32_t Screen::character(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return U' ';
  VTermScreenCell cell{};
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell)) return U' ';
  const uint32_t cp = cell.chars[0];
  // An empty cell, or the right half of a double-width character.
  if (cp == 0 || cp == std::numeric_limits<uint32_t>::max()) return U' ';
  return cp;
}

std::string Screen::row_text(int row) const { return text_at(row, 1, columns_); }

std::string Screen::row_cp437(int row) const { return utf8_to_cp437(row_text(row)); }

std::string Screen::trimmed_row(int row) const {
  std::string text = row_text(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Appends one character per column even past the right edge, where spaces come back. The length
// counts columns, not bytes of the UTF-8 result.
std::string Screen::text_at(int row, int column, int length) const {
  std::string out;
  for (int c = column; c < column + length; ++c) append_utf8(out, character(row, c));
  return out;
}

// Compares code points cell by cell, so the result is a screen column even when characters before
// it take several bytes. Cells never written match a space. An empty text, or one wider than the
// row, is not found.
std::optional<int> Screen::find_in_row(int row, std::string_view utf8) const {
  const std::vector<char32_t> needle = decode_utf8(utf8);
  if (needle.empty()) return std::nullopt;
  const int length = static_cast<int>(needle.size());
  for (int start = 1; start + length - 1 <= columns_; ++start) {
    bool match = true;
    for (int k = 0; k < length && match; ++k) match = character(row, start + k) == needle[k];
    if (match) return start;
  }
  return std::nullopt;
}

// Searches from the top and returns the leftmost match of the first row that has one; text that
// wraps onto the next row is not found.
std::optional<Position> Screen::find(std::string_view utf8) const {
  for (int row = 1; row <= rows_; ++row) {
    if (auto column = find_in_row(row, utf8)) return Position{row, *column};
  }
  return std::nullopt;
}

namespace {

int ansi_index_to_pc(int index) {
  // The low three bits are reordered and the bright bit is kept: 3 becomes 6, and 11 becomes 6 + 8
  // = 14.
  return ansi_to_pc[static_cast<std::size_t>(index & 7)] | (index & 8);
}

// The PC colour number of a vterm colour that is not a default one. A 256-colour index or a
// 24-bit colour is placed at the nearest of the PC's own colours and of xterm's sixteen, so
// that both a CGA brown and an xterm yellow read as 6.
int pc_colour_of(VTerm* vterm, VTermColor colour, bool bright) {
  int pc = 0;
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
    pc = ansi_index_to_pc(colour.indexed.idx);
  } else {
    VTermState* state = vterm_obtain_state(vterm);
    // Converts the local copy in place; the parameter is taken by value, so the caller's cell
    // keeps its colour.
    vterm_state_convert_color_to_rgb(state, &colour);
    const int r = colour.rgb.red, g = colour.rgb.green, b = colour.rgb.blue;
    int best_distance = std::numeric_limits<int>::max();
    for (int i = 0; i < 16; ++i) {
      const int d = distance(pc_palette[static_cast<std::size_t>(i)], r, g, b);
      // The strict comparison lets the earlier entry win a tie, so the PC palette has precedence
      // over xterm's colours below.
      if (d < best_distance) pc = i, best_distance = d;
    }
    for (int i = 0; i < 16; ++i) {
      VTermColor entry{};
      vterm_state_get_palette_color(state, i, &entry);
      const int d = distance({entry.rgb.red, entry.rgb.green, entry.rgb.blue}, r, g, b);
      if (d < best_distance) pc = ansi_index_to_pc(i), best_distance = d;
    }
  }
  // Bold shows as the bright variant, as on a PC. A colour that is already bright is left alone,
  // so the result stays within 0 to 15.
  if (bright && pc < 8) pc += 8;
  return pc;
}

}  // namespace

Screen::CellColours Screen::colours(int row, int column) const {
  CellColours out;
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return out;
  VTermScreenCell cell{};
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell)) return out;
  // The default colours are handled apart, as light grey (7, or 15 when bold) on black, and are
  // not matched against a palette.
  out.foreground = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)
                       ? (cell.attrs.bold ? 15 : 7)
                       : pc_colour_of(vterm_, cell.fg, cell.attrs.bold);
  out.background = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : pc_colour_of(vterm_, cell.bg, false);
  // Swapped last, after bold has been applied: bold default text in reverse video reads as 0 on
  // 15.
  if (cell.attrs.reverse) std::swap(out.foreground, out.background);
  out.blinking = cell.attrs.blink;
  return out;
}

int Screen::foreground(int row, int column) const { return colours(row, column).foreground; }
int Screen::background(int row, int column) const { return colours(row, column).background; }
bool Screen::blinking(int row, int column) const { return colours(row, column).blinking; }

// Packs the cell as a PC attribute byte. Foreground 14 on background 1, blinking, gives 0E + 10 +
// 80 = 9E. The background has only three bits here, so a bright one loses its brightness;
// background() still reports it.
std::uint8_t Screen::attribute(int row, int column) const {
  const CellColours c = colours(row, column);
  return static_cast<std::uint8_t>((c.foreground & 0x0F) | ((c.background & 0x07) << 4) |
                                   (c.blinking ? 0x80 : 0));
}

Position Screen::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return Position{pos.row + 1, pos.col + 1};
}

std::string Screen::dump(bool with_colours) const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "screen " + std::to_string(rows_) + "x" + std::to_string(columns_) +
                    ", cursor " + describe(cursor()) +
                    (cursor_visible_ ? "" : " hidden") + "\n";
  out += "    ";
  // The ruler marks each tenth column with its tens digit, so 8 stands above column 80; the four
  // spaces before it match the width of the row labels.
  for (int c = 1; c <= columns_; ++c) out += c % 10 == 0 ? static_cast<char>('0' + (c / 10) % 10) : ' ';
  out += "\n";
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d |", row);
    out += label;
    out += row_text(row);
    out += "|\n";
    if (with_colours) {
      out += "fg |";
      // One hexadecimal digit per cell keeps the colour rows aligned with the text above: yellow,
      // 14, shows as e.
      for (int c = 1; c <= columns_; ++c) out += hex[foreground(row, c) & 15];
      out += "|\nbg |";
      for (int c = 1; c <= columns_; ++c) out += hex[background(row, c) & 15];
      out += "|\n";
    }
  }
  return out;
}

}  // namespace e2e
