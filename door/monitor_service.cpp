// The door's side of the monitor: the offer at start, the withdrawal at exit, the key policy
// and the node's description.
#include "door/monitor_service.h"

#include <cstdint>
#include <cstdio>

#include "door/session.h"
#include "platform/keyboard.h"
#include "platform/monitor_socket.h"
#include "platform/process.h"

namespace {

constexpr const char* shell_refused =
    "Alt+J is not offered to a monitor: the shell belongs to the door's own terminal.";

struct Activity {
  FixedText<24> name{"starting"};
  int question = 0;
};

Activity activity;

void withdraw_at_exit() { platform::monitor_withdraw(); }

// A text for one "key=value" line: control bytes (and so line ends) become '?'.
template <std::size_t N>
void append_field(std::string& info, const char* key, const FixedText<N>& value) {
  info += key;
  info += '=';
  for (const char c : text_of(value)) {
    const auto byte = static_cast<unsigned char>(c);
    info += (byte < 0x20 || byte == 0x7F) ? '?' : c;
  }
  info += '\n';
}

void append_number(std::string& info, const char* key, long long value) {
  char line[48];
  std::snprintf(line, sizeof line, "%s=%lld\n", key, value);
  info += line;
}

}  // namespace

void monitor_service_start() {
  activity = Activity{};
  platform::MonitorHooks hooks;
  hooks.take_key = monitor_take_key;
  hooks.describe = monitor_describe;
  // Beside the data files: in DoorDir when the configuration names one (the door changes
  // there once the configuration's late settings apply, after this).
  const char* folder = text_empty(door_session.door_dir)
                           ? monitor_folder
                           : make_path(door_session.door_dir.data(), monitor_folder);
  // A door that cannot offer its console (a folder not its own, the node's socket held by a
  // live door) still serves its caller; only the monitor is missing.
  platform::monitor_offer(folder, door_session.node_number, hooks);
  platform::process_at_exit(withdraw_at_exit);
}

void monitor_set_activity(std::string_view name, int question) {
  set_text(activity.name, name);
  activity.question = question;
}

void monitor_describe(std::string& info) {
  const DoorSession& s = door_session;
  info.clear();
  append_number(info, "node", s.node_number);
  append_field(info, "caller", s.caller_name);
  append_field(info, "location", s.caller_location);
  append_number(info, "since", s.start_time);
  append_number(info, "time_left", s.time_left);
  if (s.chat_active) {
    info += "activity=chat\n";
  } else {
    append_field(info, "activity", activity.name);
    if (activity.question > 0) append_number(info, "question", activity.question);
  }
  append_number(info, "local", s.baud_rate == 0 ? 1 : 0);
}

bool monitor_take_key(std::uint16_t code, std::string& notice) {
  const std::uint16_t shell = door_session.hot_keys.dos_shell;
  if (shell != 0 && code == shell) {
    notice = shell_refused;
    return false;
  }
  platform::keyboard_inject(code);
  return true;
}
