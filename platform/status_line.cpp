// The standard status line: composition of the two rows as cells, and drawing them onto the
// console model (the console view shows whatever changed).
#include "platform/status_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/cp437.h"

namespace platform {

namespace {

// Writes `text` into `row` from column `column` (1-based), stopping before `limit_column`.
// Returns the column after the last cell written.
int put_text(StatusRow& row, int column, std::string_view text, std::uint8_t attribute,
             int limit_column = screen_columns + 1) {
  for (const char c : text) {
    if (column >= limit_column || column > screen_columns) break;
    Cell& cell = row[static_cast<std::size_t>(column - 1)];
    cell.character = static_cast<std::uint8_t>(c);
    cell.attribute = attribute;
    ++column;
  }
  return column;
}

StatusRow blank_row(std::uint8_t attribute) {
  StatusRow row;
  row.fill(Cell{' ', attribute});
  return row;
}

void compose_normal(const StatusLineValues& v, StatusLineRows& out) {
  // Row 24: the caller on the left, the program on the right; the caller wins when both
  // do not fit.
  int column = put_text(out.top, 2, v.caller_name, status_line_attribute);
  if (!v.caller_location.empty()) {
    column = put_text(out.top, column, " of ", status_line_attribute);
    column = put_text(out.top, column, v.caller_location, status_line_attribute);
  }
  const int room = screen_columns - column;  // keeps one blank after the caller and at the end
  if (room > 1 && !v.program_name.empty()) {
    const std::string_view name = v.program_name.substr(
        0, std::min<std::size_t>(v.program_name.size(), static_cast<std::size_t>(room - 1)));
    put_text(out.top, screen_columns - static_cast<int>(name.size()), name,
             status_line_attribute);
  }

  // Row 25: the numbers on the left, the indicators at the right end.
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "Node %u  Security %u  Time left %d min  %02d:%02d",
                v.node, v.security, v.time_left, v.hour, v.minute);
  put_text(out.bottom, 2, numbers, status_line_attribute);

  constexpr std::string_view keyboard_text = "KEYBOARD OFF";
  constexpr std::string_view sysop_text = "SYSOP NEXT";
  int right = screen_columns;  // last free column, keeping column 80 blank
  if (v.sysop_next) {
    right -= static_cast<int>(sysop_text.size());
    put_text(out.bottom, right, sysop_text, status_indicator_attribute);
    right -= 2;
  }
  if (v.keyboard_off) {
    right -= static_cast<int>(keyboard_text.size());
    put_text(out.bottom, right, keyboard_text, status_indicator_attribute);
  }
}

void compose_help(StatusLineRows& out) {
  constexpr std::string_view top =
      " Alt+H Hang up  Alt+L Lock out  Alt+D Back to BBS  Alt+J Shell  Alt+C Chat";
  const auto& bottom =
      CP437(" Alt+K Keyboard  Alt+N Sysop next  ↑↓ Minute  F1 Status  F9 Help  F10 None");
  put_text(out.top, 1, top, status_line_attribute);
  put_text(out.bottom, 1, bottom.view(), status_line_attribute);
}

// Writes the runs of `row` that differ from the console (all of it when `full`).
void draw_row(int screen_row, const StatusRow& row, bool full) {
  int column = 1;
  while (column <= screen_columns) {
    const auto differs = [&](int c) {
      return full || console_cell(screen_row, c) != row[static_cast<std::size_t>(c - 1)];
    };
    if (!differs(column)) {
      ++column;
      continue;
    }
    int end = column;
    while (end < screen_columns && differs(end + 1)) ++end;
    const std::vector<Cell> run(row.begin() + (column - 1), row.begin() + end);
    console_write_block(column, screen_row, end, screen_row, run);
    column = end + 1;
  }
}

}  // namespace

StatusLineRows status_line_compose(const StatusLineValues& values, StatusLineView view) {
  StatusLineRows out{blank_row(status_line_attribute), blank_row(status_line_attribute)};
  if (view == StatusLineView::help)
    compose_help(out);
  else
    compose_normal(values, out);
  return out;
}

void status_line_draw(const StatusLineValues& values, StatusLineView view, bool full) {
  const StatusLineRows rows = status_line_compose(values, view);
  draw_row(status_line_top, rows.top, full);
  draw_row(status_line_top + 1, rows.bottom, full);
}

void status_line_remove() {
  const StatusRow blank = blank_row(0x07);
  draw_row(status_line_top, blank, false);
  draw_row(status_line_top + 1, blank, false);
}

}  // namespace platform
