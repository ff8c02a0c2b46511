// Colour-coded formatted output: printf-style texts with colour words between backquotes
// ("`bright yellow`RETURN"), sent to the caller in the terminal's language (ANSI SGR or AVATAR)
// and mirrored on the local console.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Formats (cut at 511 characters) and prints with the colour codes interpreted.
void door_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// door_print("%s", text) without the formatting.
void door_print_string(const char* text);
// The attribute byte described by colour words; parsing stops at `delimiter` (0: none) or the
// end. `stop`, when given, receives the position where parsing ended.
std::uint8_t door_colour_from_name(const char* text, char delimiter = 0, const char** stop = nullptr);
// Makes the caller's terminal and the local console use this attribute; -1 does nothing.
void door_set_colour(int attribute);
// The SGR sequence that changes an ANSI terminal from `current` (-1: unknown) to `attribute`;
// empty when nothing needs to be sent. Returns its length; `out` holds at least 24 bytes.
std::size_t ansi_colour_sequence(int current, std::uint8_t attribute, char* out);
// Sends bytes to the caller (when there is one); shows them locally when `local_echo`.
void door_send_raw(const char* bytes, std::size_t length, bool local_echo);
// While one is open, the caller's bytes of door_send_raw collect and leave in one send (and
// one pair of service passes) when it closes or fills; the local console is drawn at once.
// For the many small pieces of one drawing step (a restore); nested batches join the outer.
class CallerBatch {
 public:
  CallerBatch();
  ~CallerBatch();
  CallerBatch(const CallerBatch&) = delete;
  CallerBatch& operator=(const CallerBatch&) = delete;
};
// A whole string, unformatted: to the caller when connected, always to the local console.
void door_print_text(const char* text);

// ---- texts from outside the program ----
//
// Texts that callers typed (questions, answers) and texts from drop and data files (names) are
// shown as they are: a backquote or "@" in them is no colour code, a "|" or "^" no menu item
// end or hotkey mark, and a control byte never reaches a terminal. Such a text goes into a
// door_print argument or a door_menu item string as door_literal(text).c_str(): each of the
// four characters with a meaning there is swapped for a stand-in byte of its own (one byte for
// one, so printf widths and precisions still count right), and control bytes become '?'.
// door_print and door_menu show a stand-in as its character and never act on it.

inline constexpr std::array<char, 4> literal_characters = {'`', '@', '|', '^'};
// The stand-ins, by position in literal_characters. They are control bytes that door_literal
// never lets through otherwise and that the program's own texts do not use.
inline constexpr std::array<char, 4> literal_stand_ins = {'\x1c', '\x1d', '\x1e', '\x1f'};

// The character a byte of a door_print text or a menu item string shows: a stand-in gives its
// character, any other byte itself.
inline constexpr std::array<char, 256> literal_shown_table = [] {
  std::array<char, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<char>(b);
  for (std::size_t i = 0; i < literal_stand_ins.size(); ++i)
    table[static_cast<unsigned char>(literal_stand_ins[i])] = literal_characters[i];
  return table;
}();
constexpr char literal_shown(char byte) { return literal_shown_table[static_cast<unsigned char>(byte)]; }

// The literal form of a text, as long as the field it came from.
template <std::size_t N>
struct LiteralText {
  std::array<char, N> bytes{};
  const char* c_str() const { return bytes.data(); }
};

// Writes the literal form of `text`, cut to capacity - 1 bytes, and its terminator.
void door_literal_into(std::string_view text, char* out, std::size_t capacity);

template <std::size_t N>
LiteralText<N> door_literal(const std::array<char, N>& field) {  // a FixedText field
  LiteralText<N> out;
  door_literal_into(std::string_view(field.data(), ::strnlen(field.data(), N)), out.bytes.data(), N);
  return out;
}
template <std::size_t N>
LiteralText<N> door_literal(const char (&text)[N]) {  // a text buffer
  LiteralText<N> out;
  door_literal_into(std::string_view(text, ::strnlen(text, N)), out.bytes.data(), N);
  return out;
}
