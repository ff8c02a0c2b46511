// The door session record and door_start: name tables, node, local mode, the caller's time
// limit, the decisions taken before the line to the caller opens, the local console.
#include "door/session.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/background_service.h"
#include "door/drop_files.h"
#include "door/monitor_service.h"
#include "door/popup_menu.h"
#include "door/screen_file.h"
#include "door/session_end.h"
#include "door/terminal_ops.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_view.h"
#include "platform/cp437.h"
#include "platform/descriptor.h"
#include "platform/keyboard.h"
#include "platform/link.h"
#include "platform/process.h"
#include "platform/shared_file.h"

DoorSession door_session;

const std::array<const char*, keyword_count> default_config_keywords = {
    "Node", "BBSDir", "DoorDir", "LogFileName", "DisableLogging",
    "SundayPagingHours", "MondayPagingHours", "TuesdayPagingHours", "WednesdayPagingHours",
    "ThursdayPagingHours", "FridayPagingHours", "SaturdayPagingHours",
    "MaximumDoorTime", "SysopName", "SystemName", "SwappingDisable", "SwappingDir",
    "SwappingNoEMS", "LockedBPS", "SerialPort", "CustomFileName", "CustomFileLine",
    "InactivityTimeout", "PageDuration", "ChatUserColour", "ChatSysopColour",
    "FileListTitleColour", "FileListNameColour", "FileListSizeColour",
    "FileListDescriptionColour", "FileListOfflineColour", "Personality", "NoFossil",
    "PortAddress", "PortIRQ", "ReceiveBuffer", "TransmitBuffer", "PagePromptColour",
    "LocalMode", "PopupMenuTitleColour", "PopupMenuBorderColour", "PopupMenuTextColour",
    "PopupMenuKeyColour", "PopupMenuHighlightColour", "PopupMenuHighKeyColour", "NoFIFO",
    "FIFOTriggerSize",
};

const std::array<const char*, custom_line_name_count> default_custom_line_names = {
    "Ignore", "ComPort", "FossilPort", "ModemBPS", "LocalMode", "UserName", "UserFirstName",
    "UserLastName", "Alias", "HoursLeft", "MinutesLeft", "SecondsLeft", "ANSI", "AVATAR",
    "PagePausing", "ScreenLength", "ScreenClearing", "Security", "City", "Node", "SysopName",
    "SysopFirstName", "SysopLastName", "SystemName", "RIP",
};

const std::array<const char*, colour_word_count> default_colour_words = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA",
    "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};

const std::array<const char*, session_log_text_count> default_session_log_texts = {
    "Carrier lost, exiting door",
    "System operator terminating call, exiting door",
    "User's time limit expired, exiting door",
    "User keyboard inactivity time limit exceeded, exiting door",
    "System operator returning user to BBS, exiting door",
    "Exiting door with errorlevel %d",
    "Invoking operating system shell",
    "Returning from operating system shell",
    "User paging system operator",
    "Entering sysop chat mode",
    "Terminating sysop chat mode",
    "%s entering door",
    "Reason for chat: %s",
    "Exiting door",
};

namespace {

// The speed a session takes when its line is standard input/output and the drop file gave none.
constexpr std::uint32_t guarded_line_speed = 38400;

// Colour defaults for every colour still 0 at the end of the start.
struct ColourDefault {
  std::uint8_t ColourSettings::*field;
  std::uint8_t value;
};
constexpr std::array<ColourDefault, 14> colour_defaults = {{
    {&ColourSettings::chat_user_colour, 0x0F},
    {&ColourSettings::chat_sysop_colour, 0x0C},
    {&ColourSettings::file_list_title_colour, 0x0F},
    {&ColourSettings::file_list_name_colour, 0x0E},
    {&ColourSettings::file_list_size_colour, 0x0D},
    {&ColourSettings::file_list_description_colour, 0x03},
    {&ColourSettings::file_list_offline_colour, 0x0C},
    {&ColourSettings::page_prompt_colour, 0x0F},
    {&ColourSettings::popup_title_colour, 0x74},
    {&ColourSettings::popup_border_colour, 0x70},
    {&ColourSettings::popup_text_colour, 0x70},
    {&ColourSettings::popup_key_colour, 0x7F},
    {&ColourSettings::popup_highlight_colour, 0x07},
    {&ColourSettings::popup_highkey_colour, 0x0F},
}};

template <std::size_t N, std::size_t M>
void fill_empty(std::array<NameEntry, N>& table, const std::array<const char*, M>& defaults) {
  static_assert(N == M);
  for (std::size_t i = 0; i < N; ++i)
    if (text_empty(table[i])) set_text(table[i], defaults[i]);
}

template <std::size_t N>
void default_text(FixedText<N>& field, std::string_view value) {
  if (text_empty(field)) set_text(field, value);
}

bool exit_handler_registered = false;

// True while standard output is the caller's line, so that start-up failures go elsewhere.
bool stdout_is_callers_line() {
  if (door_session.local_mode) return false;
  const char* spec = text_empty(door_session.link_spec) ? platform::environment("DOOR_LINK")
                                                         : door_session.link_spec.data();
  return spec == nullptr || spec[0] == '\0' || std::strncmp(spec, "stdio", 5) == 0;
}

bool begins_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// The descriptor N of a link "fd:N" or "fd:N,options", or -1.
int link_descriptor(std::string_view link) {
  if (!begins_with(link, "fd:")) return -1;
  link.remove_prefix(3);
  link = link.substr(0, link.find(','));
  if (link.empty() || link.size() > 9) return -1;
  int fd = 0;
  for (const char c : link) {
    if (c < '0' || c > '9') return -1;
    fd = fd * 10 + (c - '0');
  }
  return fd;
}

// Where the drop file says the caller is, checked against where a caller may really be. A
// drop file that says local while standard input is a pseudo-terminal or a socket: a host has
// put a caller there, who must never get the operator's keys or shell, so the session is
// remote on standard input/output. The same drop file with DOOR_LINK=fd:N naming an open
// socket or terminal: the host has said where the caller is, so the session is remote on that
// descriptor (else the caller would meet a silent line and the node a session nobody can
// reach). DOOR_LINK=local says that the operator sits at the terminal: the session is local
// whatever the drop file says. Runs after baud_at_start is taken, so the write-back still
// gives the BBS the drop file's own values.
void check_where_the_caller_is() {
  DoorSession& s = door_session;
  const char* from_environment = platform::environment("DOOR_LINK");
  const std::string_view link = from_environment ? from_environment : "";
  if (s.local_mode) return;
  if (link == "local") {
    s.baud_rate = 0;
    set_text(s.link_spec, "");
    return;
  }
  if (s.baud_rate != 0) return;
  const int named = link_descriptor(link);
  if (named >= 0 &&
      (platform::descriptor_is_socket(named) || platform::descriptor_is_terminal(named))) {
    s.baud_rate = guarded_line_speed;
    return;
  }
  if (!platform::descriptor_is_terminal(0) && !platform::descriptor_is_socket(0)) return;
  s.baud_rate = guarded_line_speed;
  // The line on standard input/output (the fake line stands for it in the unit tests).
  if (!link.empty() && !begins_with(link, "stdio") && link != "fake") set_text(s.link_spec, "stdio");
}

void open_line_to_caller() {
  DoorSession& s = door_session;
  if (s.locked_bps != 1 && !s.local_mode && s.baud_rate != 0) s.baud_rate = s.locked_bps;
  if (s.serial_port != 255) s.com_port = s.serial_port;
  check_where_the_caller_is();
  if (s.baud_rate == 0) return;
  // FOSSIL, port address, IRQ and FIFO settings are kept in the record; Linux drives the line
  // through the link layer.
  platform::LinkSettings settings;
  settings.com_port = s.com_port;
  settings.baud_rate = s.baud_rate;
  settings.receive_buffer_size = s.receive_buffer_size ? s.receive_buffer_size : 256;
  settings.transmit_buffer_size = s.transmit_buffer_size ? s.transmit_buffer_size : 1024;
  switch (platform::link_open(settings, text_of(s.link_spec))) {
    case platform::LinkOpenResult::ok: break;
    case platform::LinkOpenResult::no_memory: door_critical_error("Not enough memory.\n");
    case platform::LinkOpenResult::no_device: door_critical_error("Serial port address unknown.\n");
    case platform::LinkOpenResult::not_serial:
      door_critical_error("No UART at specified port address.\n");
  }
}

// The local console: shown on the terminal when the door has one that is not the caller's line.
void open_local_console() {
  platform::console_reset();
  const bool terminal_is_callers =
      door_session.baud_rate != 0 && platform::link_kind() == platform::LinkKind::stdio;
  if (terminal_is_callers) return;
  if (platform::console_view_attach(1)) platform::console_view_invalidate();
  platform::keyboard_attach(0);
}

}  // namespace

void door_critical_error(const char* message) {
  std::FILE* out = stdout_is_callers_line() ? stderr : stdout;
  std::fprintf(out, "Critical Error [DoorKit]: %s", message);
  std::fflush(out);
  platform::process_exit(door_session.critical_errorlevel);
}

void door_start() {
  DoorSession& s = door_session;
  if (s.config_reading || s.session_active) return;
  s.session_active = true;
  fill_empty(s.config_keywords, default_config_keywords);
  fill_empty(s.custom_line_names, default_custom_line_names);
  fill_empty(s.colour_words, default_colour_words);
  if (s.config_reader) {
    s.config_reader();  // reads the file, then enters the second stage itself
    return;
  }
  door_start_second_stage();
}

void door_start_second_stage() {
  DoorSession& s = door_session;
  s.multitasker = 0;  // time slices are released by blocking in poll()
  s.start_time = platform::calendar_seconds();
  s.kept_lines_reserved = true;

  if (const char* task = platform::environment("TASK"))
    s.node_number = static_cast<std::uint16_t>(std::atoi(task));
  else if (s.config_node != -1)
    s.node_number = static_cast<std::uint16_t>(s.config_node);
  else if (s.node_number == 0)
    s.node_number = 1;

  s.frame_chars = {218, 196, 191, 179, 192, 217};

  if (!s.custom_file_read) {
    s.ansi = s.avatar = s.rip = false;
    s.caller_attributes = 6;
    s.screen_length = 23;
    s.page_pausing = true;
    s.page_duration = 15;
  } else {
    if (s.time_left == 0) s.time_left = 30;
    if (s.com_port == 255) s.baud_rate = 0;
  }

  const std::size_t queue_size = s.input_queue_size ? s.input_queue_size : 256;
  s.input_keys.assign(queue_size, 0);
  s.input_local.assign(queue_size, 0);
  s.input_head = s.input_count = 0;
  s.remote_keyboard_on = true;
  s.sysop_next = false;

  if (s.local_mode) {
    s.info_type = 100;
    s.baud_rate = 0;
    s.ansi = true;
    s.time_left = 60;
    if (s.config_system_name_set)
      set_text(s.caller_location, text_of(s.config_system_name));
    else if (!text_empty(s.system_name))
      set_text(s.caller_location, text_of(s.system_name));
    else
      set_text(s.caller_location, "Unknown Location");
  } else if (!s.custom_file_read) {
    if (!read_drop_file()) {
      s.info_type = 100;
      door_critical_error("Unable to read door information (drop) file.\n");
    }
  }

  ColourSettings& colours = s.colours;
  for (const ColourDefault& d : colour_defaults)
    if (colours.*d.field == 0) colours.*d.field = d.value;
  s.inactivity_timeout = 200;
  s.paging_start = s.paging_end = 1440;
  s.clear_local_on_exit = true;

  default_text(s.log_file_name, "DOOR.LOG");
  default_text(s.terminating_text, "Terminating Call");
  default_text(s.page_prompt, "Continue? [Y/n/=]");
  if (s.page_prompt_keys[0] == 0) s.page_prompt_keys = {'y', 'n', '='};
  default_text(s.rip_notice_title, CP437("┤ Sending RIP File ├").view());
  default_text(s.program_name, "DoorKit 5.00");
  for (std::size_t i = 0; i < s.session_log_texts.size(); ++i)
    default_text(s.session_log_texts[i], default_session_log_texts[i]);
  s.colour_quote = '`';
  s.attribute_prefix = '@';
  s.current_attribute = -1;
  s.plain_control_codes = true;
  s.allow_pause = s.allow_stop = true;

  s.time_left_at_start = s.time_left;
  if (s.maximum_door_time >= 1 && s.maximum_door_time <= 1440 &&
      s.time_left > static_cast<std::int16_t>(s.maximum_door_time)) {
    s.withheld_minutes = static_cast<std::uint16_t>(s.time_left - s.maximum_door_time);
    s.time_left = static_cast<std::int16_t>(s.maximum_door_time);
  }

  default_text(s.sysop_name, "Sysop");
  if (s.local_mode && text_empty(s.caller_name))
    set_text(s.caller_name, s.config_sysop_name_set ? text_of(s.config_sysop_name)
                                                    : text_of(s.sysop_name));

  s.baud_at_start = s.baud_rate;
  open_line_to_caller();

  const std::int64_t now = platform::calendar_seconds();
  s.last_key_time = now;
  s.next_status_time = now + 3;
  s.next_minute_time = now + 60;
  s.status_line_on = s.status_line_on_seen = true;
  set_standard_hot_keys();

  open_local_console();
  monitor_service_start();  // before the exit handler, so it is withdrawn after the session ends

  if (!exit_handler_registered) {
    exit_handler_registered = true;
    platform::process_at_exit(door_exit_handler);
  }
  platform::process_install_signal_handlers(s.local_mode);

  if (s.rip) door_clear_screen();
}

void to_name_case(char* text) {
  bool start = true;
  char* p = text;
  for (; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    *p = static_cast<char>(start ? std::toupper(c) : std::tolower(c));
    start = (*p == ' ');
  }
  if (p != text && p[-1] == '\n') p[-1] = '\0';
}

const char* make_path(const char* directory, const char* file_name) {
  static PathText path;
  std::string_view dir = directory ? std::string_view(directory) : std::string_view();
  const std::string_view name(file_name);
  if (dir.empty()) {
    set_path(path, name);
    return path.data();
  }
  if (dir.back() == '/' || dir.back() == '\\') dir.remove_suffix(1);
  if (dir.size() + 1 + name.size() > path.size() - 1) {
    path[0] = '\0';
    return path.data();
  }
  set_text(path, dir);
  append_text(path, "/");
  append_text(path, name);
  return path.data();
}

void from_length_prefixed(const std::uint8_t* stored, std::size_t limit, char* out) {
  const std::size_t length = stored[0];
  if (length > limit) {
    out[0] = '\0';
    return;
  }
  std::memcpy(out, stored + 1, length);
  out[length] = '\0';
}

void to_length_prefixed(const char* text, std::size_t limit, std::uint8_t* stored) {
  std::size_t length = std::strlen(text);
  if (length > limit) length = limit;
  stored[0] = static_cast<std::uint8_t>(length);
  std::memcpy(stored + 1, text, length);
}

void door_reset_for_tests() {
  platform::link_close();
  door_session = DoorSession{};
  popup_menu_reset();
  screen_file_reset();
  platform::shared_files_close_kept();
}
