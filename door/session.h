// The door session: the one record of everything the door knows about this call (caller,
// connection, terminal, settings, colours, bookkeeping), and door_start, which brings the
// session up in its fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/fixed_text.h"

inline constexpr int keyword_count = 47;
inline constexpr int custom_line_name_count = 25;
inline constexpr int colour_word_count = 12;
inline constexpr int kept_line_count = 25;
inline constexpr int session_log_text_count = 14;
using NameEntry = FixedText<33>;  // up to 32 characters
// A drop-file line held verbatim: the 255 bytes a line is read with, then its CR LF.
using KeptLine = FixedText<258>;

// Colours of the kit's own screens, in the order of their configuration keywords.
struct ColourSettings {
  std::uint8_t chat_user_colour = 0;
  std::uint8_t chat_sysop_colour = 0;
  std::uint8_t file_list_title_colour = 0;
  std::uint8_t file_list_name_colour = 0;
  std::uint8_t file_list_size_colour = 0;
  std::uint8_t file_list_description_colour = 0;
  std::uint8_t file_list_offline_colour = 0;
  std::uint8_t page_prompt_colour = 0;
  std::uint8_t popup_title_colour = 0;
  std::uint8_t popup_border_colour = 0;
  std::uint8_t popup_text_colour = 0;
  std::uint8_t popup_key_colour = 0;
  std::uint8_t popup_highlight_colour = 0;
  std::uint8_t popup_highkey_colour = 0;
};

// The system operator's keys (PC keyboard codes); 0 is a key no keyboard produces.
struct HotKeys {
  std::uint16_t hang_up = 0;
  std::uint16_t lock_out = 0;
  std::uint16_t return_to_bbs = 0;
  std::uint16_t dos_shell = 0;
  std::uint16_t chat = 0;
  std::uint16_t keyboard_toggle = 0;
  std::uint16_t sysop_next = 0;
  std::uint16_t minute_more = 0;
  std::uint16_t minute_less = 0;
  std::array<std::uint16_t, 9> status_line_modes{};  // one per status-line mode 0 to 8
};

enum class OutputRequest : std::uint8_t { none, pause, stop };

// The session's fields that EXITINFO.BBS holds, as one record: taken when the file is read, so
// that the write-back changes only the fields the door changed.
struct ExitinfoFields {
  std::uint32_t baud_rate = 0;
  FixedText<36> caller_name{};
  FixedText<26> caller_location{};
  FixedText<16> caller_password{};
  FixedText<16> caller_data_phone{};
  FixedText<16> caller_home_phone{};
  FixedText<6> caller_last_call_time{};
  FixedText<9> caller_last_call_date{};
  std::uint8_t caller_attributes = 0;
  std::uint8_t caller_attributes2 = 0;
  std::uint16_t caller_security = 0;
  std::array<std::int32_t, 6> counters{};  // times on, uploads, downloads, upload K, download K, today K
  std::int16_t caller_minutes_used_today = 0;
  std::uint16_t screen_length = 0;
  FixedText<6> event_time{};
  FixedText<6> login_time{};
  FixedText<36> caller_alias{};
  FixedText<80> caller_comment{};
  bool rip = false;
};

struct DoorSession {
  // Set by the program before door_start.
  PathText config_file_name{"door.cfg"};
  void (*config_reader)() = nullptr;
  void (*keyword_handler)(const char* keyword, const char* value) = nullptr;
  PathText info_path{};
  bool info_path_too_long = false;  // the path given did not fit whole: no drop file is taken
  bool local_mode = false;
  FixedText<40> program_name{};

  // Caller, from the drop file or EXITINFO.BBS.
  FixedText<36> caller_name{};
  FixedText<36> caller_alias{};
  FixedText<26> caller_location{};
  FixedText<16> caller_password{};  // only passed back to the BBS, never shown or logged
  FixedText<16> caller_data_phone{};
  FixedText<16> caller_home_phone{};
  FixedText<9> caller_last_call_date{};
  FixedText<6> caller_last_call_time{};
  FixedText<9> caller_birth_date{};
  FixedText<9> caller_expiry_date{};
  FixedText<80> caller_comment{};
  FixedText<12> caller_callsign{};
  char caller_sex = 0;
  std::uint16_t caller_security = 0;
  std::uint16_t caller_record_number = 0;
  std::int32_t caller_times_on = 0;
  std::int32_t caller_uploads = 0;
  std::int32_t caller_downloads = 0;
  std::int32_t caller_upload_kb = 0;
  std::int32_t caller_download_kb = 0;
  std::int32_t caller_today_kb = 0;
  std::int16_t caller_minutes_used_today = 0;
  std::int16_t caller_messages_left = 0;
  std::int16_t caller_cosysop_flag = 0;
  std::int16_t caller_sysop_flag = 0;
  bool sfdoors_flag = false;
  std::array<std::int16_t, 2> sfdoors_numbers{};
  std::uint8_t caller_attributes = 6;   // bit 1 screen clearing, bit 2 page pausing, bit 3 ANSI
  std::uint8_t caller_attributes2 = 0;  // bit 1 AVATAR
  FixedText<6> login_time{};
  FixedText<6> event_time{};
  bool error_correcting = false;
  std::int16_t time_left = 0;  // minutes
  std::uint16_t screen_length = 23;
  std::uint8_t screen_width = 0;

  // Terminal.
  bool ansi = false;
  bool avatar = false;
  bool rip = false;
  bool page_pausing = true;

  // Connection.
  std::uint32_t baud_rate = 0;  // 0: local session, no line to a caller
  std::uint32_t baud_at_start = 0;
  std::uint8_t com_port = 0;  // 0 = COM1; 255 = none
  std::uint16_t node_number = 1;
  std::int16_t config_node = -1;
  std::uint8_t dte_style = 0;  // DOOR.SYS line 5: 0 a speed, 1 "N", 2 "Y"
  std::uint32_t locked_bps = 1;  // 1: not given
  std::uint8_t serial_port = 255;  // 255: not given
  std::uint16_t port_address = 0;
  std::uint8_t port_irq = 0;
  std::uint16_t receive_buffer_size = 256;
  std::uint16_t transmit_buffer_size = 1024;
  bool no_fossil = false;
  bool no_fifo = false;
  std::uint8_t fifo_trigger_size = 4;
  // Link to open instead of DOOR_LINK, when the drop file names one (DOOR32.SYS: "fd:N").
  FixedText<64> link_spec{};

  // System and settings.
  FixedText<40> system_name{};
  FixedText<40> sysop_name{};
  PathText log_file_name{};
  bool logging_disabled = false;
  PathText door_dir{};
  PathText start_dir{};
  std::uint16_t maximum_door_time = 0;
  std::uint16_t withheld_minutes = 0;
  std::int16_t time_left_at_start = 0;
  std::uint16_t inactivity_timeout = 200;  // seconds; 0: no limit
  std::uint8_t page_duration = 15;
  std::uint16_t paging_start = 1440;
  std::uint16_t paging_end = 1440;
  FixedText<33> status_personality{};
  bool swapping_disabled = false;
  bool swapping_no_ems = false;
  PathText swapping_dir{};
  ColourSettings colours{};
  std::array<std::uint8_t, 6> frame_chars{};  // ┌ ─ ┐ │ └ ┘
  std::array<FixedText<80>, session_log_text_count> session_log_texts{};
  FixedText<80> terminating_text{};
  bool clear_local_on_exit = true;
  std::uint8_t critical_errorlevel = 0;
  std::uint8_t multitasker = 0;

  // Name tables, filled from the built-in lists where the program left an entry empty.
  std::array<NameEntry, keyword_count> config_keywords{};
  std::array<NameEntry, custom_line_name_count> custom_line_names{};
  std::array<NameEntry, colour_word_count> colour_words{};

  // Session bookkeeping.
  bool session_active = false;
  std::uint8_t info_type = 0;
  PathText drop_file_path{};
  PathText drop_file_dir{};
  std::array<KeptLine, kept_line_count> kept_lines{};  // verbatim, with their line end
  bool kept_lines_reserved = false;
  bool exitinfo_read = false;
  std::vector<std::uint8_t> exitinfo_record;  // as read, every byte
  ExitinfoFields exitinfo_as_read{};          // the session's fields as the record gave them
  PathText exitinfo_path{};                   // where it was read from
  bool drop_file_crlf = true;                 // how the drop file ended its lines
  bool drop_file_utf8 = false;                // its texts were UTF-8: written back so
  std::int64_t start_time = 0;
  std::uint8_t exit_reason = 0;
  bool ended_by_exit_handler = false;
  std::uint16_t config_error = 0;
  bool config_reading = false;
  bool custom_file_read = false;
  // SysopName and SystemName of the configuration file, held until the late settings apply;
  // the local-mode defaults of door_start read them.
  FixedText<40> config_sysop_name{};
  bool config_sysop_name_set = false;
  FixedText<40> config_system_name{};
  bool config_system_name_set = false;

  // Background service.
  bool in_service = false;
  // What the last whole pass saw, beyond the session fields it compares (background_service.cpp).
  std::int64_t pass_seen_ms = -1;    // the coarse clock's reading; -1: no pass yet
  std::uint64_t pass_seen_waits = 0;  // platform::waits_ended()
  std::int64_t next_minute_time = 0;
  std::int64_t last_key_time = 0;
  std::uint16_t inactivity_warning_lead = 10;
  std::uint16_t seen_inactivity_timeout = 0;
  bool inactivity_warned = false;
  std::int64_t next_status_time = 0;
  bool status_refresh_due = false;
  bool status_line_on = true;
  bool status_line_on_seen = true;
  std::uint8_t status_line_mode = 0;
  bool remote_keyboard_on = true;
  bool sysop_next = false;
  bool chat_active = false;
  HotKeys hot_keys{};
  std::uint16_t input_queue_size = 256;
  std::vector<std::uint8_t> input_keys;   // ring of key bytes
  std::vector<std::uint8_t> input_local;  // 1 where the key came from the local keyboard
  std::uint16_t input_head = 0;
  std::uint16_t input_count = 0;
  OutputRequest output_request = OutputRequest::none;
  std::uint32_t last_service_tick = 0;
  FixedText<78> chat_reason{};

  // Colour-coded output.
  char colour_quote = 0;
  char attribute_prefix = 0;
  std::int16_t current_attribute = -1;

  // Screen files.
  bool allow_pause = true;
  bool allow_stop = true;
  FixedText<80> page_prompt{};
  std::array<char, 3> page_prompt_keys{};  // continue, stop, non-stop
  FixedText<40> rip_notice_title{};
  bool plain_control_codes = false;

  // Log.
  void (*log_event_hook)(int event) = nullptr;
  void (*log_close_hook)(int errorlevel) = nullptr;
};

// The one session of the process.
extern DoorSession door_session;

// Brings the session up (configuration file, drop file, line, local screen, timers) or ends
// the process with a critical error. Does nothing while active or while the file is read.
void door_start();
// The second stage, entered by the configuration reader once the file has been read.
void door_start_second_stage();

// Prints "Critical Error [DoorKit]: <text>" on the local console (standard error when
// standard output is the caller's line) and ends the process with critical_errorlevel.
[[noreturn]] void door_critical_error(const char* message);

// Name case: lower case with capitals at the start and after each blank; one trailing line
// feed is removed. JOHN SMITH becomes John Smith.
void to_name_case(char* text);
// Directory and file name joined by one '/', in one shared buffer of a path's length; an empty
// text when the two do not fit whole (a cut path would name another file).
const char* make_path(const char* directory, const char* file_name);

// EXITINFO.BBS strings: a length byte and the characters.
void from_length_prefixed(const std::uint8_t* stored, std::size_t limit, char* out);
void to_length_prefixed(const char* text, std::size_t limit, std::uint8_t* stored);

// The built-in name tables.
extern const std::array<const char*, keyword_count> default_config_keywords;
extern const std::array<const char*, custom_line_name_count> default_custom_line_names;
extern const std::array<const char*, colour_word_count> default_colour_words;
extern const std::array<const char*, session_log_text_count> default_session_log_texts;

// Resets every process-wide piece of door state (tests).
void door_reset_for_tests();
