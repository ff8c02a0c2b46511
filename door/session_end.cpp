// door_end in its fixed order, and the process-exit handler that ends a session the program
// simply left. The hang-up drops DTR on a serial line and closes the connection on the others.
#include "door/session_end.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "door/drop_file_write_back.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_view.h"
#include "platform/keyboard.h"
#include "platform/link.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace {

constexpr std::uint8_t terminating_attribute = 0x19;  // bright blue on blue
constexpr int terminating_top = 10;
constexpr int terminating_bottom = 14;
constexpr int terminating_text_row = 12;
// Text plus frame and a blank each side must fit 80 columns with the window starting at 1.
constexpr std::size_t longest_terminating_text = 74;
constexpr std::uint32_t drain_ticks = 192;  // about 10.5 seconds
constexpr std::int64_t carrier_drop_ms = 5000;
constexpr std::int64_t carrier_poll_ms = 100;

std::int16_t clamp16(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// Input that keeps arriving during the hang-up is thrown away.
void discard_input() {
  std::array<char, 256> discard;
  while (platform::link_receive(discard.data(), discard.size()) > 0) {
  }
  while (platform::keyboard_read()) {
  }
}

// Drop DTR until the modem lets the carrier go (at most 5 seconds), then raise it again.
void drop_dtr() {
  platform::link_wait_sent(platform::ticks_to_ms(drain_ticks));
  platform::link_set_dtr(false);
  const std::int64_t deadline = platform::monotonic_ms() + carrier_drop_ms;
  for (;;) {
    discard_input();
    if (!platform::link_carrier()) break;
    const std::int64_t left = deadline - platform::monotonic_ms();
    if (left <= 0) break;
    platform::sleep_ms(std::min(left, carrier_poll_ms));
  }
  platform::link_set_dtr(true);
}

void hang_up_line() {
  switch (platform::link_kind()) {
    case platform::LinkKind::serial:
    case platform::LinkKind::fake:
      drop_dtr();
      break;
    case platform::LinkKind::stdio:
    case platform::LinkKind::descriptor:
      platform::link_hang_up();  // drains (bounded), then shuts the connection down
      break;
    case platform::LinkKind::none:
      break;
  }
}

void give_back_local_screen(bool clear) {
  platform::ConsoleState& console = platform::console();
  console.window_top = 1;
  console.window_bottom = platform::screen_rows;
  platform::console_set_attribute(0x07);
  if (clear)
    platform::console_clear_window(0x07);
  else
    platform::console_move_cursor(1, 1);
  platform::console_view_present();
}

void close_line() {
  if (!platform::link_is_open()) return;
  // What the caller was last told (time used up, inactivity) still goes out first.
  if (platform::link_carrier() && platform::link_pending_output() > 0)
    platform::link_wait_sent(platform::ticks_to_ms(drain_ticks));
  platform::link_close();
}

}  // namespace

platform::ConsoleWindow door_open_terminating_window(std::string_view text) {
  text = text.substr(0, std::min(text.size(), longest_terminating_text));
  const int width = static_cast<int>(text.size()) + 4;
  const int left = 40 - width / 2;
  platform::ConsoleWindow window(left, terminating_top, left + width - 1, terminating_bottom,
                                 terminating_attribute, platform::single_frame);
  platform::console_write_at(terminating_text_row, 42 - width / 2, text, terminating_attribute);
  platform::console_view_present();
  return window;
}

void door_end(int errorlevel, bool hang_up) {
  DoorSession& s = door_session;
  if (!s.session_active) door_start();

  // Time: the withheld minutes go back; what the operator added or took beyond the minutes
  // that passed is carried into the minutes used today.
  s.time_left = clamp16(std::int64_t{s.time_left} + s.withheld_minutes);
  const std::int64_t minutes =
      std::max<std::int64_t>(0, (platform::calendar_seconds() - s.start_time) / 60);
  s.caller_minutes_used_today = clamp16(std::int64_t{s.caller_minutes_used_today} +
                                        s.time_left_at_start - s.time_left - minutes);
  s.baud_rate = s.baud_at_start;  // the write-back carries the drop file's speed

  platform::ConsoleWindow terminating;
  if (hang_up && !text_empty(s.terminating_text))
    terminating = door_open_terminating_window(text_of(s.terminating_text));

  if (!text_empty(s.start_dir)) {
    platform::change_directory(s.start_dir.data());
    set_text(s.start_dir, "");
  }

  write_back_drop_file();
  for (auto& line : s.kept_lines) set_text(line, "");
  s.kept_lines_reserved = false;

  if (s.log_close_hook) s.log_close_hook(errorlevel);

  // The line that is open (a session the drop file called local can have one, door_start).
  if (hang_up && platform::link_is_open()) hang_up_line();

  terminating.close();
  give_back_local_screen(s.clear_local_on_exit);
  close_line();
  s.session_active = false;

  if (!s.ended_by_exit_handler) platform::process_exit(errorlevel);
}

void door_exit_handler() {
  if (!door_session.session_active) return;
  door_session.ended_by_exit_handler = true;
  door_end(6, false);
}
