// Local login and the caller's terminal: the ANSI and RIP probes and, when the probe found no
// ANSI, the terminal questions.
#include "poll/terminal_setup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/log_file.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/wait.h"
#include "poll/screen_frame.h"

namespace {

// Takes the caller's name for a local login and finds out which graphics the terminal shows.
// detect_terminal sends requests and lets wait_for_reply watch the incoming keys, while
// ask_terminal_modes puts yes or no questions. Both record what they learn in door_session.
constexpr std::string_view ansi_probe = "\x1b[6n\r    \r";
constexpr std::string_view rip_probe = "!|1K|10000$RIPVER$|#|#|#\r                        \r";
constexpr std::uint32_t probe_ticks = 12;

// Input is cleared first so that earlier keys cannot pass for the reply, and again afterwards so
// that the rest of a reply is not read as typing. The flag is only ever raised; silence leaves it
// as it was.
void probe(std::string_view request, const char* reply, bool& flag) {
  door_clear_input();
  door_send_raw(request.data(), request.size(), false);
  if (wait_for_reply(reply, probe_ticks)) flag = true;
  door_clear_input();
}

bool ask(const char* question) {
  door_print_string(question);
  return door_pick_key("JN") == 'J';
}

}  // namespace

void local_login() {
  DoorSession& s = door_session;
  print_styled("\r\nLokaler Login: ");
  std::array<char, 36> name{};
  door_read_line(name.data(), 35, 32, 127);
  set_text(s.caller_name, name.data());
  set_text(s.caller_location, "LOKAL");
  s.caller_security = 64000;
  if (text_empty(s.caller_name)) set_text(s.caller_name, text_of(s.sysop_name));  // the sysop
  char line[80];
  std::snprintf(line, sizeof line, "%s enters LOCAL", s.caller_name.data());
  door_write_log(line);
}

int wait_for_reply(const char* pattern, std::uint32_t ticks) {
  const std::uint32_t start = platform::clock_ticks();
  std::size_t n = std::strlen(pattern);
  // Only the first three characters count, the size of the window. A two-character pattern is
  // compared with the window's last two places, without regard to letter case.
  if (n > 3) n = 3;
  std::array<char, 3> window{};
  for (;;) {
    const int key = door_read_key(false);
    if (key != 0) {
      window = {window[1], window[2], static_cast<char>(key)};
      // An empty pattern matches nothing and runs into the time limit.
      bool equal = n > 0;
      for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(window[3 - n + i])) !=
            std::tolower(static_cast<unsigned char>(pattern[i])))
          equal = false;
      if (equal) return 1;
    }
    const std::uint32_t now = platform::clock_ticks();
    // From tick 100 with a limit of 12, the wait ends at tick 113. A reading below the start means
    // the count began again, and ends it too.
    if (now > start + ticks || now < start) return 0;
    // Nothing waiting: block until input arrives or the tick count passes the limit, counted
    // from the tick boundary, not from the probe.
    if (key == 0) {
      const std::int64_t limit_us = platform::us_until_tick(start + ticks + 1);
      // Wakes early when a door service falls due, and waits at least one microsecond even if the
      // limit has passed.
      platform::wait_for_input_us(
          std::max<std::int64_t>(1, std::min(limit_us, door_service_next_due_ms() * 1000)));
    }
  }
}

void detect_terminal() {
  DoorSession& s = door_session;
  // At rate 0 ANSI is taken as given and neither probe is sent.
  if (s.baud_rate == 0) {
    s.ansi = true;
    return;
  }
  if (!s.ansi) probe(ansi_probe, "\x1b[", s.ansi);
  if (!s.rip) probe(rip_probe, "RIP", s.rip);
}

void ask_terminal_modes() {
  DoorSession& s = door_session;
  door_clear_screen();
  // The first no ends the questions, so AVATAR is asked about only after a yes to both ANSI and
  // RIP.
  if (!ask(CP437("\r\n\nUnterstützt Dein System ANSI-Grafiken [J/N]?").c_str())) return;
  s.ansi = true;
  if (!ask(CP437("\r\n\nUnterstützt Dein System RIP-Grafiken [J/N]?").c_str())) return;
  s.rip = true;
  if (ask("\r\n\nUnterstuetzt Dein System AVATAR-Grafiken [J/N]?")) s.avatar = true;
}
