// The background service: the pass that keeps a session running (carrier, time, inactivity,
// the operator's keys, the caller's keys, the status line), the input queue it fills, and the
// blocking key read that sleeps until the next of its timers falls due.
#include "door/background_service.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "door/colour_output.h"
#include "door/session.h"
#include "door/session_end.h"
#include "door/sysop_chat.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/link.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/status_line.h"
#include "platform/wait.h"

namespace {

constexpr const char* inactivity_end_text =
    "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";
constexpr const char* inactivity_warning_text =
    "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
constexpr const char* time_used_up_text =
    "\n\rSorry, you have used up of your time for this session.\n\r\n\r";
constexpr const char* shell_wait_text = "\n\rPlease wait a moment...\n\r";
constexpr const char* shell_back_text = "\n\r...Thanks for waiting\n\r\n\r";

constexpr int shell_event = 6;
constexpr int shell_return_event = 7;
constexpr int status_line_none = 8;
constexpr int status_refresh_seconds = 3;
constexpr std::int16_t most_minutes = 1440;
constexpr std::size_t receive_per_pass = 1024;  // keeps one pass bounded under a flood
constexpr std::int64_t longest_sleep_ms = 60000;
// A wait inside a pass (output that the caller is slow to take): the pass's own timers cannot
// be served before it ends, so the wait is for the line, checked at this pace.
constexpr std::int64_t in_pass_sleep_ms = 1000;

enum class ExitReason : std::uint8_t {
  carrier_lost = 1,
  sysop_hang_up = 2,
  time_used_up = 3,
  inactivity = 4,
  back_to_bbs = 5,
};

// What a local key asks of the rest of the pass.
enum class KeyOutcome {
  next_key,       // read the next local key
  refresh_now,    // refresh the status line at once, then the caller's keys
  session_ended,  // door_end came back (only possible on the way out of the process)
};

// Clears the re-entrancy flag on every way out of a pass.
struct ServicePass {
  ServicePass() { door_session.in_service = true; }
  ~ServicePass() { door_session.in_service = false; }
  ServicePass(const ServicePass&) = delete;
  ServicePass& operator=(const ServicePass&) = delete;
};

void end_session(ExitReason reason, bool hang_up) {
  door_session.exit_reason = static_cast<std::uint8_t>(reason);
  door_end(static_cast<int>(reason), hang_up);
}

void log_event(int event) {
  if (door_session.log_event_hook) door_session.log_event_hook(event);
}

bool is_hot(std::uint16_t code, std::uint16_t hot_key) { return hot_key != 0 && code == hot_key; }

void note_activity(std::int64_t now) {
  door_session.last_key_time = now;
  door_session.inactivity_warned = false;  // a new idle period begins
}

std::size_t queue_capacity() {
  return std::min(door_session.input_keys.size(), door_session.input_local.size());
}

std::size_t queue_room() { return queue_capacity() - door_session.input_count; }

void queue_local_key(std::uint16_t code) {
  const auto character = static_cast<std::uint8_t>(code & 0xFF);
  if (character != 0) {
    input_queue_push(character, true);
    note_output_request(character);
    return;
  }
  // An extended key takes two entries, 0 and the scan code; both or neither.
  if (queue_room() < 2) return;
  input_queue_push(0, true);
  input_queue_push(static_cast<std::uint8_t>(code >> 8), true);
}

void run_shell() {
  if (!platform::shell_available()) return;
  log_event(shell_event);
  door_print_text(shell_wait_text);
  platform::link_flush();  // the caller sees the notice before the shell holds the door
  platform::shell_run(platform::shell_program());
  door_print_text(shell_back_text);
  log_event(shell_return_event);
}

KeyOutcome handle_local_key(std::uint16_t code, std::int64_t& now) {
  DoorSession& s = door_session;
  const HotKeys& hot = s.hot_keys;
  if (is_hot(code, hot.hang_up)) {
    end_session(ExitReason::sysop_hang_up, true);
    return KeyOutcome::session_ended;
  }
  if (is_hot(code, hot.lock_out)) {
    s.caller_security = 0;  // written back, so the BBS keeps the caller out
    end_session(ExitReason::sysop_hang_up, true);
    return KeyOutcome::session_ended;
  }
  if (is_hot(code, hot.return_to_bbs)) {
    end_session(ExitReason::back_to_bbs, false);
    return KeyOutcome::session_ended;
  }
  if (is_hot(code, hot.dos_shell)) {
    run_shell();
    now = platform::calendar_seconds();
    note_activity(now);  // the operator was busy, not the line idle
    return KeyOutcome::next_key;
  }
  if (is_hot(code, hot.chat)) {
    if (s.chat_active) {
      s.chat_active = false;
    } else {
      door_sysop_chat();
      now = platform::calendar_seconds();
    }
    return KeyOutcome::next_key;
  }
  if (s.chat_active && (code & 0xFF) == 0x1B) {
    s.chat_active = false;
    return KeyOutcome::next_key;
  }
  if (is_hot(code, hot.keyboard_toggle)) {
    s.remote_keyboard_on = !s.remote_keyboard_on;
    return KeyOutcome::refresh_now;
  }
  if (is_hot(code, hot.sysop_next)) {
    s.sysop_next = !s.sysop_next;
    return KeyOutcome::refresh_now;
  }
  if (is_hot(code, hot.minute_more)) {
    if (s.time_left < most_minutes) ++s.time_left;
    return KeyOutcome::refresh_now;
  }
  if (is_hot(code, hot.minute_less)) {
    if (s.time_left > 0) --s.time_left;
    return KeyOutcome::refresh_now;
  }
  for (std::size_t mode = 0; mode < hot.status_line_modes.size(); ++mode) {
    if (!is_hot(code, hot.status_line_modes[mode])) continue;
    // The operator's keys change only the mode; the status line stays on, so F1 after F10
    // brings it back.
    if (mode != s.status_line_mode && s.status_line_on) {
      s.status_line_mode = static_cast<std::uint8_t>(mode);
      door_refresh_status_line(true);
    }
    return KeyOutcome::next_key;
  }
  queue_local_key(code);
  return KeyOutcome::next_key;
}

// One pass; returns early where the session ended.
void service_pass() {
  DoorSession& s = door_session;
  // Coarse readings: a pass runs thousands of times a screen, and its timers count seconds.
  std::int64_t now = platform::coarse_calendar_seconds();

  // Carrier, and the host's hang-up or termination signal, which ends the call the same way.
  if (platform::termination_requested() || (s.baud_rate != 0 && !platform::link_carrier())) {
    end_session(ExitReason::carrier_lost, false);
    return;
  }

  // Inactivity.
  if (s.inactivity_timeout != s.seen_inactivity_timeout) {
    if (s.seen_inactivity_timeout == 0) s.last_key_time = now;
    s.seen_inactivity_timeout = s.inactivity_timeout;
  }
  if (s.inactivity_timeout != 0) {
    const std::int64_t limit = s.last_key_time + s.inactivity_timeout;
    if (limit <= now) {
      door_print_text(inactivity_end_text);
      end_session(ExitReason::inactivity, true);
      return;
    }
    if (limit <= now + s.inactivity_warning_lead) {
      if (!s.inactivity_warned) {
        s.inactivity_warned = true;
        door_print_text(inactivity_warning_text);
      }
    } else {
      s.inactivity_warned = false;
    }
  }

  // Minute count-down, one minute per pass.
  if (now >= s.next_minute_time) {
    s.next_minute_time += 60;
    s.status_refresh_due = true;
    if (s.time_left > std::numeric_limits<std::int16_t>::min()) --s.time_left;
    if (s.time_left <= 3) {
      char warning[96];
      std::snprintf(warning, sizeof warning,
                    "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r",
                    s.time_left);
      door_print_text(warning);
    }
  }

  // The operator's keyboard.
  bool refresh_now = false;
  while (!refresh_now) {
    const std::optional<std::uint16_t> code = platform::keyboard_read();
    if (!code) break;
    note_activity(now);
    const KeyOutcome outcome = handle_local_key(*code, now);
    if (outcome == KeyOutcome::session_ended) return;
    refresh_now = outcome == KeyOutcome::refresh_now;
  }

  // Status line.
  if (s.status_line_on != s.status_line_on_seen) {
    if (s.status_line_on) s.status_line_mode = 0;
    door_refresh_status_line(true);
  }
  if (refresh_now || now >= s.next_status_time || s.status_refresh_due) {
    s.next_status_time = now + status_refresh_seconds;
    s.status_refresh_due = false;
    if (s.status_line_on && s.status_line_mode != status_line_none) door_refresh_status_line(false);
  }

  // The caller's keys. Only as many as the queue can take leave the line: the rest stays
  // there, whole, until the door has read keys (a burst never loses part of a key).
  if (s.baud_rate != 0) {
    std::array<char, 64> received;
    std::size_t taken = 0;
    while (taken < receive_per_pass) {
      const std::size_t room = s.remote_keyboard_on ? queue_room() : received.size();
      if (room == 0) break;
      const std::size_t n = platform::link_receive(received.data(), std::min(room, received.size()));
      if (n == 0) break;
      taken += n;
      note_activity(now);  // also when the caller's keyboard is off
      if (!s.remote_keyboard_on) continue;
      for (std::size_t i = 0; i < n; ++i) {
        const auto key = static_cast<std::uint8_t>(received[i]);
        input_queue_push(key, false);
        note_output_request(key);
      }
    }
  }

  // Time used up, tested on every pass.
  if (s.time_left <= 0) {
    door_print_text(time_used_up_text);
    end_session(ExitReason::time_used_up, false);
    return;
  }

  s.last_service_tick = platform::coarse_clock_ticks();
}

// Work for the next pass whatever the time: a termination, a status line to draw again, a
// switch of the status line or a new inactivity limit not yet taken in.
bool pass_due_at_once(const DoorSession& s) {
  return platform::termination_requested() || s.status_refresh_due ||
         s.status_line_on != s.status_line_on_seen || s.inactivity_timeout != s.seen_inactivity_timeout;
}

// The session fields a pass acts on that the door may change between passes.
struct PassInputs {
  std::int16_t time_left;
  std::uint16_t inactivity_timeout;
  std::uint16_t inactivity_warning_lead;
  std::int64_t last_key_time;
  std::int64_t next_minute_time;
  std::int64_t next_status_time;
  bool status_line_on;
  std::uint8_t status_line_mode;
  bool status_refresh_due;
  bool remote_keyboard_on;

  static PassInputs of(const DoorSession& s) {
    return {s.time_left,        s.inactivity_timeout, s.inactivity_warning_lead, s.last_key_time,
            s.next_minute_time, s.next_status_time,   s.status_line_on,          s.status_line_mode,
            s.status_refresh_due, s.remote_keyboard_on};
  }
  bool operator==(const PassInputs& o) const {
    return time_left == o.time_left && inactivity_timeout == o.inactivity_timeout &&
           inactivity_warning_lead == o.inactivity_warning_lead && last_key_time == o.last_key_time &&
           next_minute_time == o.next_minute_time && next_status_time == o.next_status_time &&
           status_line_on == o.status_line_on && status_line_mode == o.status_line_mode &&
           status_refresh_due == o.status_refresh_due && remote_keyboard_on == o.remote_keyboard_on;
  }
};
PassInputs pass_seen_inputs{};

// A pass runs before and after every piece of output, thousands of times a screen. Its timers
// count seconds and the line is looked at no more than once a millisecond, so while the coarse
// clock shows the moment of the last whole pass, no wait has ended since, neither keyboard nor
// line has news and the door changed none of the pass's inputs, another pass would do nothing;
// unless minutes are still to be counted down, one a pass, after a long pause.
bool nothing_new_since_last_pass(std::int64_t now_ms) {
  const DoorSession& s = door_session;
  return now_ms == s.pass_seen_ms && platform::waits_ended() == s.pass_seen_waits &&
         platform::coarse_calendar_seconds() < s.next_minute_time && !pass_due_at_once(s) &&
         !platform::keyboard_key_waiting() && !(s.baud_rate != 0 && platform::link_has_news()) &&
         PassInputs::of(s) == pass_seen_inputs;
}

}  // namespace

void door_service() {
  if (!door_session.session_active) door_start();
  if (door_session.in_service) return;
  const ServicePass pass;
  const platform::CoarseMoment moment;
  const std::int64_t now_ms = platform::coarse_monotonic_ms();
  if (nothing_new_since_last_pass(now_ms)) return;
  service_pass();
  door_session.pass_seen_ms = now_ms;
  door_session.pass_seen_waits = platform::waits_ended();
  pass_seen_inputs = PassInputs::of(door_session);
}

int door_read_key(bool wait) {
  for (;;) {
    door_service();
    std::uint8_t key = 0;
    if (input_queue_pop(key)) return key;
    if (!wait) return 0;
    platform::wait_for_input(door_service_next_due_ms());
  }
}

std::int64_t door_service_next_due_ms() {
  const DoorSession& s = door_session;
  if (s.in_service) return in_pass_sleep_ms;
  if (pass_due_at_once(s)) return 0;
  const std::int64_t now = platform::calendar_seconds();
  std::int64_t due = s.next_minute_time;
  if (s.status_line_on && s.status_line_mode != status_line_none)
    due = std::min(due, s.next_status_time);
  if (s.inactivity_timeout != 0) {
    const std::int64_t limit = s.last_key_time + s.inactivity_timeout;
    due = std::min(due, s.inactivity_warned ? limit : limit - s.inactivity_warning_lead);
  }
  // Calendar seconds are whole: waiting (due - now) seconds always reaches `due`.
  std::int64_t ms = std::clamp<std::int64_t>((due - now) * 1000, 0, longest_sleep_ms);
  const int escape_ms = platform::keyboard_pending_timeout_ms();
  if (escape_ms >= 0) ms = std::min<std::int64_t>(ms, escape_ms);
  return ms;
}

bool input_queue_push(std::uint8_t key, bool local) {
  DoorSession& s = door_session;
  const std::size_t capacity = queue_capacity();
  if (s.input_count >= capacity) return false;
  const std::size_t at = (s.input_head + s.input_count) % capacity;
  s.input_keys[at] = key;
  s.input_local[at] = local ? 1 : 0;
  ++s.input_count;
  return true;
}

bool input_queue_pop(std::uint8_t& key, bool* local) {
  DoorSession& s = door_session;
  if (s.input_count == 0) return false;
  const std::size_t capacity = queue_capacity();
  key = s.input_keys[s.input_head];
  if (local) *local = s.input_local[s.input_head] != 0;
  s.input_head = static_cast<std::uint16_t>((s.input_head + 1) % capacity);
  --s.input_count;
  return true;
}

bool input_queue_empty() { return door_session.input_count == 0; }

void input_queue_clear() {
  door_session.input_head = 0;
  door_session.input_count = 0;
}

void note_output_request(std::uint8_t key) {
  OutputRequest& request = door_session.output_request;
  switch (key) {
    case 0x03:  // Ctrl-C
    case 0x0B:  // Ctrl-K
    case 0x18:  // Ctrl-X
    case 'S':
    case 's':
      request = OutputRequest::stop;
      break;
    case 'P':
    case 'p':
      if (request != OutputRequest::stop) request = OutputRequest::pause;  // a stop stands
      break;
    default:
      break;
  }
}

void set_standard_hot_keys() {
  namespace key = platform::key;
  HotKeys& hot = door_session.hot_keys;
  hot = HotKeys{};
  hot.hang_up = key::alt_h;
  hot.lock_out = key::alt_l;
  hot.return_to_bbs = key::alt_d;
  hot.dos_shell = key::alt_j;
  hot.chat = key::alt_c;
  hot.keyboard_toggle = key::alt_k;
  hot.sysop_next = key::alt_n;
  hot.minute_more = key::up;
  hot.minute_less = key::down;
  hot.status_line_modes[0] = key::f1;
  hot.status_line_modes[7] = key::f9;
  hot.status_line_modes[8] = key::f10;
}

void door_refresh_status_line(bool full) {
  DoorSession& s = door_session;
  s.status_line_on_seen = s.status_line_on;
  if (!s.status_line_on || s.status_line_mode == status_line_none) {
    platform::status_line_remove();
    return;
  }
  const std::tm t = platform::local_time(platform::calendar_seconds());
  platform::StatusLineValues values;
  values.caller_name = text_of(s.caller_name);
  values.caller_location = text_of(s.caller_location);
  values.program_name = text_of(s.program_name);
  values.node = s.node_number;
  values.security = s.caller_security;
  values.time_left = s.time_left;
  values.hour = t.tm_hour;
  values.minute = t.tm_min;
  values.keyboard_off = !s.remote_keyboard_on;
  values.sysop_next = s.sysop_next;
  const auto view =
      s.status_line_mode == 7 ? platform::StatusLineView::help : platform::StatusLineView::normal;
  platform::status_line_draw(values, view, full);
}
