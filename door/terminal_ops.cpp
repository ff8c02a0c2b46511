// Door operations on both screens: cursor moves, clearing, key and line input, repeats and the
// status line mode. Caller-side sequences are ANSI or AVATAR as the terminal flags say.
#include "door/terminal_ops.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/session.h"
#include "platform/console.h"
#include "platform/fixed_text.h"
#include "platform/link.h"

namespace {

constexpr char avatar_command = 0x16;
constexpr char avatar_repeat = 0x19;
constexpr std::uint8_t backspace = 8, delete_key = 127, carriage_return = 13, escape_key = 27;

void send_remote(const char* bytes, std::size_t length) { door_send_raw(bytes, length, false); }

}  // namespace

void door_move_cursor(int row, int column) {
  door_start();
  const DoorSession& s = door_session;
  if (s.avatar) {
    const char sequence[4] = {avatar_command, 0x08, static_cast<char>(row), static_cast<char>(column)};
    send_remote(sequence, sizeof sequence);
  } else if (s.ansi) {
    char sequence[32];
    std::size_t length = 0;
    sequence[length++] = '\x1b';
    sequence[length++] = '[';
    length += put_decimal(sequence + length, row);
    sequence[length++] = ';';
    length += put_decimal(sequence + length, column);
    sequence[length++] = 'H';
    send_remote(sequence, length);
  } else {
    return;  // a plain terminal cannot be positioned, and the mirror follows it
  }
  platform::console_move_cursor(row, column);
}

void door_clear_screen() {
  door_start();
  DoorSession& s = door_session;
  const bool clearing_allowed = s.caller_attributes & 0x02;
  if (!clearing_allowed && (s.exitinfo_read || s.info_type == 9)) return;
  if (s.rip) {
    static constexpr std::string_view rip_reset = "!|*!|w0000270M12";
    send_remote(rip_reset.data(), rip_reset.size());
  }
  const char form_feed = 12;
  send_remote(&form_feed, 1);
  platform::console_clear_window(platform::console_attribute());
  platform::console_move_cursor(1, 1);
  const int previous = s.current_attribute >= 0 ? s.current_attribute : platform::console_attribute();
  s.current_attribute = -1;
  door_set_colour(previous);
}

char door_pick_key(const char* allowed) {
  for (;;) {
    const int key = door_read_key(true);
    if (key == 0) {
      door_read_key(true);  // the scan code of a local extended key
      continue;
    }
    for (const char* p = allowed; *p; ++p)
      if (std::toupper(static_cast<unsigned char>(*p)) == std::toupper(key)) return *p;
  }
}

// Cursor and function keys arrive from a caller's terminal as ESC sequences; in a text field
// they are dropped whole instead of leaving "[A" in the text.
enum class LineInput { text, escape, sequence };
constexpr int longest_key_sequence = 16;

void door_read_line(char* buffer, int maximum, std::uint8_t lowest, std::uint8_t highest) {
  int length = 0;
  buffer[0] = '\0';
  LineInput state = LineInput::text;
  int sequence_length = 0;
  for (;;) {
    const int key = door_read_key(true);
    if (key == 0) {
      door_read_key(true);  // the scan code of a local extended key
      continue;
    }
    const auto c = static_cast<std::uint8_t>(key);
    if (state == LineInput::escape) {
      state = LineInput::text;
      if (c == '[' || c == 'O') {
        state = LineInput::sequence;
        sequence_length = 0;
        continue;
      }
    } else if (state == LineInput::sequence) {
      if ((c >= 0x40 && c <= 0x7E) || ++sequence_length > longest_key_sequence)
        state = LineInput::text;
      continue;
    }
    if (c == escape_key) {
      state = LineInput::escape;
      continue;
    }
    if (c == carriage_return) break;
    if (c == backspace || c == delete_key) {
      if (length > 0) {
        buffer[--length] = '\0';
        door_print_text("\b \b");
      }
      continue;
    }
    if (c < lowest || c > highest || length >= maximum) continue;
    buffer[length++] = static_cast<char>(c);
    buffer[length] = '\0';
    const char echo[2] = {static_cast<char>(c), '\0'};
    door_send_raw(echo, 1, true);
  }
  door_print_text("\n\r");
}

void door_clear_input() {
  // Takes in what arrived, however lately the line was read, so that it is discarded too;
  // the line's own buffer may hold more than the queue takes in one pass.
  // Bounded, so that a caller who never stops sending cannot hold the door here.
  platform::link_waited();
  int rounds = 0;
  do {
    door_service();
    input_queue_clear();
  } while (door_session.baud_rate != 0 && ++rounds < 64 && platform::link_input_waiting());
}

void door_repeat(char character, int count) {
  if (count < 1) return;
  if (count > 255) count = 255;
  door_start();
  const std::string copies(static_cast<std::size_t>(count), character);
  if (door_session.avatar) {
    const char sequence[3] = {avatar_repeat, character, static_cast<char>(count)};
    send_remote(sequence, sizeof sequence);
  } else {
    send_remote(copies.data(), copies.size());
  }
  platform::console_write(copies);
}

void door_set_status_line(int mode) {
  door_start();
  if (mode < 0 || mode > 8) return;
  door_session.status_line_mode = static_cast<std::uint8_t>(mode);
  door_session.status_line_on = mode != 8;
  door_refresh_status_line(true);
}
