// The frame of every poll screen (background, banners, status row, title) and the scene-style
// text conversion that the poll screens pass their texts through.
#include "poll/screen_frame.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/screen_file.h"
#include "door/terminal_ops.h"
#include "platform/fixed_text.h"
#include "platform/local_output.h"
#include "poll/poll_state.h"

namespace {

constexpr int status_row = 20, status_column = 3;

// Look-alike letters of the scene style, tested in this order on the same character.
struct LookAlike {
  char from_a, from_b;
  unsigned char to;
};
constexpr LookAlike look_alikes[] = {
    {'E', 'E', 0xEE}, {'J', 'j', 0xF5}, {'i', 'I', 0xAD}, {'N', 'n', 0xEF},
    {'f', 'F', 0x9F}, {'0', '0', 'o'},  {'O', 'O', '0'},  {'L', 'L', 0x9C},
};

std::string installed_background = installed_background_file;

// The background screen file, or a cleared screen when there is none, so that no screen keeps
// what the one before left.
void draw_background() {
  if (door_show_file(background_file_name)) return;
  if (door_show_file(installed_background.c_str())) return;
  door_set_colour(7);
  door_clear_screen();
}

}  // namespace

const char* apply_scene_style(const char* text) {
  if (poll_state.scene_style == 0) return text;
  platform::local_terminal_write("\a");
  char* line = poll_state.work_line.data();
  if (text != line) TextBuilder(line, poll_state.work_line.size()).put(text);
  for (char* p = line; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');

  bool in_code = false, first = true;
  char previous = ' ';
  for (char* p = line; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '`') in_code = !in_code;
    if (in_code && c != '`' && c != ' ') c = static_cast<unsigned char>(c + 32);
    if ((previous == ' ' || previous == '`') && c >= 'A' && c <= 'Z' && !in_code)
      c = static_cast<unsigned char>(c - 'A' + 'a');
    if (!in_code && !first && previous != '^' && previous != '\\')
      for (const LookAlike& l : look_alikes)
        if (c == static_cast<unsigned char>(l.from_a) || c == static_cast<unsigned char>(l.from_b))
          c = l.to;
    first = false;
    *p = static_cast<char>(c);
    previous = *p;
  }
  return line;
}

void print_literal(const char* text) { door_print_string(text); }

void print_styled(const char* text) { print_literal(apply_scene_style(text)); }

void show_status(const char* message, int wait) {
  door_move_cursor(status_row, status_column);
  TextBuilder(poll_state.status_text.data(), poll_state.status_text.size()).put_left(message, 77);
  print_literal(apply_scene_style(poll_state.status_text.data()));
  if (wait == 1) door_read_key(true);
}

void show_centred(int row, const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  const int column = (80 - length) / 2 + 1;
  door_move_cursor(row, column);
  const char* styled = apply_scene_style(text);
  if (styled != poll_state.status_text.data())
    TextBuilder(poll_state.status_text.data(), poll_state.status_text.size()).put(styled);
  print_literal(poll_state.status_text.data());
}

void set_installed_background(const char* path) {
  installed_background = path ? path : installed_background_file;
}

void draw_screen_frame(const char* title) {
  draw_background();
  const CallerBatch one_send;  // banners, status and title leave together
  door_set_colour(15);
  show_centred(1, poll_state.banner_top.data());
  show_centred(22, poll_state.banner_bottom.data());
  door_set_colour(10);
  show_status("OK", 0);
  door_set_colour(11);
  if (title) show_centred(3, title);
}
