// The console view: draws the console model on the operator's terminal as UTF-8 with SGR
// colours, sending only the cells that changed since the previous draw.
#include "platform/console_view.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace platform {

namespace {

struct View {
  bool attached = false;
  int fd = -1;
  bool have_shown = false;  // `shown` holds what the terminal shows
  ConsoleState shown;
  TerminalSize size;
  struct sigaction previous_winch {};
};

View view;

volatile sig_atomic_t view_fd_for_restorer = -1;
volatile sig_atomic_t terminal_resized = 0;

// SIGWINCH: the next draw measures the terminal and draws everything. The signal also ends a
// wait in poll() early, and every wait draws first.
void on_resize(int) { terminal_resized = 1; }

// The attribute of the notice on a terminal smaller than the picture: black on grey.
constexpr std::uint8_t notice_attribute = 0x70;

TerminalSize measure(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return TerminalSize{};
  return TerminalSize{ws.ws_row, ws.ws_col};
}

// PC colour number to ANSI colour number.
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Unchanged cells on the same row re-sent instead of a cursor move when the gap is this short.
constexpr int resend_gap = 4;

void append_number(std::string& out, int n) {
  char digits[12];
  const int length = std::snprintf(digits, sizeof digits, "%d", n);
  out.append(digits, static_cast<std::size_t>(length));
}

void append_position(std::string& out, int row, int column) {
  out += "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, column);
  out += 'H';
}

void append_attribute(std::string& out, std::uint8_t attribute) {
  const int foreground = ansi_colour[attribute & 7];
  const int background = ansi_colour[(attribute >> 4) & 7];
  out += "\x1b[0;";
  append_number(out, (attribute & 0x08 ? 90 : 30) + foreground);  // bright as 90-97
  out += ';';
  append_number(out, 40 + background);
  out += 'm';
}

void restore_terminal() {
  const int fd = view_fd_for_restorer;
  if (fd < 0) return;
  view_fd_for_restorer = -1;
  static const char reset[] = "\x1b[0m\x1b[?25h\r\n";
  ssize_t ignored = ::write(fd, reset, sizeof reset - 1);
  (void)ignored;
}

// Writes everything, waiting a little for a slow terminal; a terminal that is gone detaches.
void write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(view.fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{view.fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
    }
    view.attached = false;
    view_fd_for_restorer = -1;
    return;
  }
}

void view_at_exit() { console_view_detach(); }

}  // namespace

std::string console_size_notice(TerminalSize size) {
  char text[96];
  std::snprintf(text, sizeof text, "The local view needs 80 x 25; this terminal is %d x %d.",
                size.columns, size.rows);
  return text;
}

std::string console_frame_diff(const ConsoleState* before, const ConsoleState& after) {
  return console_frame_diff(before, after, TerminalSize{});
}

std::string console_frame_diff(const ConsoleState* before, const ConsoleState& after,
                               TerminalSize size) {
  // A smaller terminal shows the rows and columns that fit, and the notice in its last row.
  const bool small = size.rows < screen_rows || size.columns < screen_columns;
  const int rows_shown = small ? std::clamp(size.rows - 1, 0, screen_rows) : screen_rows;
  const int columns_shown = std::clamp(size.columns, 0, screen_columns);
  const auto cursor_shown = [&](const ConsoleState& state) {
    return state.cursor_visible && state.row <= rows_shown && state.column <= columns_shown;
  };

  std::string out;
  int at_row = -1;  // where the terminal's cursor is; -1 when not known
  int at_column = -1;
  int attribute = -1;  // the terminal's current attribute; -1 when not known
  bool drew = false;

  if (!before) out += "\x1b[0m\x1b[2J";
  if (!before && small && size.rows >= 1 && size.columns >= 2) {
    // Cut short of the last column, so that the terminal never waits to wrap in its last row.
    std::string notice = console_size_notice(size);
    notice.resize(std::min(notice.size(), static_cast<std::size_t>(size.columns - 1)));
    append_position(out, size.rows, 1);
    append_attribute(out, notice_attribute);
    attribute = notice_attribute;
    out += notice;
  }

  const auto draw_cell = [&](int row, int column) {
    const Cell& cell = after.cells[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
    if (cell.attribute != attribute) {
      append_attribute(out, cell.attribute);
      attribute = cell.attribute;
    }
    cp437::append_utf8(out, cp437::unicode_table[cell.character]);
    // After the last column the terminal's cursor waits to wrap: its place is not known.
    at_row = column < columns_shown ? row : -1;
    at_column = column + 1;
    drew = true;
  };

  for (int row = 1; row <= rows_shown; ++row) {
    for (int column = 1; column <= columns_shown; ++column) {
      const std::size_t i = static_cast<std::size_t>((row - 1) * screen_columns + column - 1);
      if (before && before->cells[i] == after.cells[i]) continue;
      if (at_row == row && at_column < column && column - at_column <= resend_gap) {
        while (at_column < column) draw_cell(row, at_column);
      } else if (at_row != row || at_column != column) {
        append_position(out, row, column);
      }
      draw_cell(row, column);
    }
  }

  const bool cursor_moved = !before || before->row != after.row || before->column != after.column;
  const bool shown_now = cursor_shown(after);
  if ((drew || cursor_moved) && after.row <= rows_shown && after.column <= columns_shown)
    append_position(out, after.row, after.column);
  if (!before || cursor_shown(*before) != shown_now) out += shown_now ? "\x1b[?25h" : "\x1b[?25l";
  return out;
}

bool console_view_attach(int fd) {
  if (fake_keyboard_enabled()) return false;  // unit tests never draw on the real terminal
  if (view.attached) console_view_detach();
  if (fd < 0 || !::isatty(fd)) return false;
  view.fd = fd;
  view.attached = true;
  view.have_shown = false;
  view.size = measure(fd);
  terminal_resized = 0;
  struct sigaction resize {};
  resize.sa_handler = on_resize;
  sigemptyset(&resize.sa_mask);
  ::sigaction(SIGWINCH, &resize, &view.previous_winch);
  view_fd_for_restorer = fd;
  process_register_restorer(restore_terminal);
  process_at_exit(view_at_exit);
  return true;
}

void console_view_detach() {
  if (!view.attached) return;
  console_view_present();
  ::sigaction(SIGWINCH, &view.previous_winch, nullptr);
  if (!view.attached) return;  // the terminal went away while drawing
  std::string last = "\x1b[0m";
  append_position(last, screen_rows, 1);
  last += "\x1b[?25h\r\n";
  write_all(last);
  view.attached = false;
  view.have_shown = false;
  view_fd_for_restorer = -1;
}

bool console_view_attached() { return view.attached; }

void console_view_present() {
  if (!view.attached) return;
  if (terminal_resized) {
    terminal_resized = 0;
    view.size = measure(view.fd);
    view.have_shown = false;  // a resized terminal has moved or lost what it showed
  }
  const ConsoleState& now = console();
  const std::string diff =
      console_frame_diff(view.have_shown ? &view.shown : nullptr, now, view.size);
  if (diff.empty()) return;
  write_all(diff);
  view.shown = now;
  view.have_shown = true;
}

void console_view_invalidate() { view.have_shown = false; }

}  // namespace platform
