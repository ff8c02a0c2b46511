// The configuration file reader: keyword lines acted on in file order, the custom drop file
// that CustomFileName opens and CustomFileLine consumes, and the late settings applied after
// the drop file has been read.
#include "door/config_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "door/colour_output.h"
#include "door/drop_files.h"
#include "door/field_values.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/process.h"

namespace {

// The keyword table's order: the index of a keyword selects its action.
enum class Keyword : int {
  // The order here is a contract with the session's keyword table: handle_line passes the matching
  // index to run_keyword, which casts it back to this type. The seven paging entries must also
  // stay adjacent with Sunday first, because run_keyword subtracts sunday_paging_hours to get a
  // weekday number.
  node, bbs_dir, door_dir, log_file_name, disable_logging,
  sunday_paging_hours, monday_paging_hours, tuesday_paging_hours, wednesday_paging_hours,
  thursday_paging_hours, friday_paging_hours, saturday_paging_hours,
  maximum_door_time, sysop_name, system_name, swapping_disable, swapping_dir, swapping_no_ems,
  locked_bps, serial_port, custom_file_name, custom_file_line, inactivity_timeout,
  page_duration, chat_user_colour, chat_sysop_colour, file_list_title_colour,
  file_list_name_colour, file_list_size_colour, file_list_description_colour,
  file_list_offline_colour, personality, no_fossil, port_address, port_irq, receive_buffer,
  transmit_buffer, page_prompt_colour, local_mode, popup_menu_title_colour,
  popup_menu_border_colour, popup_menu_text_colour, popup_menu_key_colour,
  popup_menu_highlight_colour, popup_menu_high_key_colour, no_fifo, fifo_trigger_size, count
};
// This compares the sizes only. Two entries swapped in one of the two lists still compile, and
// each keyword then runs the other's action.
static_assert(static_cast<int>(Keyword::count) == keyword_count);

// The custom-line table's order.
enum class CustomLine : int {
  // A line name's index in s.custom_line_names is cast to this type, so both lists change
  // together. A name that is not found gives -1, which matches no entry and ends in the default
  // case.
  ignore, com_port, fossil_port, modem_bps, local_mode, user_name, user_first_name,
  user_last_name, alias, hours_left, minutes_left, seconds_left, ansi, avatar, page_pausing,
  screen_length, screen_clearing, security, city, node, sysop_name, sysop_first_name,
  sysop_last_name, system_name, rip, count
};
static_assert(static_cast<int>(CustomLine::count) == custom_line_name_count);

// Ties a keyword to the colour byte it sets, through a pointer to member, so that run_keyword
// handles the colour keywords with one loop instead of a case for each.
struct ColourKeyword {
  Keyword keyword;
  std::uint8_t ColourSettings::*field;
};
// The size must equal the number of rows. A missing row would be zero-filled, which reads as
// Keyword::node with a null member pointer, and a node line would then be taken for a colour.
constexpr std::array<ColourKeyword, 14> colour_keywords = {{
    {Keyword::chat_user_colour, &ColourSettings::chat_user_colour},
    {Keyword::chat_sysop_colour, &ColourSettings::chat_sysop_colour},
    {Keyword::file_list_title_colour, &ColourSettings::file_list_title_colour},
    {Keyword::file_list_name_colour, &ColourSettings::file_list_name_colour},
    {Keyword::file_list_size_colour, &ColourSettings::file_list_size_colour},
    {Keyword::file_list_description_colour, &ColourSettings::file_list_description_colour},
    {Keyword::file_list_offline_colour, &ColourSettings::file_list_offline_colour},
    {Keyword::page_prompt_colour, &ColourSettings::page_prompt_colour},
    {Keyword::popup_menu_title_colour, &ColourSettings::popup_title_colour},
    {Keyword::popup_menu_border_colour, &ColourSettings::popup_border_colour},
    {Keyword::popup_menu_text_colour, &ColourSettings::popup_text_colour},
    {Keyword::popup_menu_key_colour, &ColourSettings::popup_key_colour},
    {Keyword::popup_menu_highlight_colour, &ColourSettings::popup_highlight_colour},
    {Keyword::popup_menu_high_key_colour, &ColourSettings::popup_highkey_colour},
}};

// unique_ptr calls this for a non-null pointer only, so a handle made from a failed fopen needs no
// special care.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Settings applied only after the drop file, each with whether the file gave it.
struct LateSettings {
  int weekday = 0;  // 0 = Sunday: selects the paging-hours line
  // A flag of its own, because 0 is a real time of day: "0:00 0:00" must differ from a file
  // without a line for today.
  bool paging_set = false;
  std::uint16_t paging_start = 0;
  std::uint16_t paging_end = 0;
  bool inactivity_set = false;
  std::uint16_t inactivity_timeout = 0;
  bool page_duration_set = false;
  std::uint8_t page_duration = 0;
  // Set when a DoorDir line was read. The directory change itself waits for
  // config_file_apply_late_settings.
  bool door_dir_set = false;
};

// The state of one reading. `late` outlives config_file_read_lines, because
// config_file_apply_late_settings uses it after the second stage; the custom file is closed before
// that. custom_lines works on the FILE that custom_file owns, so it is declared after it and
// thereby destroyed first.
struct ConfigReading {
  LateSettings late;
  std::array<NameEntry, keyword_count> keywords{};  // upper-cased copy of the session's table
  FileHandle custom_file;
  std::unique_ptr<DropLineReader> custom_lines;
};
// A single shared instance, so readings cannot be nested: a second config_file_read_lines would
// reset the settings and close the custom file of the first.
ConfigReading reading;

bool is_blank(char c) { return c == ' ' || c == '\t'; }




// Turns a port number counted from 1 into the session's count from 0, with 255 for no port: 1
// gives 0, 255 gives 254, and 0 or 300 gives 255.
std::uint8_t port_from_number(long number) {
  return number >= 1 && number <= 255 ? static_cast<std::uint8_t>(number - 1) : 255;
}



// Adds to the time already there, so an hours line of 1 and a minutes line of 30 make 90 together.
// This relies on open_custom_file having set time_left to 0. The sum is formed as a long before it
// is narrowed to 16 bits.
void add_minutes(long minutes) {
  door_session.time_left = saturate<std::int16_t>(door_session.time_left + minutes);
}

// Hours and minutes as minutes since midnight: 17:30 gives 17 * 60 + 30 = 1050. The third number,
// if there was one, is ignored.
std::uint16_t minutes_of_day(const int numbers[3]) {
  return saturate<std::uint16_t>(static_cast<long>(numbers[0]) * 60 + numbers[1]);
}

// CustomFileName: the named file, looked for like a drop file.
void open_custom_file(const char* name) {
  DoorSession& s = door_session;
  // The first file opened wins, and later CustomFileName lines are ignored. After a failed attempt
  // custom_file is still empty, so another line may try again. A LocalMode line has this effect
  // only when it stands before the CustomFileName line.
  if (reading.custom_file || s.local_mode || name[0] == '\0') return;
  const char* const candidates[] = {name};
  PathText path{};
  PathText directory{};
  if (find_drop_file(candidates, 1, path, directory) == drop_not_found) return;
  FileHandle file(std::fopen(path.data(), "rb"));
  if (!file) return;
  // The reader gets the raw pointer before the handle moves into `reading`. Moving a unique_ptr
  // leaves the FILE where it is, so the reader's pointer stays good.
  reading.custom_lines = std::make_unique<DropLineReader>(file.get());
  reading.custom_file = std::move(file);
  s.custom_file_read = true;
  s.info_type = info_custom_file;
  s.drop_file_path = path;
  s.drop_file_dir = directory;
  // From here on come defaults for values the custom file may not give. They are set before the
  // first CustomFileLine is handled, so the lines read later replace them. The 6 includes bit
  // 0x02, which the screen_clearing line sets or clears.
  s.caller_attributes = 6;
  s.screen_length = 23;
  s.ansi = true;
  s.rip = false;
  s.avatar = false;
  s.page_pausing = true;
  s.page_duration = 15;
  // Must start at 0, because the hours, minutes and seconds lines add to it.
  s.time_left = 0;
  set_text(s.caller_name, "Unknown User");
  set_text(s.caller_location, "Unknown Location");
  s.caller_security = 1;
}

// CustomFileLine: the next line of the custom file, taken as the line name says.
void read_custom_line(const char* line_name) {
  // Without an open custom file, as in local mode or after a failed open, CustomFileLine lines do
  // nothing.
  if (!reading.custom_lines) return;
  DropLine line;
  // A line is consumed before its name is looked up, so an unknown name still uses one up. The
  // CustomFileLine lines therefore pair with the custom file's lines strictly by position. Past
  // the end of the file nothing is changed.
  if (!reading.custom_lines->next(line)) return;
  // Texts from the host's file, as every drop file's: code page 437 without control bytes.
  const std::string value_text = cp437::text_from_outside(line.value(254));
  // Both `value` and `text` point into value_text, which has to live until the switch is done.
  const std::string_view value = value_text;
  const char* text = value_text.c_str();

  DoorSession& s = door_session;
  // Stays -1 when no name matches, and the switch then takes its default case.
  int index = -1;
  for (int i = 0; i < custom_line_name_count; ++i)
    if (equal_ignoring_case(line_name, text_of(s.custom_line_names[static_cast<std::size_t>(i)]))) {
      index = i;
      break;
    }
  int numbers[3] = {0, 0, 0};
  int count = 0;
  switch (static_cast<CustomLine>(index)) {
    case CustomLine::ignore: break;
    // This line counts ports from 1 and the next case from 0: ComPort 1 and FossilPort 0 both
    // store 0.
    case CustomLine::com_port: s.com_port = port_from_number(parse_config_number(text)); break;
    case CustomLine::fossil_port: s.com_port = saturate<std::uint8_t>(parse_config_number(text)); break;
    case CustomLine::modem_bps: s.baud_rate = saturate<std::uint32_t>(parse_config_number(text)); break;
    // A true flag marks a local session by a rate of 0. A false flag leaves the rate as it was, so
    // it does not undo an earlier line.
    case CustomLine::local_mode:
      if (parse_config_flag(text)) s.baud_rate = 0;
      break;
    case CustomLine::user_name:
    // Replaces the whole name, while the last-name case appends to it. The first name therefore
    // has to come before the last name in the custom file. The sysop's name below works the same
    // way.
    case CustomLine::user_first_name: set_name_case(s.caller_name, value.substr(0, 34)); break;
    case CustomLine::user_last_name: append_name_part(s.caller_name, value); break;
    case CustomLine::alias: set_name_case(s.caller_alias, value); break;
    case CustomLine::hours_left: add_minutes(parse_config_number(text) * 60); break;
    case CustomLine::minutes_left:
      parse_config_times(text, numbers, count);
      // With two or more numbers the value is hours and minutes, so "1:30" adds 90. A single
      // number is plain minutes, so "45" adds 45.
      add_minutes(count >= 2 ? static_cast<long>(numbers[0]) * 60 + numbers[1] : numbers[0]);
      break;
    case CustomLine::seconds_left:
      // The count of numbers tells the form. "1:30:45" adds 60 + 30 + 0 = 90 minutes, "10:30" is
      // minutes and seconds and adds 10, and "600" is seconds and adds 10. Integer division drops
      // a part of a minute, so "59" adds 0.
      parse_config_times(text, numbers, count);
      if (count >= 3)
        add_minutes(static_cast<long>(numbers[0]) * 60 + numbers[1] + numbers[2] / 60);
      else if (count == 2)
        add_minutes(numbers[0] + numbers[1] / 60);
      else
        add_minutes(numbers[0] / 60);
      break;
    case CustomLine::ansi: s.ansi = parse_config_flag(text); break;
    case CustomLine::avatar: s.avatar = parse_config_flag(text); break;
    case CustomLine::page_pausing: s.page_pausing = parse_config_flag(text); break;
    case CustomLine::screen_length:
      s.screen_length = saturate<std::uint16_t>(parse_config_number(text));
      break;
    // Changes bit 0x02 alone and keeps the other attribute bits: from the default 6, a false flag
    // gives 4.
    case CustomLine::screen_clearing:
      if (parse_config_flag(text))
        s.caller_attributes = static_cast<std::uint8_t>(s.caller_attributes | 0x02);
      else
        s.caller_attributes = static_cast<std::uint8_t>(s.caller_attributes & ~0x02);
      break;
    case CustomLine::security:
      s.caller_security = saturate<std::uint16_t>(parse_config_number(text));
      break;
    case CustomLine::city: set_name_case(s.caller_location, value); break;
    case CustomLine::node: s.config_node = saturate<std::int16_t>(parse_config_number(text)); break;
    case CustomLine::sysop_name:
    case CustomLine::sysop_first_name: set_name_case(s.sysop_name, value.substr(0, 38)); break;
    case CustomLine::sysop_last_name: append_name_part(s.sysop_name, value); break;
    case CustomLine::system_name: set_text(s.system_name, value); break;
    case CustomLine::rip: s.rip = parse_config_flag(text); break;
    case CustomLine::count: break;
    default: break;  // a line name not in the table consumes the line
  }
}

void set_door_dir(std::string_view value) {
  DoorSession& s = door_session;
  // A trailing separator goes, except in a root ("/", "C:\").
  if (value.size() > 1 && (value.back() == '\\' || value.back() == '/') &&
      value[value.size() - 2] != ':')
    value.remove_suffix(1);
  set_path(s.door_dir, value);
  // The current directory is recorded now, while the change to door_dir is still to come. If it
  // cannot be read, start_dir becomes empty rather than holding leftover bytes.
  PathText current{};
  if (!platform::current_directory(current.data(), current.size())) current[0] = '\0';
  set_path(s.start_dir, current.data());
  reading.late.door_dir_set = true;
}

// Carries out one keyword, given its index in the table. Values that the drop file could overwrite
// go into `late` or the config_ fields and are copied over later; the others go straight into the
// session.
void run_keyword(int index, const char* value) {
  DoorSession& s = door_session;
  LateSettings& late = reading.late;
  const auto keyword = static_cast<Keyword>(index);
  // Colour keywords are settled here and return, so the switch below has no cases for them.
  for (const ColourKeyword& colour : colour_keywords)
    if (colour.keyword == keyword) {
      s.colours.*colour.field = door_colour_from_name(value);
      return;
    }
  switch (keyword) {
    case Keyword::node: s.config_node = saturate<std::int16_t>(parse_config_number(value)); break;
    // set_path's result is inverted: it is true when the path fitted, while the session field
    // records that it did not.
    case Keyword::bbs_dir: s.info_path_too_long = !set_path(s.info_path, value); break;
    case Keyword::door_dir: set_door_dir(value); break;
    case Keyword::log_file_name: set_path(s.log_file_name, value); break;
    // The keyword's presence is enough. The value is not looked at, so "no" after it does not
    // switch the setting off. The other cases that just assign true work alike.
    case Keyword::disable_logging: s.logging_disabled = true; break;
    case Keyword::sunday_paging_hours:
    case Keyword::monday_paging_hours:
    case Keyword::tuesday_paging_hours:
    case Keyword::wednesday_paging_hours:
    case Keyword::thursday_paging_hours:
    case Keyword::friday_paging_hours:
    case Keyword::saturday_paging_hours: {
      // Lines for other weekdays are dropped here. Sunday has index 5 and Friday index 10, so a
      // Friday line gives 10 - 5 = 5 and counts when tm_wday is 5.
      if (index - static_cast<int>(Keyword::sunday_paging_hours) != late.weekday) break;
      int numbers[3] = {0, 0, 0};
      int count = 0;
      // For "17:00 22:30" the first call stops at the blank and returns that position, and the
      // second reads on from there, giving 1020 and 1350. paging_start has to be computed in
      // between, because the second call overwrites `numbers`. A missing second time gives 0.
      const char* rest = parse_config_times(value, numbers, count);
      late.paging_start = minutes_of_day(numbers);
      parse_config_times(rest, numbers, count);
      late.paging_end = minutes_of_day(numbers);
      late.paging_set = true;
      break;
    }
    case Keyword::maximum_door_time:
      s.maximum_door_time = saturate<std::uint16_t>(parse_config_number(value));
      break;
    case Keyword::sysop_name:
      // Kept apart from s.sysop_name, which the custom file's lines also write.
      // config_file_apply_late_settings copies it over at the end, so the configured name wins.
      set_text(s.config_sysop_name, value);
      s.config_sysop_name_set = true;
      break;
    case Keyword::system_name:
      set_text(s.config_system_name, value);
      s.config_system_name_set = true;
      break;
    case Keyword::swapping_disable: s.swapping_disabled = true; break;
    case Keyword::swapping_dir: set_path(s.swapping_dir, value); break;
    case Keyword::swapping_no_ems: s.swapping_no_ems = true; break;
    case Keyword::locked_bps: s.locked_bps = saturate<std::uint32_t>(parse_config_number(value)); break;
    case Keyword::serial_port: s.serial_port = saturate<std::uint8_t>(parse_config_number(value)); break;
    case Keyword::custom_file_name: open_custom_file(value); break;
    case Keyword::custom_file_line: read_custom_line(value); break;
    case Keyword::inactivity_timeout:
      // Held back until the second stage is over. A value of 0 is recorded here but ignored when
      // the late settings are applied.
      late.inactivity_timeout = saturate<std::uint16_t>(parse_config_number(value));
      late.inactivity_set = true;
      break;
    case Keyword::page_duration:
      late.page_duration = saturate<std::uint8_t>(parse_config_number(value));
      late.page_duration_set = true;
      break;
    case Keyword::personality: set_text(s.status_personality, value); break;
    case Keyword::no_fossil: s.no_fossil = true; break;
    case Keyword::port_address:
      // Values above 0xFFFF are limited before the cast, which would otherwise keep just the low
      // 16 bits: 0x103F8 becomes 0xFFFF and not 0x03F8.
      s.port_address = static_cast<std::uint16_t>(std::min<unsigned long>(parse_config_hex(value), 0xFFFF));
      break;
    case Keyword::port_irq: s.port_irq = saturate<std::uint8_t>(parse_config_number(value)); break;
    case Keyword::receive_buffer:
      s.receive_buffer_size = saturate<std::uint16_t>(parse_config_number(value));
      break;
    case Keyword::transmit_buffer:
      s.transmit_buffer_size = saturate<std::uint16_t>(parse_config_number(value));
      break;
    case Keyword::local_mode: s.local_mode = true; break;
    case Keyword::no_fifo: s.no_fifo = true; break;
    case Keyword::fifo_trigger_size:
      s.fifo_trigger_size = saturate<std::uint8_t>(parse_config_number(value));
      break;
    default: break;
  }
}

// One line of the file: keyword, value, the built-in action, then the program's handler.
void handle_line(const ConfigLine& line) {
  // The line ends at a carriage return, a semicolon (a comment follows) or a zero byte.
  std::size_t end = 0;
  while (end < line.length && line.bytes[end] != '\r' && line.bytes[end] != ';' &&
         line.bytes[end] != '\0')
    ++end;
  // `text` and `value` are views into the line's own buffer. The value is copied later because the
  // parsers need a terminating zero.
  std::string_view text(line.bytes.data(), end);
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  // Blank and comment-only lines stop here, so the program's handler does not see them either.
  if (text.empty()) return;

  // Room for 32 characters and the zero that the initialisation leaves at the end.
  std::array<char, 33> keyword{};
  std::size_t i = 0;
  std::size_t kept = 0;
  // Characters past the 32nd are dropped but still stepped over, so the value begins after the
  // whole word and not in the middle of it.
  for (; i < text.size() && !is_blank(text[i]); ++i)
    if (kept < keyword.size() - 1) keyword[kept++] = upper(text[i]);
  std::string_view value = text.substr(i);
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  std::array<char, ConfigLine::capacity + 1> value_text{};
  if (!value.empty()) std::memcpy(value_text.data(), value.data(), value.size());

  // Both sides are upper-cased, which makes the exact comparison ignore case. Abbreviations do not
  // match. The first match ends the search, so a duplicate table entry further down has no effect.
  for (int k = 0; k < keyword_count; ++k)
    if (std::strcmp(keyword.data(), reading.keywords[static_cast<std::size_t>(k)].data()) == 0) {
      run_keyword(k, value_text.data());
      break;
    }
  // Runs for known and unknown keywords alike, after the built-in action, so the handler sees the
  // session already changed by this line. Both pointers refer to local buffers, and a handler that
  // keeps the texts must copy them.
  if (door_session.keyword_handler) door_session.keyword_handler(keyword.data(), value_text.data());
}

FileHandle open_config_file() {
  const char* name = door_session.config_file_name.data();
  FileHandle file(std::fopen(name, "rb"));
  if (file) return file;
  // A name with a directory that is not there: the bare name in the current directory.
  const char* bare = nullptr;
  // `bare` ends up behind the last separator: "C:\DOOR\DOOR.CFG" gives "DOOR.CFG". It stays null
  // for a name without a separator, where a second attempt would only repeat the first.
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == ':' || *p == '/') bare = p + 1;
  // A name that ends in a separator leaves an empty rest, which is not opened. The handle returned
  // may be empty, and the caller has to check it.
  if (bare != nullptr && *bare != '\0') file.reset(std::fopen(bare, "rb"));
  return file;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

long parse_config_number(const char* text) {
  const char* p = text;
  while (*p && !is_digit(*p)) ++p;
  unsigned long value = 0;
  // The limit is applied after each digit, so with a 64-bit unsigned long the value cannot wrap
  // however many digits follow.
  for (; is_digit(*p); ++p) value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(*p - '0'), 0xFFFFFFFFul);
  return static_cast<long>(value);
}

unsigned long parse_config_hex(const char* text) {
  const char* p = text;
  while (*p && !is_digit(*p)) ++p;
  unsigned long value = 0;
  // Stops at the first character that is no hexadecimal digit, the terminating zero included, so
  // text after the number is ignored.
  for (;; ++p) {
    const char c = upper(*p);
    unsigned long digit = 0;
    if (is_digit(c))
      digit = static_cast<unsigned long>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned long>(c - 'A' + 10);
    else
      break;
    value = std::min<unsigned long>(value * 16 + digit, 0xFFFFFFFFul);
  }
  return value;
}

bool parse_config_flag(const char* text) {
  const char* p = text;
  while (is_blank(*p)) ++p;
  // The test for zero is needed because strchr also finds the terminator of its string: without it
  // an empty value would count as true.
  return *p != '\0' && std::strchr("1GTYgty", *p) != nullptr;
}

const char* parse_config_times(const char* text, int numbers[3], int& count) {
  numbers[0] = numbers[1] = numbers[2] = 0;
  count = 0;
  const char* p = text;
  while (is_blank(*p)) ++p;
  while (count < 3 && is_digit(*p)) {
    int value = 0;
    // The limit of 999999 keeps the next step, at most 9999999, well inside an int.
    for (; is_digit(*p); ++p) value = std::min(value * 10 + (*p - '0'), 999999);
    numbers[count++] = value;
    // One separator at most is skipped. "1::30" therefore stops at the second colon with a count
    // of 1, and a blank ends the time, which is what lets a second call read the next one.
    if (*p == ':' || *p == '.' || *p == ',' || *p == ';') ++p;
  }
  return p;
}

void config_file_read_lines() {
  DoorSession& s = door_session;
  // Set for the whole reading, including the calls of the program's keyword handler, and cleared
  // at the end whether or not the file opened.
  s.config_reading = true;
  reading.late = LateSettings{};
  // The weekday is taken once, so all paging lines are judged by the same day even if midnight
  // passes during the reading.
  reading.late.weekday = platform::local_time(platform::calendar_seconds()).tm_wday;
  for (int k = 0; k < keyword_count; ++k) {
    auto& entry = reading.keywords[static_cast<std::size_t>(k)];
    // Copied anew for each reading, so keyword names the program changed beforehand count.
    // Upper-casing the copy leaves the session's own table as it was.
    entry = s.config_keywords[static_cast<std::size_t>(k)];
    for (char& c : entry) c = upper(c);
  }
  // The reader goes before the file it reads from. The same order is kept at the end.
  reading.custom_lines.reset();
  reading.custom_file.reset();

  FileHandle file = open_config_file();
  // A missing file is recorded in config_error and is not fatal: no lines are handled, `late`
  // keeps its unset flags, and read_config_file goes on to the second stage.
  if (!file) {
    s.config_error = 4;
  } else {
    s.config_error = 0;
    DropLineReader lines(file.get());
    ConfigLine line;
    while (lines.next(line)) handle_line(line);
  }
  reading.custom_lines.reset();
  reading.custom_file.reset();
  s.config_reading = false;
}

void config_file_apply_late_settings() {
  DoorSession& s = door_session;
  const LateSettings& late = reading.late;
  if (late.paging_set) {
    s.paging_start = late.paging_start;
    s.paging_end = late.paging_end;
  }
  // A timeout of 0 in the file leaves the session's value alone, while a PageDuration of 0 is
  // applied.
  if (late.inactivity_set && late.inactivity_timeout != 0) s.inactivity_timeout = late.inactivity_timeout;
  // This flag and the next live in the session and not in `late`, so config_file_read_lines does
  // not reset them.
  if (s.config_sysop_name_set) set_text(s.sysop_name, text_of(s.config_sysop_name));
  if (s.config_system_name_set) set_text(s.system_name, text_of(s.config_system_name));
  if (late.page_duration_set) s.page_duration = late.page_duration;
  // The last step, so relative names used by the configuration reading are still resolved from the
  // directory the program started in.
  if (late.door_dir_set && !text_empty(s.door_dir)) platform::change_directory(s.door_dir.data());
}

// The order is what gives the late settings their precedence: the second stage may overwrite
// session fields, and the late settings then replace them.
void read_config_file() {
  config_file_read_lines();
  door_start_second_stage();
  config_file_apply_late_settings();
}
