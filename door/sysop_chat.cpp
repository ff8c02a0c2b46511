// The operator's line chat. Keys from both sides arrive through the input queue (the
// background service keeps running, so the chat key and ESC end it there); each side's
// keys pass through a small decoder that drops extended keys and terminal sequences, and
// the shared line wraps at the last blank before the right edge.
#include "door/sysop_chat.h"

#include <array>
#include <cstdint>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/session.h"
#include "platform/wait.h"

namespace {

constexpr const char* chat_start_text =
    "\n\r\n\rChat mode: you are talking with the system operator.\n\r\n\r";
constexpr const char* chat_end_text = "\n\r\n\rChat mode ended.\n\r\n\r";
constexpr int chat_event = 9;
constexpr int chat_end_event = 10;
constexpr int line_width = 79;      // the column a line wraps before
constexpr int longest_wrapped_word = 30;
constexpr int longest_sequence = 16;  // bytes of a terminal sequence before it is given up

enum class Side { sysop, caller };

// Per side: which bytes of a key belong to something other than text.
enum class KeyState {
  text,         // ordinary characters
  after_nul,    // local extended key: the scan code follows
  after_escape, // the caller's terminal began a sequence
  in_sequence,  // CSI or SS3 parameters up to the final byte
};

struct SideDecoder {
  KeyState state = KeyState::text;
  int sequence_length = 0;

  // True when `key` is a character to show.
  bool accept(std::uint8_t key) {
    switch (state) {
      case KeyState::after_nul:
        state = KeyState::text;
        return false;
      case KeyState::after_escape:
        if (key == '[' || key == 'O') {
          state = KeyState::in_sequence;
          sequence_length = 0;
        } else {
          state = KeyState::text;
        }
        return false;
      case KeyState::in_sequence:
        if ((key >= 0x40 && key <= 0x7E) || ++sequence_length >= longest_sequence)
          state = KeyState::text;
        return false;
      case KeyState::text:
        break;
    }
    if (key == 0) {
      state = KeyState::after_nul;
      return false;
    }
    if (key == 0x1B) {
      state = KeyState::after_escape;
      return false;
    }
    return true;
  }
};

struct ChatLine {
  std::array<char, line_width + 1> text{};
  int column = 0;
  Side colour_side = Side::caller;
  bool colour_set = false;
};

void send(const char* bytes, std::size_t length) { door_send_raw(bytes, length, true); }

void use_colour(ChatLine& line, Side side) {
  if (line.colour_set && line.colour_side == side) return;
  const ColourSettings& colours = door_session.colours;
  door_set_colour(side == Side::sysop ? colours.chat_sysop_colour : colours.chat_user_colour);
  line.colour_side = side;
  line.colour_set = true;
}

void new_line(ChatLine& line) {
  send("\r\n", 2);
  line.column = 0;
}

// At the right edge: the word being typed moves to the next line when it is short enough.
void wrap(ChatLine& line) {
  int blank = line.column - 1;
  while (blank >= 0 && line.text[static_cast<std::size_t>(blank)] != ' ') --blank;
  const int word = line.column - blank - 1;
  if (blank < 0 || word == 0 || word > longest_wrapped_word) {
    new_line(line);
    return;
  }
  for (int i = 0; i < word; ++i) send("\b \b", 3);
  std::array<char, line_width + 1> moved{};
  for (int i = 0; i < word; ++i)
    moved[static_cast<std::size_t>(i)] = line.text[static_cast<std::size_t>(blank + 1 + i)];
  new_line(line);
  send(moved.data(), static_cast<std::size_t>(word));
  line.text = moved;
  line.column = word;
}

void show_key(ChatLine& line, Side side, std::uint8_t key) {
  if (key == '\r') {
    new_line(line);
    return;
  }
  if (key == 0x08 || key == 0x7F) {
    if (line.column > 0) {
      send("\b \b", 3);
      --line.column;
    }
    return;
  }
  if (key < 0x20) return;  // line feeds and other controls
  use_colour(line, side);
  if (line.column >= line_width) {
    if (key == ' ') {
      new_line(line);
      return;
    }
    wrap(line);
  }
  const char c = static_cast<char>(key);
  send(&c, 1);
  line.text[static_cast<std::size_t>(line.column++)] = c;
}

void log_event(int event) {
  if (door_session.log_event_hook) door_session.log_event_hook(event);
}

}  // namespace

void door_sysop_chat() {
  DoorSession& s = door_session;
  if (s.chat_active) return;
  s.chat_active = true;
  const std::int16_t attribute_before = s.current_attribute;
  log_event(chat_event);
  door_print_text(chat_start_text);
  input_queue_clear();

  // Passes of the service run inside the chat; they end it through chat_active.
  const bool was_in_service = s.in_service;
  s.in_service = false;
  ChatLine line;
  SideDecoder sysop_keys;
  SideDecoder caller_keys;
  while (s.chat_active) {
    door_service();
    std::uint8_t key = 0;
    bool local = false;
    while (s.chat_active && input_queue_pop(key, &local)) {
      SideDecoder& decoder = local ? sysop_keys : caller_keys;
      if (decoder.accept(key)) show_key(line, local ? Side::sysop : Side::caller, key);
    }
    if (s.chat_active) platform::wait_for_input(door_service_next_due_ms());
  }
  s.in_service = was_in_service;

  door_set_colour(attribute_before >= 0 ? attribute_before : 0x07);
  door_print_text(chat_end_text);
  log_event(chat_end_event);
}
