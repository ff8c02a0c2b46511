// The end-to-end tests' independent judge of what a caller or the operator sees: an 80 x 25
// terminal emulated by libvterm, fed with the bytes the door sent, and read back as text,
// PC colours and cursor position. Tests never compare with the door's own view of its screen.
//
// Three kinds of terminal:
//   ansi_bbs    a caller's ANSI terminal: every byte is a code page 437 glyph (controls below 32
//               stay controls); form feed and ESC [ 2 J clear the screen and home the cursor, as
//               ANSI.SYS and the BBS terminal programs do.
//   avatar_bbs  a caller's AVATAR terminal: the same, and the AVT/0 and AVT/0+ commands of
//               FSC-0025 and FSC-0037 (form feed is then AVATAR's clear, to attribute 3).
//   xterm_utf8  the operator's terminal emulator for a local session: UTF-8, xterm sequences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

enum class TerminalType { ansi_bbs, avatar_bbs, xterm_utf8 };

// A caller's terminal, which speaks code page 437 (the other is the operator's UTF-8 xterm).
constexpr bool speaks_cp437(TerminalType type) { return type != TerminalType::xterm_utf8; }

struct Position {
  int row = 0;  // 1-based
  int column = 0;
  friend bool operator==(const Position& a, const Position& b) {
    return a.row == b.row && a.column == b.column;
  }
  friend bool operator!=(const Position& a, const Position& b) { return !(a == b); }
};
std::string describe(const Position& position);  // "(row 3, column 36)"

// What the stream decoder hands to the emulator: text for libvterm, and the cursor saves and
// restores of ESC [ s and ESC [ u, which libvterm lacks and both kinds of terminal have.
class DecodedStream {
 public:
  virtual ~DecodedStream() = default;
  virtual void text(std::string_view utf8) = 0;
  virtual void save_cursor() = 0;
  virtual void restore_cursor() = 0;
  virtual Position cursor() const = 0;
};

// One state machine over the terminal's byte stream, so that a sequence split across two
// writes is still seen. For a caller's terminal it turns each code page 437 byte into its
// glyph and makes form feed and ESC [ 2 J clear and home; for an AVATAR terminal it carries
// out the AVATAR commands in terms of ECMA-48 ones. Parameter text longer than its buffer
// abandons the look at that sequence (the sequence itself still reaches the emulator).
class StreamDecoder {
 public:
  explicit StreamDecoder(TerminalType type) : type_(type) {}
  void decode(std::string_view bytes, DecodedStream& out);

 private:
  enum class State {
    ground,
    escape,
    csi,
    avatar_repeat,    // ^Y: the character, then the count
    avatar_command,   // ^V: the command byte
    avatar_arguments, // the command's argument bytes
  };
  static constexpr std::size_t parameter_capacity = 16;
  // The longest AVATAR argument list: ^V^Y with its count, 255 pattern bytes and the repeat.
  static constexpr std::size_t avatar_capacity = 257;
  void glyph(unsigned char byte, std::string& pending) const;
  void run_avatar(unsigned char command, std::string& pending, DecodedStream& out);
  // How many argument bytes the AVATAR command takes, given those read so far; -1: unknown.
  int avatar_argument_count(unsigned char command) const;

  TerminalType type_;
  State state_ = State::ground;
  std::string sequence_;  // the ESC [ ... bytes held until the final byte decides
  char parameters_[parameter_capacity] = {};
  std::size_t parameter_length_ = 0;
  bool parameters_overflowed_ = false;
  unsigned char avatar_command_ = 0;
  unsigned char avatar_arguments_[avatar_capacity] = {};
  std::size_t avatar_length_ = 0;
  bool insert_mode_ = false;
};

// UTF-8 of one code point, for texts built from code points.
void append_utf8(std::string& out, char32_t code_point);
// Code points of a UTF-8 text; an invalid byte gives U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view utf8);
// The code page 437 bytes of a UTF-8 text; a character without a code page 437 form gives '?'.
std::string utf8_to_cp437(std::string_view utf8);
// The UTF-8 text of code page 437 bytes, each byte shown as its PC glyph.
std::string cp437_to_utf8(std::string_view bytes);

class Screen {
 public:
  explicit Screen(TerminalType type, int rows = 25, int columns = 80);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  TerminalType type() const { return type_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Bytes as they arrive from the line or the pseudo-terminal.
  void feed(std::string_view bytes);
  // What the terminal answered to queries (a cursor position report, a device attribute
  // report) since the last call, in the bytes the terminal sends.
  std::string take_replies();

  // Rows and columns are 1-based; a position outside the screen reads as a blank.
  char32_t character(int row, int column) const;
  std::string row_text(int row) const;     // UTF-8, every column (empty cells as blanks)
  std::string row_cp437(int row) const;    // code page 437, every column ('?' without a form)
  std::string trimmed_row(int row) const;  // row_text without trailing blanks
  std::string text_at(int row, int column, int length) const;  // UTF-8
  // First place of a UTF-8 text on the screen (row by row; a text does not span rows).
  std::optional<Position> find(std::string_view utf8) const;
  std::optional<int> find_in_row(int row, std::string_view utf8) const;  // column
  bool contains(std::string_view utf8) const { return find(utf8).has_value(); }

  // Colours as PC colour numbers 0-15 (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
  // 6 brown, 7 grey, 8-15 their bright forms), as the cell is seen: bold shows a bright
  // foreground, reverse video swaps the two, the default colours are grey on black.
  int foreground(int row, int column) const;
  int background(int row, int column) const;
  bool blinking(int row, int column) const;
  // foreground | background (0-7) << 4 | blinking << 7, the PC text attribute of the cell.
  std::uint8_t attribute(int row, int column) const;

  Position cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  int bells() const { return bells_; }

  // The whole screen as text, with row numbers and the cursor, for failure messages;
  // with_colours adds each row's foreground and background digits (hex) beneath it.
  std::string dump(bool with_colours = false) const;

 private:
  struct CellColours {
    int foreground = 7;
    int background = 0;
    bool blinking = false;
  };
  CellColours colours(int row, int column) const;

  friend struct ScreenCallbacks;  // libvterm's callbacks, in screen.cpp
  friend class ScreenInput;

  TerminalType type_;
  int rows_;
  int columns_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  StreamDecoder decoder_;
  std::optional<Position> saved_cursor_;
  std::string replies_;
  bool cursor_visible_ = true;
  int bells_ = 0;
};

}  // namespace e2e
