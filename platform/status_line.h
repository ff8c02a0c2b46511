// The local status line in the standard style: rows 24 and 25 of the console model, drawn
// from a plain record of values. Row 24 names the caller, the location and the program; row 25
// shows node, security, time left, the time of day and the keyboard-off and sysop-next
// indicators. The help view lists the system operator's keys.
#pragma once

#include <array>
#include <string_view>

#include "platform/console.h"

namespace platform {

inline constexpr int status_line_top = output_window_bottom + 1;  // rows 24 and 25
inline constexpr std::uint8_t status_line_attribute = 0x70;       // black on grey
inline constexpr std::uint8_t status_indicator_attribute = 0x4F;  // bright white on red

struct StatusLineValues {
  std::string_view caller_name;
  std::string_view caller_location;
  std::string_view program_name;
  unsigned node = 0;
  unsigned security = 0;
  int time_left = 0;  // minutes
  int hour = 0;       // time of day
  int minute = 0;
  bool keyboard_off = false;
  bool sysop_next = false;
};

enum class StatusLineView { normal, help };

using StatusRow = std::array<Cell, screen_columns>;
struct StatusLineRows {
  StatusRow top;
  StatusRow bottom;
};

// The two rows as cells (pure; texts longer than their room are cut).
StatusLineRows status_line_compose(const StatusLineValues& values, StatusLineView view);
// Puts the rows on the console: every cell when `full`, else only the cells that differ.
void status_line_draw(const StatusLineValues& values, StatusLineView view, bool full);
// Blanks rows 24 and 25 (grey on black), touching only cells that are not blank already.
void status_line_remove();

}  // namespace platform
