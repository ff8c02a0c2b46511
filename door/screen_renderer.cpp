// The local renderer of screen files: a byte-at-a-time state machine over the ANSI and AVATAR
// sequences of a file, writing into the local console model. The caller's terminal receives
// the same bytes, so every colour the file sets is also recorded in `current_attribute`.
#include "door/screen_renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "door/session.h"
#include "platform/console.h"

namespace {

using platform::screen_columns;
using platform::screen_rows;

constexpr std::uint8_t escape = 27;
constexpr std::uint8_t avatar_command = 22;  // Ctrl-V
constexpr std::uint8_t avatar_repeat = 25;   // Ctrl-Y
constexpr std::uint8_t avatar_clear = 12;    // Ctrl-L
constexpr std::uint8_t end_of_file = 26;     // Ctrl-Z: what follows (a SAUCE record) is no picture
constexpr std::uint8_t delete_character = 127;
constexpr std::uint8_t grey_on_black = 0x07;

enum class RenderState : std::uint8_t {
  text,              // plain characters
  escape_seen,       // ESC, waiting for [
  csi_parameters,    // ESC [ and parameters, waiting for the final character
  csi_ignored,       // a sequence that is not one of ours (private or intermediate bytes) or is
                     // over-long: swallowed up to its final character
  avatar_command,    // Ctrl-V, waiting for the command byte
  avatar_arguments,  // collecting the argument bytes of an AVATAR command
  ended,             // past the end-of-file mark: nothing more is drawn
};

// The byte classes of a control sequence (ECMA-48): ESC [, parameter bytes, intermediate
// bytes, one final byte.
bool parameter_byte(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool intermediate_byte(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool final_byte(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// An ANSI parameter: up to three digits or question marks; an empty one counts as absent.
struct CsiParameter {
  std::array<char, 3> text{};
  std::uint8_t length = 0;
};
constexpr std::size_t max_csi_parameters = 10;

// The command Ctrl-Y is kept as command 0 of the argument collector.
constexpr std::uint8_t repeat_character_command = 0;
constexpr std::uint8_t pattern_command = 25;
// Pattern repeat: length byte, up to 255 pattern bytes, count byte.
constexpr std::size_t max_avatar_arguments = 1 + 255 + 1;

struct Renderer {
  RenderState state = RenderState::text;
  std::array<CsiParameter, max_csi_parameters> parameters{};
  std::size_t parameter_count = 0;  // finished parameters
  CsiParameter pending{};           // the parameter being read
  bool pending_started = false;     // a character or ; has been seen in this sequence
  std::uint8_t command = 0;
  std::array<std::uint8_t, max_avatar_arguments> arguments{};
  std::size_t argument_count = 0;
  std::size_t arguments_needed = 0;
  bool insert_mode = false;
  std::uint8_t clear_attribute = grey_on_black;
  int saved_row = 1;
  int saved_column = 1;
};

Renderer renderer;

// ANSI colour number to PC colour number.
constexpr std::array<std::uint8_t, 8> pc_colour_of_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

int clamp_row(int row) { return std::clamp(row, 1, screen_rows); }
int clamp_column(int column) { return std::clamp(column, 1, screen_columns); }
int cursor_row() { return platform::console().row; }
int cursor_column() { return platform::console().column; }
void move_to(int row, int column) { platform::console_move_cursor(clamp_row(row), clamp_column(column)); }
void touched() { ++platform::console().generation; }

// A colour set by the file: on the local console and, because the caller's terminal gets the
// same sequence, as the attribute that terminal now shows.
void set_file_attribute(std::uint8_t attribute) {
  platform::console_set_attribute(attribute);
  door_session.current_attribute = attribute;
}

// Insert mode: the rest of the line moves one cell right before a glyph lands.
void open_gap_at_cursor() {
  const int row = cursor_row();
  for (int column = screen_columns; column > cursor_column(); --column)
    platform::console_cell(row, column) = platform::console_cell(row, column - 1);
  touched();
}

void put_glyph(std::uint8_t character) {
  if (renderer.insert_mode) open_gap_at_cursor();
  platform::console_put_glyph(character);
}

bool plain_control_code(std::uint8_t character) {
  return character == 1 || character == 6 || character == 11;  // Ctrl-A, Ctrl-F, Ctrl-K
}

// A byte that is a glyph in plain text whatever the settings: none of the controls that
// text_byte and show_character act on or drop.
constexpr std::uint32_t acted_on_controls =
    1u << 0 | 1u << 1 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12 |
    1u << 13 | 1u << avatar_command | 1u << avatar_repeat | 1u << end_of_file | 1u << escape;
bool plain_glyph(std::uint8_t byte) { return byte >= 0x20 || !(acted_on_controls >> byte & 1u); }

// A character outside any sequence: the few controls act, everything else is a glyph.
void show_character(std::uint8_t character) {
  switch (character) {
    case '\r':
      move_to(cursor_row(), 1);
      return;
    case '\n':
    case '\b': {
      const char control = static_cast<char>(character);
      platform::console_write(std::string_view(&control, 1));
      return;
    }
    case 7:  // the bell sounds on the caller's side only
      return;
    case 0:  // the caller's terminal drops a zero byte, so the picture keeps its columns
      return;
    case '\t':
      move_to(cursor_row(), std::min(((cursor_column() - 1) / 8 + 1) * 8 + 1, screen_columns));
      return;
    default:
      break;
  }
  // Without plain control codes these three are codes of their own, which this door's screen
  // files do not use; they are not shown.
  if (plain_control_code(character) && !door_session.plain_control_codes) return;
  put_glyph(character);
}

void clear_screen(std::uint8_t attribute) {
  platform::console_clear_window(attribute);
  move_to(1, 1);
}

// ---- ANSI ----

// The number in a parameter; -1 when it is absent or not a plain number.
int parameter_value(std::size_t index) {
  if (index >= renderer.parameter_count) return -1;
  const CsiParameter& p = renderer.parameters[index];
  if (p.length == 0) return -1;
  int value = 0;
  for (std::size_t i = 0; i < p.length; ++i) {
    if (p.text[i] < '0' || p.text[i] > '9') return -1;
    value = value * 10 + (p.text[i] - '0');
  }
  return value;
}

// A count or a position: absent and 0 both mean 1.
int parameter_or_one(std::size_t index) {
  const int value = parameter_value(index);
  return value <= 0 ? 1 : value;
}

void select_graphic_rendition() {
  // The caller's terminal takes a missing parameter as 0 and resets its colours; the local
  // screen keeps its colour there, so the terminal's colour is unknown afterwards.
  bool absent_seen = renderer.parameter_count == 0;
  std::uint8_t attribute = platform::console_attribute();
  for (std::size_t i = 0; i < renderer.parameter_count; ++i) {
    const int value = parameter_value(i);
    if (value < 0) {
      absent_seen = true;
      continue;
    }
    if (value == 0) {
      attribute = grey_on_black;
    } else if (value == 1) {
      attribute |= 0x08;
    } else if (value == 2) {
      attribute &= static_cast<std::uint8_t>(~0x08);
    } else if (value == 4) {
      attribute = static_cast<std::uint8_t>((attribute & 0xF8) | 0x01);
    } else if (value == 5) {
      attribute |= 0x80;
    } else if (value == 7) {
      attribute = static_cast<std::uint8_t>((attribute & 0x88) | ((attribute & 0x07) << 4) |
                                            ((attribute >> 4) & 0x07));
    } else if (value == 8) {
      attribute = static_cast<std::uint8_t>((attribute & 0xF8) | ((attribute >> 4) & 0x07));
    } else if (value >= 30 && value <= 37) {
      attribute = static_cast<std::uint8_t>((attribute & 0xF8) | pc_colour_of_ansi[value - 30]);
    } else if (value >= 40 && value <= 47) {
      attribute = static_cast<std::uint8_t>((attribute & 0x8F) | (pc_colour_of_ansi[value - 40] << 4));
    }
  }
  if (renderer.parameter_count > 0) set_file_attribute(attribute);
  if (absent_seen) door_session.current_attribute = -1;
}

void finish_csi(std::uint8_t final_character) {
  const std::size_t count = renderer.parameter_count;
  switch (final_character) {
    case 'A': move_to(cursor_row() - parameter_or_one(0), cursor_column()); break;
    case 'B': move_to(cursor_row() + parameter_or_one(0), cursor_column()); break;
    case 'C': move_to(cursor_row(), cursor_column() + parameter_or_one(0)); break;
    case 'D': move_to(cursor_row(), cursor_column() - parameter_or_one(0)); break;
    case 'H':
    case 'f': move_to(parameter_or_one(0), parameter_or_one(1)); break;
    case 'J':
      if (count == 1 && parameter_value(0) == 2) clear_screen(platform::console_attribute());
      break;
    case 'K':
      if (count == 0 || (count == 1 && parameter_value(0) == 0)) platform::console_clear_to_end_of_line();
      break;
    case 'm': select_graphic_rendition(); break;
    case 's':
      renderer.saved_row = cursor_row();
      renderer.saved_column = cursor_column();
      break;
    case 'u': move_to(renderer.saved_row, renderer.saved_column); break;
    case 'h': {
      const CsiParameter& p = renderer.parameters[0];
      if (count == 1 && p.length == 2 && p.text[0] == '?' && p.text[1] == '9') move_to(1, 1);
      break;
    }
    default: break;  // other finals, and the other h and l modes, are ignored
  }
}

void start_csi() {
  renderer.state = RenderState::csi_parameters;
  renderer.parameter_count = 0;
  renderer.pending = CsiParameter{};
  renderer.pending_started = false;
}

// Ends the parameter being read; false when that would be one parameter too many.
bool push_pending_parameter() {
  if (renderer.parameter_count == max_csi_parameters) return false;
  renderer.parameters[renderer.parameter_count++] = renderer.pending;
  renderer.pending = CsiParameter{};
  return true;
}

void text_byte(std::uint8_t byte);

// A byte that cannot stand inside a sequence (a control, or one above the final range) breaks
// it off: the sequence is dropped and the byte taken as text. DEL is ignored inside one.
void broken_sequence_byte(std::uint8_t byte) {
  if (byte == delete_character) return;
  renderer.state = RenderState::text;
  text_byte(byte);
}

void csi_byte(std::uint8_t byte) {
  if (byte == escape) {  // a new sequence begins before this one ended
    renderer.state = RenderState::escape_seen;
    return;
  }
  if ((byte >= '0' && byte <= '9') || byte == '?') {
    renderer.pending_started = true;
    if (renderer.pending.length == renderer.pending.text.size()) {
      renderer.state = RenderState::csi_ignored;  // a fourth character abandons the sequence
      return;
    }
    renderer.pending.text[renderer.pending.length++] = static_cast<char>(byte);
    return;
  }
  if (byte == ';') {
    renderer.pending_started = true;
    if (!push_pending_parameter()) renderer.state = RenderState::csi_ignored;
    return;
  }
  if (parameter_byte(byte) || intermediate_byte(byte)) {
    // A private parameter (":", "<", "=", ">") or an intermediate byte: not a sequence of
    // this renderer, whatever its final byte.
    renderer.state = RenderState::csi_ignored;
    return;
  }
  if (!final_byte(byte)) return broken_sequence_byte(byte);
  renderer.state = RenderState::text;
  if (renderer.pending_started && !push_pending_parameter()) return;
  finish_csi(byte);
}

void csi_ignored_byte(std::uint8_t byte) {
  if (byte == escape) {
    renderer.state = RenderState::escape_seen;
    return;
  }
  if (parameter_byte(byte) || intermediate_byte(byte)) return;
  if (!final_byte(byte)) return broken_sequence_byte(byte);
  renderer.state = RenderState::text;  // the final byte ends the ignored sequence
}

// ---- AVATAR ----

// The rectangle of an area command, cut to the screen; false when nothing of it is left.
struct Area {
  int top, left, bottom, right;
};
bool clip_area(Area& area) {
  area.top = std::max(area.top, 1);
  area.left = std::max(area.left, 1);
  area.bottom = std::min(area.bottom, screen_rows);
  area.right = std::min(area.right, screen_columns);
  return area.top <= area.bottom && area.left <= area.right;
}

void fill_area(Area area, std::uint8_t character, std::uint8_t attribute) {
  if (!clip_area(area)) return;
  for (int row = area.top; row <= area.bottom; ++row)
    for (int column = area.left; column <= area.right; ++column)
      platform::console_cell(row, column) = platform::Cell{character, attribute};
  touched();
}

// The area from the cursor, `lines` rows high and `columns` wide.
Area area_from_cursor(std::uint8_t lines, std::uint8_t columns) {
  return Area{cursor_row(), cursor_column(), cursor_row() + lines - 1, cursor_column() + columns - 1};
}

void scroll_area(bool up) {
  const std::uint8_t* a = renderer.arguments.data();
  Area area{a[1], a[2], a[3], a[4]};
  if (!clip_area(area)) return;
  const int height = area.bottom - area.top + 1;
  const int lines = a[0] == 0 ? height : std::min<int>(a[0], height);  // 0 blanks the area
  const std::uint8_t attribute = platform::console_attribute();
  if (up)
    platform::console_scroll_up(area.top, area.bottom, area.left, area.right, lines, attribute);
  else
    platform::console_scroll_down(area.top, area.bottom, area.left, area.right, lines, attribute);
}

void delete_character_at_cursor() {
  const int row = cursor_row();
  for (int column = cursor_column(); column < screen_columns; ++column)
    platform::console_cell(row, column) = platform::console_cell(row, column + 1);
  platform::console_cell(row, screen_columns) = platform::Cell{' ', platform::console_attribute()};
  touched();
}

void finish_avatar_command() {
  renderer.state = RenderState::text;
  const std::uint8_t* a = renderer.arguments.data();
  switch (renderer.command) {
    case repeat_character_command:
      for (int i = 0; i < a[1]; ++i) show_character(a[0]);
      break;
    case 1: set_file_attribute(a[0]); break;
    case 8: move_to(a[0], a[1]); break;
    case 10: scroll_area(true); break;
    case 11: scroll_area(false); break;
    case 12:
      set_file_attribute(a[0]);
      fill_area(area_from_cursor(a[1], a[2]), ' ', a[0]);
      break;
    case 13:
      set_file_attribute(a[0]);
      fill_area(area_from_cursor(a[2], a[3]), a[1], a[0]);
      break;
    case pattern_command: {
      const std::size_t length = a[0];
      const int count = a[length + 1];
      for (int n = 0; n < count; ++n)
        for (std::size_t i = 0; i < length; ++i) show_character(a[1 + i]);
      break;
    }
    default: break;
  }
}

void collect_arguments(std::uint8_t command, std::size_t needed) {
  renderer.command = command;
  renderer.argument_count = 0;
  renderer.arguments_needed = needed;
  renderer.state = RenderState::avatar_arguments;
}

void avatar_command_byte(std::uint8_t command) {
  if (command == end_of_file) {
    renderer.state = RenderState::ended;
    return;
  }
  renderer.state = RenderState::text;
  renderer.insert_mode = command == 9;  // any other command ends insert mode
  switch (command) {
    case 1: collect_arguments(command, 1); break;
    case 2: set_file_attribute(platform::console_attribute() | 0x80); break;
    case 3: move_to(cursor_row() - 1, cursor_column()); break;
    case 4: move_to(cursor_row() + 1, cursor_column()); break;
    case 5: move_to(cursor_row(), cursor_column() - 1); break;
    case 6: move_to(cursor_row(), cursor_column() + 1); break;
    case 7: platform::console_clear_to_end_of_line(); break;
    case 8: collect_arguments(command, 2); break;
    case 9: break;
    case 10:
    case 11: collect_arguments(command, 5); break;
    case 12: collect_arguments(command, 3); break;
    case 13: collect_arguments(command, 4); break;
    case 14: delete_character_at_cursor(); break;
    case pattern_command: collect_arguments(command, 1); break;  // the length comes first
    default: break;  // not a command of the set: dropped
  }
}

void avatar_argument_byte(std::uint8_t byte) {
  renderer.arguments[renderer.argument_count++] = byte;
  if (renderer.command == pattern_command && renderer.argument_count == 1)
    renderer.arguments_needed = 1 + static_cast<std::size_t>(byte) + 1;
  if (renderer.argument_count == renderer.arguments_needed) finish_avatar_command();
}

void text_byte(std::uint8_t byte) {
  switch (byte) {
    case escape: renderer.state = RenderState::escape_seen; return;
    case avatar_command: renderer.state = RenderState::avatar_command; return;
    case avatar_repeat:
      renderer.insert_mode = false;
      collect_arguments(repeat_character_command, 2);
      return;
    case avatar_clear:
      // An ANSI terminal clears on a form feed and keeps its colour, an AVATAR one sets its
      // own: the caller's colour is unknown afterwards, so the next change is sent in full.
      renderer.insert_mode = false;
      platform::console_set_attribute(renderer.clear_attribute);
      clear_screen(renderer.clear_attribute);
      door_session.current_attribute = -1;
      return;
    case end_of_file: renderer.state = RenderState::ended; return;
    default: show_character(byte); return;
  }
}

void feed_byte(std::uint8_t byte) {
  switch (renderer.state) {
    case RenderState::text: text_byte(byte); break;
    case RenderState::escape_seen:
      if (byte == '[') {
        start_csi();
      } else {
        // Not a sequence: the ESC is a glyph, and the byte after it is taken as usual.
        renderer.state = RenderState::text;
        put_glyph(escape);
        text_byte(byte);
      }
      break;
    case RenderState::csi_parameters: csi_byte(byte); break;
    case RenderState::csi_ignored: csi_ignored_byte(byte); break;
    case RenderState::avatar_command: avatar_command_byte(byte); break;
    case RenderState::avatar_arguments: avatar_argument_byte(byte); break;
    case RenderState::ended: break;
  }
}

}  // namespace

void screen_renderer_reset() { renderer = Renderer{}; }

std::size_t screen_renderer_feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (renderer.state == RenderState::ended) return i;
    if (renderer.state == RenderState::text && !renderer.insert_mode) {
      // A run of glyphs goes onto the console in one piece.
      std::size_t end = i;
      while (end < bytes.size() && plain_glyph(static_cast<std::uint8_t>(bytes[end]))) ++end;
      if (end > i) {
        platform::console_put_glyphs(bytes.substr(i, end - i));
        i = end;
        continue;
      }
    }
    feed_byte(static_cast<std::uint8_t>(bytes[i++]));
    if (renderer.state == RenderState::ended) return i - 1;  // the mark itself is no picture
  }
  return bytes.size();
}

bool screen_renderer_ended() { return renderer.state == RenderState::ended; }

bool screen_renderer_idle() {
  return renderer.state == RenderState::text || renderer.state == RenderState::ended;
}
