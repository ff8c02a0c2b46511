// Colour-coded formatted output: the colour-word grammar, minimal ANSI and AVATAR colour
// changes, and the raw sends that every other output goes through.
#include "door/colour_output.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "door/background_service.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/fixed_text.h"
#include "platform/link.h"
#include "platform/wait.h"

namespace {

// PC colour number to SGR foreground code (background is +10).
constexpr std::array<int, 8> sgr_foreground = {30, 34, 32, 36, 31, 35, 33, 37};

// Which colour each position of the word table stands for; -1 for the modifiers.
constexpr std::array<int, colour_word_count> colour_of_word = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7, -1, -1};
constexpr int word_bright = 10;
constexpr int word_flashing = 11;

// Longest wait for a slow caller inside a pass of the background service.
constexpr std::uint32_t nested_send_ticks = 192;

// The bytes of the open CallerBatch.
struct Batch {
  std::array<char, 4096> bytes{};
  std::size_t length = 0;
  int depth = 0;
};
Batch batch;

// The formatted text of door_print: at most 511 characters and the terminator.
std::array<char, 512> format_buffer;

// Queues bytes on the line, running the background service while the caller is slow to read.
// Inside a pass of the service (its own messages) the service cannot run, so a caller who
// stops reading would hold the door for ever: there the wait is bounded like the hang-up's
// drain, and what the line did not take is dropped.
void send_to_caller(const char* bytes, std::size_t length) {
  std::int64_t started = -1;  // read once the line is slow: most sends are taken at once
  while (length > 0) {
    const std::size_t accepted = platform::link_send(bytes, length);
    bytes += accepted;
    length -= accepted;
    if (length == 0) break;
    if (started < 0) started = platform::monotonic_ms();
    if (door_session.in_service) {
      if (platform::monotonic_ms() - started > platform::ticks_to_ms(nested_send_ticks)) return;
      platform::sleep_ms(20);  // input is not taken here, so a wait for input would not block
      continue;
    }
    door_service();
    platform::wait_for_input(door_service_next_due_ms());
  }
}

void show_stand_ins(char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) bytes[i] = literal_shown(bytes[i]);
}

// A colour parameter: 0 to 47.
void append_parameter(char* out, std::size_t& length, int value) {
  if (length > 2) out[length++] = ';';
  if (value >= 10) out[length++] = static_cast<char>('0' + value / 10);
  out[length++] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::uint8_t door_colour_from_name(const char* text, char delimiter, const char** stop) {
  std::uint8_t attribute = 0x07;
  bool colour_seen = false;
  const char* p = text;
  auto ends_word = [delimiter](char c) {
    return c == '\0' || c == ' ' || c == '\t' || (delimiter != 0 && c == delimiter);
  };
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || (delimiter != 0 && *p == delimiter)) break;
    std::array<char, 33> word{};
    std::size_t length = 0;
    for (; !ends_word(*p); ++p)
      if (length + 1 < word.size())
        word[length++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    for (int i = 0; i < colour_word_count; ++i) {
      if (std::strcmp(word.data(), door_session.colour_words[static_cast<std::size_t>(i)].data()) != 0)
        continue;
      if (i == word_bright) {
        attribute |= 0x08;
      } else if (i == word_flashing) {
        attribute |= 0x80;
      } else {
        const int colour = colour_of_word[static_cast<std::size_t>(i)];
        if (!colour_seen)
          attribute = static_cast<std::uint8_t>((attribute & 0xF8) | colour);
        else
          attribute = static_cast<std::uint8_t>((attribute & 0x8F) | (colour << 4));
        colour_seen = true;
      }
      break;
    }
  }
  if (stop) *stop = p;
  return attribute;
}

std::size_t ansi_colour_sequence(int current, std::uint8_t attribute, char* out) {
  const bool blink = attribute & 0x80, bright = attribute & 0x08;
  const int foreground = attribute & 0x07, background = (attribute >> 4) & 0x07;
  std::size_t length = 2;
  out[0] = '\x1b';
  out[1] = '[';
  const bool was_blink = current >= 0 && (current & 0x80);
  const bool was_bright = current >= 0 && (current & 0x08);
  if (current < 0 || (was_blink && !blink) || (was_bright && !bright)) {
    append_parameter(out, length, 0);
    if (blink) append_parameter(out, length, 5);
    if (bright) append_parameter(out, length, 1);
    append_parameter(out, length, sgr_foreground[static_cast<std::size_t>(foreground)]);
    append_parameter(out, length, sgr_foreground[static_cast<std::size_t>(background)] + 10);
  } else {
    if (blink && !was_blink) append_parameter(out, length, 5);
    if (bright && !was_bright) append_parameter(out, length, 1);
    if (foreground != (current & 0x07))
      append_parameter(out, length, sgr_foreground[static_cast<std::size_t>(foreground)]);
    if (background != ((current >> 4) & 0x07))
      append_parameter(out, length, sgr_foreground[static_cast<std::size_t>(background)] + 10);
  }
  if (length == 2) {
    out[0] = '\0';
    return 0;
  }
  out[length++] = 'm';
  out[length] = '\0';
  return length;
}

void door_set_colour(int attribute) {
  if (attribute == -1) return;
  door_start();
  DoorSession& s = door_session;
  const auto value = static_cast<std::uint8_t>(attribute);
  if (s.avatar) {
    if (s.current_attribute == value) return;
    s.current_attribute = value;
    platform::console_set_attribute(value);
    const char sequence[3] = {0x16, 0x01, static_cast<char>(value)};
    door_send_raw(sequence, sizeof sequence, false);
  } else if (s.ansi) {
    if (s.current_attribute == value) {
      platform::console_set_attribute(value);
      return;
    }
    char sequence[24];
    const std::size_t length = ansi_colour_sequence(s.current_attribute, value, sequence);
    if (length) door_send_raw(sequence, length, false);
    s.current_attribute = value;
    platform::console_set_attribute(value);
  }
}

void send_batch() {
  const std::size_t length = batch.length;
  batch.length = 0;
  const int depth = batch.depth;
  batch.depth = 0;  // the send below goes out on its own
  door_send_raw(batch.bytes.data(), length, false);
  batch.depth = depth;
}

CallerBatch::CallerBatch() { ++batch.depth; }

CallerBatch::~CallerBatch() {
  if (--batch.depth == 0 && batch.length > 0) send_batch();
}

void door_send_raw(const char* bytes, std::size_t length, bool local_echo) {
  door_start();
  if (batch.depth > 0 && door_session.baud_rate != 0 && !door_session.in_service) {
    if (batch.length + length > batch.bytes.size()) send_batch();
    if (length > batch.bytes.size()) {
      const int depth = batch.depth;
      batch.depth = 0;
      door_send_raw(bytes, length, local_echo);
      batch.depth = depth;
      return;
    }
    std::memcpy(batch.bytes.data() + batch.length, bytes, length);
    batch.length += length;
    if (local_echo) platform::console_write(std::string_view(bytes, length));
    return;
  }
  door_service();
  if (door_session.baud_rate != 0) send_to_caller(bytes, length);
  if (local_echo) platform::console_write(std::string_view(bytes, length));
  door_service();
}

void door_print_text(const char* text) { door_send_raw(text, std::strlen(text), true); }

namespace {

// The byte door_literal writes for each byte of a text: controls as '?', the characters with a
// meaning as their stand-ins.
constexpr std::array<char, 256> literal_form = [] {
  std::array<char, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = cp437::printable(static_cast<char>(b));
  for (std::size_t i = 0; i < literal_characters.size(); ++i)
    table[static_cast<unsigned char>(literal_characters[i])] = literal_stand_ins[i];
  return table;
}();

}  // namespace

void door_literal_into(std::string_view text, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  const std::size_t length = std::min(text.size(), capacity - 1);
  for (std::size_t i = 0; i < length; ++i) out[i] = literal_form[static_cast<unsigned char>(text[i])];
  out[length] = '\0';
}

namespace {

// The colour-code walk of door_print over its formatted text in format_buffer; its runs and
// colour changes leave as one block.
void print_formatted() {
  const CallerBatch one_send;
  char* text = format_buffer.data();
  const char quote = door_session.colour_quote;
  const char prefix = door_session.attribute_prefix;
  if (quote == 0 && prefix == 0) {
    show_stand_ins(text, std::strlen(text));
    door_print_text(text);
    return;
  }
  char* run = text;
  bool code_met = false;
  // A plain run goes out with its stand-ins shown as their characters; the walk has passed it.
  auto flush_run = [&run](const char* end) {
    if (end <= run) return;
    const auto length = static_cast<std::size_t>(end - run);
    show_stand_ins(run, length);
    door_send_raw(run, length, true);
  };
  // The bytes that start a code; the runs between them are passed over in one step.
  const char starts[3] = {quote != 0 ? quote : prefix, prefix, '\0'};
  char* p = text;
  while (*(p += std::strcspn(p, starts))) {
    if (quote != 0 && *p == quote) {
      code_met = true;
      flush_run(p);
      if (p[1] == '\0') return;
      const char* stop = nullptr;
      const std::uint8_t attribute = door_colour_from_name(p + 1, quote, &stop);
      door_set_colour(attribute);
      if (*stop != quote) return;  // unclosed: the rest was colour words
      p += stop - p + 1;
      run = p;
    } else if (prefix != 0 && *p == prefix) {
      code_met = true;
      flush_run(p);
      if (p[1] == '\0') return;
      door_set_colour(static_cast<std::uint8_t>(p[1]));
      p += 2;
      run = p;
    }
  }
  if (!code_met) {
    show_stand_ins(text, static_cast<std::size_t>(p - text));
    door_print_text(text);
    return;
  }
  flush_run(p);
}

}  // namespace

void door_print(const char* format, ...) {
  door_start();
  std::va_list args;
  va_start(args, format);
  const int formatted = std::vsnprintf(format_buffer.data(), format_buffer.size(), format, args);
  va_end(args);
  if (formatted < 0) return;
  print_formatted();
}

void door_print_string(const char* text) {
  door_start();
  const std::size_t length = std::min(std::strlen(text), format_buffer.size() - 1);
  std::memcpy(format_buffer.data(), text, length);
  format_buffer[length] = '\0';
  print_formatted();
}
