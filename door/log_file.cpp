// The activity log: header and entry lines in their fixed formats, the session's log texts
// formatted without ever handing a program-set text to printf as a format, and the two hooks
// through which the rest of the kit logs while the log is open. The file is appended to
// without following a link, one write per line.
#include "door/log_file.h"

#include <array>
#include <cstdio>
#include <string>
#include <ctime>
#include <string_view>

#include "door/session.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/file_replace.h"

namespace {

constexpr std::array<const char*, 7> day_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum LogText : int {
  carrier_lost_text = 0,
  errorlevel_text = 5,
  chat_paging_event = 8,
  entering_text = 11,
  chat_reason_text = 12,
  exiting_text = 13,
};
constexpr int highest_event = 11;
constexpr std::size_t chat_reason_line_limit = 67;

// The open log file; closed on every way out of the process.
struct LogStream {
  platform::AppendFile file;
  void close() { file.close(); }
};
LogStream log_stream;
std::string reported_log_name;  // the log whose failure to open was reported

// The log counts as open only while its close hook is installed: a session record reset
// behind the log's back (a new session in the same process) closes the stale stream.
bool log_open() {
  if (log_stream.file && door_session.log_close_hook == nullptr) log_stream.close();
  return static_cast<bool>(log_stream.file);
}

// One write per line, so each line reaches the file whole. The program's own `prefix` is
// written as a DOS text stream writes it (every line feed becomes CR LF); in `text` every
// byte below 32 and 127, line feeds included, becomes '?': names and texts from drop files and
// data files can neither forge a line nor reach the sysop's terminal as sequences.
void put_line(std::string_view prefix, std::string_view text) {
  std::string line;
  for (const char c : prefix) {
    if (c == '\n') line += '\r';
    line += c;
  }
  line += cp437::printable(text);
  line += "\r\n";
  log_stream.file.write(line);
}

void write_entry(const char* text) {
  const std::tm t = platform::local_time(platform::calendar_seconds());
  // "> %2.2d:%02.2d:%02.2d" and ">  %1.1d:..." of old: the hour in two columns, a blank
  // instead of a leading zero.
  char stamp[32];
  if (t.tm_hour >= 10)
    std::snprintf(stamp, sizeof stamp, "> %.2d:%.2d:%.2d  ", t.tm_hour, t.tm_min, t.tm_sec);
  else
    std::snprintf(stamp, sizeof stamp, ">  %.1d:%.2d:%.2d  ", t.tm_hour, t.tm_min, t.tm_sec);
  put_line(stamp, text);
}

void write_header() {
  const std::tm t = platform::local_time(platform::calendar_seconds());
  char header[64];
  // The two digits of the year that the format was made for: 95 for 1995, 26 for 2026.
  std::snprintf(header, sizeof header, "\n----------  %s %.2d %s %.2d, ",
                day_names[static_cast<std::size_t>(t.tm_wday % 7)], t.tm_mday,
                month_names[static_cast<std::size_t>(t.tm_mon % 12)], (t.tm_year % 100 + 100) % 100);
  put_line(header, text_of(door_session.program_name));
}

// The operator learns once per log name why nothing is logged; the caller never does.
void report_open_failure(platform::ReplaceError error) {
  if (reported_log_name == text_of(door_session.log_file_name)) return;
  reported_log_name = text_of(door_session.log_file_name);
  std::fprintf(stderr, "Cannot open log file %s: %s; nothing is logged\n",
               cp437::printable(text_of(door_session.log_file_name)).c_str(),
               platform::replace_error_text(error));
  std::fflush(stderr);
}

// Formats `format` with one argument: the first conversion of the argument's kind ('s' or
// 'd') takes it, "%%" gives '%', every other conversion is copied as written. A program may
// replace the log texts, so they are never passed to printf as formats.
template <std::size_t N>
void format_one(FixedText<N>& out, const char* format, char kind, const char* text, int number) {
  set_text(out, "");
  bool used = false;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      const char* run = p;
      while (*p && *p != '%') ++p;
      append_text(out, std::string_view(run, static_cast<std::size_t>(p - run)));
      continue;
    }
    if (p[1] == '%') {
      append_text(out, "%");
      p += 2;
      continue;
    }
    const char* directive = p++;
    while (*p && std::string_view("-+ #0123456789.").find(*p) != std::string_view::npos) ++p;
    const char conversion = *p;
    if (conversion) ++p;
    const std::string_view written(directive, static_cast<std::size_t>(p - directive));
    const bool matches = kind == 's' ? conversion == 's' : (conversion == 'd' || conversion == 'i');
    if (used || !matches || written.size() > 16) {
      append_text(out, written);
      continue;
    }
    char one_directive[20];
    std::snprintf(one_directive, sizeof one_directive, "%.*s", static_cast<int>(written.size()),
                  written.data());
    char piece[N];
    if (kind == 's')
      std::snprintf(piece, sizeof piece, one_directive, text);
    else
      std::snprintf(piece, sizeof piece, one_directive, number);
    append_text(out, piece);
    used = true;
  }
}

const char* log_text(int index) {
  return door_session.session_log_texts[static_cast<std::size_t>(index)].data();
}

}  // namespace

int door_write_log(const char* text) {
  if (!door_session.session_active) door_start();
  if (door_session.logging_disabled) return 1;
  if (!log_open() && door_open_log() == 0) return 0;
  write_entry(text);
  return 1;
}

int door_open_log() {
  if (!door_session.session_active) door_start();
  if (door_session.logging_disabled) return 1;
  if (log_open()) return 1;
  platform::ReplaceError error = platform::ReplaceError::none;
  log_stream.file = platform::open_append_file(door_session.log_file_name.data(), error);
  if (!log_stream.file) {
    report_open_failure(error);
    return 0;
  }
  reported_log_name.clear();
  door_session.log_event_hook = [](int event) { door_log_event(event); };
  door_session.log_close_hook = [](int errorlevel) { door_close_log(errorlevel); };
  write_header();
  FixedText<128> entering{};
  format_one(entering, log_text(entering_text), 's', text_of(door_session.caller_name).data(), 0);
  write_entry(entering.data());
  return 1;
}

int door_log_event(int event) {
  if (event < 0 || event > highest_event) return 0;
  door_write_log(log_text(event));
  if (event == chat_paging_event) {
    FixedText<chat_reason_line_limit + 1> reason{};  // cut after 67 characters
    format_one(reason, log_text(chat_reason_text), 's', text_of(door_session.chat_reason).data(),
               0);
    door_write_log(reason.data());
  }
  return 1;
}

void door_close_log(int errorlevel) {
  if (door_session.logging_disabled || !log_open()) return;
  FixedText<128> last{};
  if (door_session.ended_by_exit_handler)
    set_text(last, text_of(door_session.session_log_texts[exiting_text]));
  else if (door_session.exit_reason >= 1 && door_session.exit_reason <= 5)
    set_text(last, log_text(carrier_lost_text + door_session.exit_reason - 1));
  else
    format_one(last, log_text(errorlevel_text), 'd', nullptr, errorlevel);
  write_entry(last.data());
  log_stream.close();
  door_session.log_event_hook = nullptr;
  door_session.log_close_hook = nullptr;
}

bool door_log_is_open() { return log_open(); }
