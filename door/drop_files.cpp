// The drop-file search and readers: finds the caller's drop file, reads it line by line into
// the session (keeping the lines the write-back needs verbatim), then EXITINFO.BBS beside it.
#include "door/drop_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "door/field_values.h"
#include "door/session.h"
#include "platform/cp437.h"
#include "platform/descriptor.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen held in a FileHandle
// never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Index of each standard candidate; the list order is also the tie-break of the search.
enum class Candidate : int {
  // The values index standard_names, so both lists must keep the same order. find_newest_in_dir
  // also relies on own_dorinfo being 0 and dorinfo1 being 1; `count` sizes the tables and is no
  // format.
  own_dorinfo, dorinfo1, chain_txt, sfdoors_dat, door_sys, callinfo_bbs, door32_sys, count
};



// The length test comes first because the subtraction is unsigned: a text shorter than the tail
// would wrap round to a huge offset.
bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && equal_ignoring_case(text.substr(text.size() - tail.size()), tail);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters, not a copy, so it lives no longer than they
// do. A text of nothing but blanks gives an empty view.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The type test comes before the open so that a directory, pipe or device is turned down without
// being opened. The open itself then proves that the door has the right to read the file.
bool readable_file(const char* path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  FileHandle file(std::fopen(path, "rb"));
  return file != nullptr;
}

// Modification time in whole seconds: the resolution the choice between files rests on, so
// that files a host writes within one second fall back to the order of the candidate list.
bool modification_second(const char* path, std::int64_t& seconds) {
  // The error_code overload reports a failure without throwing, and `seconds` is left untouched
  // then. The count starts at the file clock's own epoch, so it serves to compare files with each
  // other and not as a calendar time.
  std::error_code error;
  const fs::file_time_type stamp = fs::last_write_time(path, error);
  if (error) return false;
  seconds = std::chrono::duration_cast<std::chrono::seconds>(stamp.time_since_epoch()).count();
  return true;
}

// The entry of `directory` whose name is `name` without regard to case: an exact-case match
// first, else the one first in byte order, so the choice never depends on directory order.
// A name with folders (a custom drop file's "sub/DOOR.INF" or "/bbs/node1/DOOR.INF") is
// matched in its own folder, below `directory` unless it is absolute; `found` then holds the
// folders too.
bool match_in_directory(const char* directory, std::string_view name, std::string& found) {
  // Only the last part of the name is matched without regard to case; the folder part is used as
  // spelled. With directory "/bbs" and name "sub/door.inf", the folder "sub/" is joined to the
  // directory, the inner call looks there for "door.inf", and an entry DOOR.INF gives
  // "sub/DOOR.INF". The inner name has no slash left, so the recursion goes one level deep.
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) {
    const std::string folder(name.substr(0, slash + 1));
    const bool absolute = name.front() == '/';
    const std::string base_dir = absolute ? folder
                                 : (directory == nullptr || directory[0] == '\0')
                                     ? folder
                                     : std::string(make_path(directory, folder.c_str()));
    if (base_dir.empty()) return false;  // the joined folder would not fit a path
    std::string entry;
    if (!match_in_directory(base_dir.c_str(), name.substr(slash + 1), entry)) return false;
    found = absolute ? folder + entry : std::string(name.substr(0, slash + 1)) + entry;
    return true;
  }
  // The current directory has to be spelled "." here, because a directory iterator cannot open an
  // empty path.
  const char* listed = (directory == nullptr || directory[0] == '\0') ? "." : directory;
  std::error_code error;
  fs::directory_iterator it(listed, error);
  if (error) return false;
  bool any = false;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string entry = it->path().filename().string();
    if (!equal_ignoring_case(entry, name)) continue;
    if (entry == name) {
      found = entry;
      return true;
    }
    // `any` guards the comparison, since `found` may still hold the caller's old text before the
    // first match. Capitals sort before small letters in byte order, so of "Door.sys" and
    // "door.sys" the first is chosen when DOOR.SYS is asked for. A listing that breaks off midway
    // still gives the best match seen so far.
    if (!any || entry < found) found = entry;
    any = true;
  }
  return any;
}

// Joins directory and name when the result fits a path whole.
bool join_path(const char* directory, std::string_view name, PathText& path) {
  // The view need not end in a zero byte, so it is copied into a string before it goes to
  // make_path as a C string.
  const std::string name_text(name);
  const char* joined = make_path(directory, name_text.c_str());
  return joined[0] != '\0' && set_path(path, joined);
}

// The directory part of a path, empty for a bare file name.
std::string directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A file directly under the root keeps "/" as its directory. Cutting at the slash would give an
  // empty text, which stands for a bare file name in the current directory.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}




bool begins_with_ignoring_case(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && equal_ignoring_case(text.substr(0, head.size()), head);
}

bool contains_ignoring_case(std::string_view text, char c) {
  for (char t : text)
    if (upper(t) == upper(c)) return true;
  return false;
}

// One drop file being read: the next line, its value, and the kept lines.
class DropReader {
 public:
  // The reader borrows the file and does not close it, so the FileHandle in read_drop_file must
  // outlive it. The accessors below refer to the line that the last successful next() loaded.
  explicit DropReader(std::FILE* file) : lines_(file) {}

  bool next() {
    if (!lines_.next(line_)) return false;
    // The first line ended by LF or CR LF decides the line ends recorded for the whole file; later
    // lines do not change it. A last line without an end, or with a lone carriage return, decides
    // nothing, so the default that read_drop_file sets beforehand stays.
    if (!end_seen_ && (line_.end == LineEnd::lf || line_.end == LineEnd::cr_lf)) {
      door_session.drop_file_crlf = line_.end == LineEnd::cr_lf;
      end_seen_ = true;
    }
    return true;
  }
  const DropLine& line() const { return line_; }
  std::string_view value(std::size_t limit = 254) const { return line_.value(limit); }
  // The line as a text of the BBS or the caller, in code page 437 without control bytes,
  // at most `limit` characters.
  std::string text(std::size_t limit) const {
    bool utf8 = false;
    // The whole line is converted before it is cut, so `limit` counts code page characters and not
    // UTF-8 bytes. A name of 35 letters, two of which take two bytes, is 37 bytes long outside and
    // still passes a limit of 35 whole; cutting first could split a letter. Once one line is found
    // to be UTF-8, the flag stays set for the file.
    std::string converted = cp437::text_from_outside(line_.value(DropLine::capacity), &utf8);
    if (utf8) door_session.drop_file_utf8 = true;
    if (converted.size() > limit) converted.resize(limit);
    return converted;
  }
  std::int64_t number() const { return drop_number(value()); }
  void keep(int slot) {
    // A negative slot is ignored, so the readers can pass the result of kept_slot on without
    // testing it.
    if (slot < 0) return;
    line_.kept_text(door_session.kept_lines[static_cast<std::size_t>(slot)]);
  }

 private:
  DropLineReader lines_;
  DropLine line_{};
  bool end_seen_ = false;
};

// Port 255 is what drop_port returns for a missing or unusable port. This has to run after both
// the port and the speed are stored, otherwise a speed read later would undo the zero.
void port_none_clears_speed() {
  if (door_session.com_port == 255) door_session.baud_rate = 0;
}

// Values go straight into the session as each line is read, so a file with fewer than 12 lines
// returns false with the earlier fields already changed. info_type is set only once all the lines
// are in. The other readers follow the same pattern.
bool read_dorinfo(DropReader& r) {
  DoorSession& s = door_session;
  for (int line = 1; line <= 12; ++line) {
    if (!r.next()) return false;
    switch (line) {
      case 1: set_text(s.system_name, r.text(39)); break;
      case 2: set_name_case(s.sysop_name, r.text(19)); break;
      case 3: append_name_part(s.sysop_name, r.text(19)); break;
      case 4: s.com_port = drop_port(r.value()); break;
      case 5:
        s.baud_rate = saturate<std::uint32_t>(r.number());
        port_none_clears_speed();
        break;
      case 7: set_name_case(s.caller_name, r.text(17)); break;
      case 8: append_name_part(s.caller_name, r.text(17)); break;
      case 9: set_name_case(s.caller_location, r.text(25)); break;
      // Only a leading '0' turns ANSI off; an empty line or any other character leaves it on.
      case 10: s.ansi = r.value().empty() || r.value()[0] != '0'; break;
      case 11: s.caller_security = saturate<std::uint16_t>(r.number()); break;
      case 12: s.time_left = saturate<std::int16_t>(r.number()); break;
      default: r.keep(kept_slot(dorinfo_kept_lines, line)); break;
    }
  }
  s.info_type = info_dorinfo;
  return true;
}

// All 30 lines must be present. The numbers without a case of their own go through kept_slot, so
// the table chain_txt_kept_lines, and not this switch, determines which slot each of them lands
// in.
bool read_chain_txt(DropReader& r) {
  DoorSession& s = door_session;
  for (int line = 1; line <= 30; ++line) {
    if (!r.next()) return false;
    switch (line) {
      case 1: s.caller_record_number = saturate<std::uint16_t>(r.number()); break;
      case 2: set_name_case(s.caller_alias, r.text(34)); break;
      case 3: set_name_case(s.caller_name, r.text(34)); break;
      case 4: set_name_case(s.caller_callsign, r.text(11)); break;
      case 6: {
        const std::string sex = r.text(1);
        s.caller_sex = sex.empty() ? '\0' : sex[0];
        break;
      }
      case 8: set_text(s.caller_last_call_date, r.text(8)); break;
      case 9: s.screen_width = saturate<std::uint8_t>(r.number()); break;
      case 10: s.screen_length = saturate<std::uint16_t>(r.number()); break;
      case 11: s.caller_security = saturate<std::uint16_t>(r.number()); break;
      case 12: s.caller_cosysop_flag = saturate<std::int16_t>(r.number()); break;
      case 13: s.caller_sysop_flag = saturate<std::int16_t>(r.number()); break;
      case 14: s.ansi = r.number() != 0; break;
      case 15: break;  // written back from baud_rate
      // This format gives the time left in seconds while the session counts minutes. The division
      // drops the started minute: 3599 seconds become 59 minutes.
      case 16: s.time_left = saturate<std::int16_t>(r.number() / 60); break;
      case 20: s.baud_rate = saturate<std::uint32_t>(r.number()); break;  // "KB" gives 0
      case 21: s.com_port = drop_port(r.value()); break;
      case 23: set_name_case(s.caller_password, r.text(14)); break;
      default: r.keep(kept_slot(chain_txt_kept_lines, line)); break;
    }
  }
  s.info_type = info_chain_txt;
  return true;
}

// Turns a count of minutes into a clock text: 125 gives 2 hours and 5 minutes, written "02:05". A
// negative count becomes "00:00", and the remainder by 100 holds the hours to two digits whatever
// the file says, so 6000 minutes also give "00:00".
void set_sfdoors_login_time(std::int64_t minutes) {
  if (minutes < 0) minutes = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60 % 100),
                static_cast<int>(minutes % 60));
  set_text(door_session.login_time, text);
}

bool begins_with_t(std::string_view value) { return !value.empty() && upper(value[0]) == 'T'; }

bool read_sfdoors_dat(DropReader& r) {
  DoorSession& s = door_session;
  for (int line = 1; line <= 33; ++line) {
    if (!r.next()) {
      if (line < 33) return false;
      set_text(s.kept_lines[static_cast<std::size_t>(kept_slot(sfdoors_dat_kept_lines, 33))], "");
      break;
    }
    switch (line) {
      case 1: s.caller_record_number = saturate<std::uint16_t>(r.number()); break;
      case 2: set_name_case(s.caller_name, r.text(35)); break;
      case 3: set_name_case(s.caller_password, r.text(15)); break;
      case 5: s.baud_rate = saturate<std::uint32_t>(r.number()); break;
      case 6: s.com_port = drop_port(r.value()); break;
      case 7: s.time_left = saturate<std::int16_t>(r.number()); break;
      case 10: s.ansi = begins_with_t(r.value()); break;
      case 11: s.caller_security = saturate<std::uint16_t>(r.number()); break;
      case 12: s.caller_uploads = saturate<std::int32_t>(r.number()); break;
      case 13: s.caller_downloads = saturate<std::int32_t>(r.number()); break;
      case 15:
        // This line is used twice: its text is kept as it stood, and its number also sets the
        // login time. Without the explicit keep, having its own case would bypass the default
        // branch and lose the text.
        r.keep(kept_slot(sfdoors_dat_kept_lines, line));
        set_sfdoors_login_time(r.number());
        break;
      case 17: s.sfdoors_flag = begins_with_t(r.value()); break;
      case 21: s.error_correcting = begins_with_t(r.value()); break;
      case 22: s.sfdoors_numbers[0] = saturate<std::int16_t>(r.number()); break;
      case 23: s.sfdoors_numbers[1] = saturate<std::int16_t>(r.number()); break;
      case 24: s.node_number = saturate<std::uint16_t>(r.number()); break;
      case 28: s.caller_today_kb = saturate<std::int32_t>(r.number()); break;
      case 29: s.caller_upload_kb = saturate<std::int32_t>(r.number()); break;
      case 30: s.caller_download_kb = saturate<std::int32_t>(r.number()); break;
      case 31: set_name_case(s.caller_home_phone, r.text(12)); break;
      case 32: set_name_case(s.caller_location, r.text(25)); break;
      default: r.keep(kept_slot(sfdoors_dat_kept_lines, line)); break;
    }
  }
  s.info_type = info_sfdoors_dat;
  return true;
}

// Upper-case COM and the port's digits, then a colon or nothing more than blanks.
bool door_sys_full_form(std::string_view first) {
  // The short form has the caller's name on its first line, so the test has to be strict to avoid
  // taking a name for a port. "COM1:" and "COM1" with trailing blanks are the full form; "Com1:"
  // and "COM1 Smith" are not and are read as names.
  if (first.size() < 4 || first.substr(0, 3) != "COM" ||
      !std::isdigit(static_cast<unsigned char>(first[3])))
    return false;
  std::size_t i = 4;
  while (i < first.size() && std::isdigit(static_cast<unsigned char>(first[i]))) ++i;
  if (i < first.size() && first[i] == ':') return true;
  return trim_blanks(first.substr(i)).empty();
}

bool read_door_sys_full(DropReader& r) {
  DoorSession& s = door_session;
  s.com_port = drop_port(r.value());
  std::int64_t line_2_speed = 0;
  for (int line = 2; line <= 31; ++line) {
    if (!r.next()) return false;
    switch (line) {
      case 2:
        line_2_speed = r.number();
        r.keep(kept_slot(door_sys_kept_lines, line));
        break;
      case 4: s.node_number = saturate<std::uint16_t>(r.number()); break;
      case 5: {
        const std::string_view dte = r.value();
        if (contains_ignoring_case(dte, 'N')) {
          s.dte_style = 1;
          s.baud_rate = saturate<std::uint32_t>(line_2_speed);
        } else if (contains_ignoring_case(dte, 'Y')) {
          s.dte_style = 2;
          s.baud_rate = 19200;
        } else {
          s.dte_style = 0;
          s.baud_rate = saturate<std::uint32_t>(r.number());
        }
        port_none_clears_speed();
        break;
      }
      case 10: set_name_case(s.caller_name, r.text(35)); break;
      case 11: set_text(s.caller_location, r.text(25)); break;
      case 12: set_name_case(s.caller_home_phone, r.text(12)); break;
      case 13: set_name_case(s.caller_data_phone, r.text(12)); break;
      case 14: set_text(s.caller_password, r.text(15)); break;
      case 15: s.caller_security = saturate<std::uint16_t>(r.number()); break;
      case 16: s.caller_times_on = saturate<std::int32_t>(r.number()); break;
      case 17: set_name_case(s.caller_last_call_date, r.text(8)); break;
      case 18: break;  // seconds left: written back from time_left
      case 19: s.time_left = saturate<std::int16_t>(r.number()); break;
      case 20: {
        const std::string_view graphics = r.value();
        // RIP brings ANSI with it, so `rip` must be set before `ansi` is worked out from it.
        s.rip = begins_with_ignoring_case(graphics, "RIP");
        s.ansi = s.rip || begins_with_ignoring_case(graphics, "G");
        break;
      }
      case 21: s.screen_length = saturate<std::uint16_t>(r.number()); break;
      case 24:
        // Hosts that spill the conference list of line 23 over several lines: the first
        // line without a comma is line 24.
        while (r.value().find(',') != std::string_view::npos)
          if (!r.next()) return false;
        r.keep(kept_slot(door_sys_kept_lines, line));
        break;
      case 25: set_name_case(s.caller_expiry_date, r.text(8)); break;
      case 26: s.caller_record_number = saturate<std::uint16_t>(r.number()); break;
      case 28: s.caller_uploads = saturate<std::int32_t>(r.number()); break;
      case 29: s.caller_downloads = saturate<std::int32_t>(r.number()); break;
      case 30: s.caller_today_kb = saturate<std::int32_t>(r.number()); break;
      default: r.keep(kept_slot(door_sys_kept_lines, line)); break;
    }
  }
  s.info_type = info_door_sys;

  // Lines 32 to 36 count only together.
  FixedText<9> birth_date{};
  FixedText<40> sysop_name{};
  FixedText<36> alias{};
  for (int line = 32; line <= 52; ++line) {
    if (!r.next()) return true;
    switch (line) {
      case 32: set_text(birth_date, r.text(8)); break;
      case 35: set_name_case(sysop_name, r.text(39)); break;
      case 36:
        set_name_case(alias, r.text(35));
        s.caller_birth_date = birth_date;
        s.sysop_name = sysop_name;
        s.caller_alias = alias;
        break;
      case 37: set_text(s.event_time, r.text(5)); break;
      case 38: s.error_correcting = !r.value().empty() && upper(r.value()[0]) == 'Y'; break;
      case 44: set_text(s.login_time, r.text(5)); break;
      case 45: set_text(s.caller_last_call_time, r.text(5)); break;
      case 48: s.caller_upload_kb = saturate<std::int32_t>(r.number()); break;
      case 49: s.caller_download_kb = saturate<std::int32_t>(r.number()); break;
      case 50: set_text(s.caller_comment, r.text(79)); break;
      case 52: s.caller_messages_left = saturate<std::int16_t>(r.number()); break;
      default: r.keep(kept_slot(door_sys_kept_lines, line)); break;
    }
  }
  s.info_type = info_door_sys_52;
  return true;
}

bool read_door_sys_short(DropReader& r) {
  DoorSession& s = door_session;
  set_name_case(s.caller_name, r.text(35));
  for (int line = 2; line <= 5; ++line) {
    if (!r.next()) return false;
    switch (line) {
      case 2: s.com_port = drop_port(r.value()); break;
      case 3:
        s.baud_rate = saturate<std::uint32_t>(r.number());
        port_none_clears_speed();
        break;
      case 4: s.time_left = saturate<std::int16_t>(r.number()); break;
      case 5: s.ansi = begins_with_ignoring_case(r.value(), "G"); break;
    }
  }
  s.info_type = info_door_sys_short;
  return true;
}

// Both forms share one file name, so only the first line can tell them apart. An empty file has no
// such line and fails here.
bool read_door_sys(DropReader& r) {
  if (!r.next()) return false;
  return door_sys_full_form(r.value()) ? read_door_sys_full(r) : read_door_sys_short(r);
}

bool read_callinfo_bbs(DropReader& r) {
  DoorSession& s = door_session;
  for (int line = 1; line <= 31; ++line) {
    if (!r.next()) return false;
    switch (line) {
      case 1: set_name_case(s.caller_name, r.text(35)); break;
      case 3: set_name_case(s.caller_location, r.text(25)); break;
      case 4: s.caller_security = saturate<std::uint16_t>(r.number()); break;
      case 5: s.time_left = saturate<std::int16_t>(r.number()); break;
      case 6: s.ansi = !begins_with_ignoring_case(r.value(), "M"); break;
      case 7: set_name_case(s.caller_password, r.text(15)); break;
      case 17: set_name_case(s.caller_home_phone, r.text(12)); break;
      case 23: s.screen_length = saturate<std::uint16_t>(r.number()); break;
      case 29: s.com_port = drop_port(r.value()); break;
      case 31: s.baud_rate = saturate<std::uint32_t>(r.number()); break;
      default: break;
    }
  }
  s.info_type = info_callinfo_bbs;
  return true;
}

// DOOR32.SYS: hosts disagree on the comm type and handle of lines 1 and 2, so the handle is
// taken only when it is an open socket; otherwise the caller is on standard input/output,
// unless the comm type says local (which door_start checks against standard input, as it
// checks every drop file that says local).
bool read_door32_sys(DropReader& r) {
  DoorSession& s = door_session;
  // The first three values stay in locals until the whole file is read, because the link and the
  // speed depend on them together. The handle starts at -1, which the test for a socket turns
  // down.
  std::int64_t comm_type = 0;
  std::int64_t handle = -1;
  std::int64_t speed = 0;
  for (int line = 1; line <= 11; ++line) {
    if (!r.next()) return false;
    switch (line) {
      case 1: comm_type = r.number(); break;
      case 2: handle = r.number(); break;
      case 3: speed = r.number(); break;
      case 5: s.caller_record_number = saturate<std::uint16_t>(r.number()); break;
      case 6: set_name_case(s.caller_name, r.text(35)); break;
      case 7: set_name_case(s.caller_alias, r.text(35)); break;
      case 8: s.caller_security = saturate<std::uint16_t>(r.number()); break;
      case 9: s.time_left = saturate<std::int16_t>(r.number()); break;
      case 10: {
        const std::int64_t emulation = r.number();
        // Emulation 3 sets both ANSI and RIP, 1 and 4 set ANSI alone, and 2 sets AVATAR without
        // ANSI. Any other number leaves all three off.
        s.ansi = emulation == 1 || emulation == 3 || emulation == 4;
        s.avatar = emulation == 2;
        s.rip = emulation == 3;
        break;
      }
      case 11: s.node_number = saturate<std::uint16_t>(r.number()); break;
      default: break;  // BBS software name
    }
  }
  // Set before the socket test so that no link from earlier remains when the handle is not a
  // socket.
  set_text(s.link_spec, "");
  bool remote = true;
  // The range is checked before the cast: 4294967295 does not fit an int and must not turn into
  // another descriptor number. An open socket wins over the comm type, so even type 0 counts as
  // remote then.
  if (handle >= 0 && handle <= 0x7FFFFFFF && platform::descriptor_is_socket(static_cast<int>(handle))) {
    // Comm type 2: the socket carries telnet, which the line then speaks.
    char spec[24];
    // Handle 7 gives "fd:7", or "fd:7,telnet" for comm type 2. The longest text, for handle
    // 2147483647 with telnet, is 20 characters and fits the 24 bytes with its closing zero.
    std::snprintf(spec, sizeof spec, comm_type == 2 ? "fd:%d,telnet" : "fd:%d",
                  static_cast<int>(handle));
    set_text(s.link_spec, spec);
  } else if (comm_type == 0) {
    remote = false;
  }
  s.com_port = 0;
  // A local caller has speed 0. A remote caller must not, since 0 would look local, so a missing
  // or zero speed in the file becomes 38400.
  s.baud_rate = remote ? (speed > 0 ? saturate<std::uint32_t>(speed) : 38400) : 0;
  s.info_type = info_door32_sys;
  return true;
}

// The position of each name is its Candidate value. The first entry is a placeholder:
// read_drop_file puts the node's own DORINFO name there in its copy of the table, and
// candidate_by_name does not compare it.
constexpr std::array<const char*, static_cast<int>(Candidate::count)> standard_names = {
    "", "DORINFO1.DEF", "CHAIN.TXT", "SFDOORS.DAT", "DOOR.SYS", "CALLINFO.BBS", "DOOR32.SYS"};

// The format a drop file named on the command line has, by its name.
int candidate_by_name(std::string_view path) {
  // "DORINFO", one character and ".DEF" make 12 characters, so the last 12 of the path are tested:
  // "/bbs/dorinfo3.def" matches, while "DORINFO12.DEF" does not. Any node's file is reported as
  // dorinfo1, because both DORINFO candidates use the same reader.
  if (path.size() >= 12 && begins_with_ignoring_case(path.substr(path.size() - 12), "DORINFO") &&
      ends_with_ignoring_case(path, ".DEF"))
    return static_cast<int>(Candidate::dorinfo1);
  for (int i = static_cast<int>(Candidate::chain_txt); i < static_cast<int>(Candidate::count); ++i)
    if (ends_with_ignoring_case(path, standard_names[static_cast<std::size_t>(i)])) return i;
  return drop_not_found;
}

// The readers set info_type themselves, so the caller learns the exact variant from the session
// and only success or failure from here.
bool read_format(int candidate, std::FILE* file) {
  DropReader reader(file);
  switch (static_cast<Candidate>(candidate)) {
    case Candidate::own_dorinfo:
    case Candidate::dorinfo1: return read_dorinfo(reader);
    case Candidate::chain_txt: return read_chain_txt(reader);
    case Candidate::sfdoors_dat: return read_sfdoors_dat(reader);
    case Candidate::door_sys: return read_door_sys(reader);
    case Candidate::callinfo_bbs: return read_callinfo_bbs(reader);
    case Candidate::door32_sys: return read_door32_sys(reader);
    case Candidate::count: break;
  }
  return false;
}

// The low byte comes first: the bytes 0x34 0x12 give 0x1234. There is no bounds check, so the
// offset and the byte after it must lie inside the record.
std::uint16_t get16(const std::vector<std::uint8_t>& record, int offset) {
  const auto at = static_cast<std::size_t>(offset);
  return static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
}

std::uint32_t get32(const std::vector<std::uint8_t>& record, int offset) {
  const auto at = static_cast<std::size_t>(offset);
  // Each byte is widened to 32 unsigned bits before its shift. Left as an int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  return static_cast<std::uint32_t>(record[at]) | (static_cast<std::uint32_t>(record[at + 1]) << 8) |
         (static_cast<std::uint32_t>(record[at + 2]) << 16) |
         (static_cast<std::uint32_t>(record[at + 3]) << 24);
}

template <std::size_t N>
void get_text(const std::vector<std::uint8_t>& record, ExitinfoText field, FixedText<N>& out) {
  // A negative offset marks a field that the layout does not have; the session then keeps the
  // value the drop file gave.
  if (field.offset < 0) return;
  std::array<char, 256> text{};
  from_length_prefixed(record.data() + field.offset, field.limit, text.data());
  set_text(out, cp437::text_from_outside(text.data()));
}

// A text field takes one length byte and then `limit` characters. At offset 10 with a limit of 35
// it needs a record of at least 46 bytes.
constexpr bool text_fits(ExitinfoText field, std::size_t size) {
  return field.offset < 0 || static_cast<std::size_t>(field.offset) + 1 + field.limit <= size;
}
constexpr bool layout_fits(const ExitinfoLayout& l) {
  // The six counters lie one after another, so their end is the start plus six widths. The check
  // runs at compile time through the assertions below: a layout edited so that one of these fields
  // runs past its record stops the build.
  return text_fits(l.caller_name, l.size) && text_fits(l.caller_location, l.size) &&
         text_fits(l.caller_password, l.size) && text_fits(l.caller_data_phone, l.size) &&
         text_fits(l.caller_home_phone, l.size) && text_fits(l.caller_last_call_time, l.size) &&
         text_fits(l.caller_last_call_date, l.size) && text_fits(l.event_time, l.size) &&
         text_fits(l.login_time, l.size) && text_fits(l.caller_alias, l.size) &&
         text_fits(l.caller_comment, l.size) &&
         static_cast<std::size_t>(l.counters + 6 * l.counter_width) <= l.size &&
         static_cast<std::size_t>(l.time_limit + 2) <= l.size &&
         static_cast<std::size_t>(l.rip + 1) <= l.size;
}
static_assert(layout_fits(exitinfo_basic_layout), "basic EXITINFO.BBS field outside its record");
static_assert(layout_fits(exitinfo_full_layout), "full EXITINFO.BBS field outside its record");

}  // namespace

// The text stops at the first zero byte, and what follows on that line is not kept. The line end
// is stored with the text, so a kept line carries its own end, and a last line without one gets
// none added.
void DropLine::kept_text(KeptLine& out) const {
  std::size_t n = 0;
  while (n < length && bytes[n] != '\0') ++n;
  set_text(out, std::string_view(bytes.data(), n));
  switch (end) {
    case LineEnd::none: break;
    case LineEnd::lf: append_text(out, "\n"); break;
    case LineEnd::cr_lf: append_text(out, "\r\n"); break;
    case LineEnd::cr: append_text(out, "\r"); break;
  }
}

// Reads one line byte by byte and returns false only when no byte was left. A last line without an
// end still counts as a line, and an empty line gives true with length 0. `bytes` needs room for
// Capacity characters and the closing zero.
template <std::size_t Capacity>
bool DropLineReader::next(TextLine<Capacity>& line) {
  line.length = 0;
  line.cut = false;
  line.end = LineEnd::none;
  State state = State::text;
  bool any = false;
  // Characters beyond the capacity are read but thrown away, with `cut` set. The file therefore
  // always moves on to the true end of the line, and the rest of a long line is not taken for the
  // next one.
  auto store = [&line](char c) {
    if (line.length < Capacity)
      line.bytes[line.length++] = c;
    else
      line.cut = true;
  };
  // `c` stays an int until after the comparison, so that a byte of 0xFF is not mistaken for the
  // end of the file.
  for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
    any = true;
    const char byte = static_cast<char>(c);
    switch (state) {
      case State::text:
        if (byte == '\n') {
          line.end = LineEnd::lf;
          line.bytes[line.length] = '\0';
          return true;
        }
        if (byte == '\r')
          state = State::carriage_return;
        else
          store(byte);
        break;
      case State::carriage_return:
        if (byte == '\n') {
          line.end = LineEnd::cr_lf;
          line.bytes[line.length] = '\0';
          return true;
        }
        // A carriage return is held back until the next byte shows whether it belongs to a line
        // end. In "A\r\rB\n" the second return stores the first and takes its place as the one
        // held back; B then stores that one and itself, which gives "A\r\rB" ended by LF.
        store('\r');  // a carriage return inside the line is part of it
        if (byte != '\r') {
          store(byte);
          state = State::text;
        }
        break;
    }
  }
  // A return still held back when the file ends is taken as the line's end and not as part of its
  // text.
  if (state == State::carriage_return) line.end = LineEnd::cr;
  line.bytes[line.length] = '\0';
  return any;
}
// The template's body is in this source file, so each capacity used elsewhere has to be
// instantiated here; another one would fail to link.
template bool DropLineReader::next(TextLine<DropLine::capacity>& line);
template bool DropLineReader::next(TextLine<ConfigLine::capacity>& line);

// Accepts leading white space, one sign and digits, and stops at the first other character:
// "115200 8N1" gives 115200, "KB" gives 0. Nothing is reported as an error, so a caller cannot
// tell a bad text from a zero.
std::int64_t drop_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::int64_t high = 0xFFFFFFFFLL;
  std::int64_t value = 0;
  // The cap is applied after each digit, so the value never grows past what 64 bits hold, however
  // many digits the line has. Results lie between -0x80000000 and 0xFFFFFFFF.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), high);
  if (negative) return value > 0x80000000LL ? -0x80000000LL : -value;
  return value;
}

// Turns the port number of a drop file, counted from 1, into one counted from 0: "COM2:" and "2"
// both give 1. 255 means no port and comes back for "0", "256", an empty text or "COM 1", whose
// blank after the prefix is not skipped. The highest port, 255, becomes 254 and so stays apart
// from that mark.
std::uint8_t drop_port(std::string_view text) {
  text = trim_blanks(text);
  if (begins_with_ignoring_case(text, "COM")) text.remove_prefix(3);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 255;
  const std::int64_t number = drop_number(text);
  return number >= 1 && number <= 255 ? static_cast<std::uint8_t>(number - 1) : 255;
}

// One character names the node: 3 gives DORINFO3.DEF, 10 gives DORINFOA.DEF and 35 gives
// DORINFOZ.DEF. From 36 on no character is left and the name falls back to DORINFO1.DEF. The 12
// characters and the closing zero fill the buffer exactly.
void dorinfo_name_for_node(unsigned node, FixedText<13>& name) {
  char node_character = '1';
  if (node <= 9)
    node_character = static_cast<char>('0' + node);
  else if (node <= 35)
    node_character = static_cast<char>('A' + (node - 10));
  char text[13];
  std::snprintf(text, sizeof text, "DORINFO%c.DEF", node_character);
  set_text(name, text);
}

int find_newest_in_dir(const char* const* candidates, int count, const char* directory,
                       PathText& path) {
  int best = drop_not_found;
  std::int64_t best_second = 0;
  bool own_dorinfo_found = false;
  for (int i = 0; i < count; ++i) {
    if (i == 1 && own_dorinfo_found) continue;
    std::string entry;
    if (!match_in_directory(directory, candidates[i], entry)) continue;
    PathText candidate_path{};
    if (entry.front() == '/' ? !set_path(candidate_path, entry)
                             : !join_path(directory, entry, candidate_path))
      continue;
    std::int64_t second = 0;
    if (!readable_file(candidate_path.data()) || !modification_second(candidate_path.data(), second))
      continue;
    if (i == 0) own_dorinfo_found = true;
    // Only a later second replaces the best so far, so a tie goes to the candidate earlier in the
    // list. Stamps of 100 for CHAIN.TXT and 100 for DOOR.SYS choose CHAIN.TXT; 101 for DOOR.SYS
    // chooses that. `path` is written only here and stays as it was when nothing is found.
    if (best == drop_not_found || second > best_second) {
      best = i;
      best_second = second;
      path = candidate_path;
    }
  }
  return best;
}

int find_drop_file(const char* const* candidates, int count, PathText& path,
                   PathText& directory) {
  // Six places cover the configured path, the current directory and the four environment
  // variables; another variable needs a larger array.
  std::array<const char*, 6> directories{};
  std::size_t n = 0;
  const DoorSession& s = door_session;
  if (!text_empty(s.info_path)) directories[n++] = s.info_path.data();
  directories[n++] = "./";
  for (const char* variable : {"RA", "QUICK", "PCB", "BBS"}) {
    const char* value = platform::environment(variable);
    if (value != nullptr && value[0] != '\0') directories[n++] = value;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The first directory with a usable candidate ends the search, so a newer file in a later
    // directory is not considered. Times are compared only within one directory.
    const int found = find_newest_in_dir(candidates, count, directories[i], path);
    if (found != drop_not_found) {
      set_path(directory, directories[i]);
      return found;
    }
  }
  return drop_not_found;
}

// Each type except the full one uses the basic layout, including the page-log and extended
// records.
const ExitinfoLayout& exitinfo_layout_for(std::uint8_t info_type) {
  return info_type == info_exitinfo_full ? exitinfo_full_layout : exitinfo_basic_layout;
}

// Copies the session values that belong to the record. The order of the counters must match the
// pointer array in read_exitinfo, since both are matched to the record by position. ANSI, AVATAR
// and page pausing appear only through the attribute bytes they were read from.
ExitinfoFields exitinfo_fields_of(const DoorSession& s) {
  ExitinfoFields f;
  f.baud_rate = s.baud_rate;
  f.caller_name = s.caller_name;
  f.caller_location = s.caller_location;
  f.caller_password = s.caller_password;
  f.caller_data_phone = s.caller_data_phone;
  f.caller_home_phone = s.caller_home_phone;
  f.caller_last_call_time = s.caller_last_call_time;
  f.caller_last_call_date = s.caller_last_call_date;
  f.caller_attributes = s.caller_attributes;
  f.caller_attributes2 = s.caller_attributes2;
  f.caller_security = s.caller_security;
  f.counters = {s.caller_times_on,  s.caller_uploads,      s.caller_downloads,
                s.caller_upload_kb, s.caller_download_kb, s.caller_today_kb};
  f.caller_minutes_used_today = s.caller_minutes_used_today;
  f.screen_length = s.screen_length;
  f.event_time = s.event_time;
  f.login_time = s.login_time;
  f.caller_alias = s.caller_alias;
  f.caller_comment = s.caller_comment;
  f.rip = s.rip;
  return f;
}

// Needs the drop file's path or directory in the session, and runs after the drop file because its
// values replace those read there. Each failure returns before the first session field is changed,
// so the drop file's values then stand as they were.
bool read_exitinfo() {
  DoorSession& s = door_session;
  // The directory is empty when the drop file was named directly and not searched for; its folder
  // is then taken from the path.
  const std::string directory = text_empty(s.drop_file_dir)
                                    ? directory_of(text_of(s.drop_file_path))
                                    : std::string(text_of(s.drop_file_dir));
  std::string entry;
  if (!match_in_directory(directory.c_str(), "EXITINFO.BBS", entry)) return false;
  const std::string path =
      directory.empty() ? entry : (directory.back() == '/' ? directory + entry : directory + "/" + entry);
  // A length equal to the buffer is too long as well, because the closing zero needs a place.
  if (path.size() >= s.exitinfo_path.size()) return false;

  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error || size < exitinfo_basic_minimum) return false;

  std::uint8_t info_type = info_exitinfo_basic;
  std::size_t record_size = exitinfo_basic_size;
  // The sizes are tested from the largest down, so a file gets the largest kind it can fill.
  // Anything over the basic size but below the extended size counts as a page-log record. Bytes
  // beyond the chosen record are not read.
  if (size >= exitinfo_full_size) {
    info_type = info_exitinfo_full;
    record_size = exitinfo_full_size;
  } else if (size >= exitinfo_extended_size) {
    info_type = info_exitinfo_extended;
    record_size = exitinfo_extended_size;
  } else if (size > exitinfo_basic_size) {
    info_type = info_exitinfo_page_log;
    record_size = exitinfo_page_log_size;
  }
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  // Bytes missing at the end of a short record read as zero.
  std::vector<std::uint8_t> record(record_size, 0);
  const std::size_t wanted = std::min<std::size_t>(record_size, static_cast<std::size_t>(size));
  if (std::fread(record.data(), 1, wanted, file.get()) != wanted) return false;

  const ExitinfoLayout& l = exitinfo_layout_for(info_type);
  // The record holds the speed in 16 bits: a faster drop-file speed with the same low bits
  // is the same speed.
  const std::uint16_t speed = get16(record, l.baud_rate);
  // 115200 leaves 49664 in its low 16 bits. If the record holds 49664, the session keeps 115200;
  // if it holds 9600, the two differ and 9600 is taken.
  if ((s.baud_rate & 0xFFFFu) != speed) s.baud_rate = speed;
  get_text(record, l.caller_name, s.caller_name);
  get_text(record, l.caller_location, s.caller_location);
  get_text(record, l.caller_password, s.caller_password);
  get_text(record, l.caller_data_phone, s.caller_data_phone);
  get_text(record, l.caller_home_phone, s.caller_home_phone);
  get_text(record, l.caller_last_call_time, s.caller_last_call_time);
  get_text(record, l.caller_last_call_date, s.caller_last_call_date);
  s.caller_attributes = record[static_cast<std::size_t>(l.caller_attributes)];
  s.caller_attributes2 = record[static_cast<std::size_t>(l.caller_attributes2)];
  s.caller_security = get16(record, l.caller_security);
  std::array<std::int32_t*, 6> counters = {&s.caller_times_on,  &s.caller_uploads,
                                           &s.caller_downloads, &s.caller_upload_kb,
                                           &s.caller_download_kb, &s.caller_today_kb};
  for (std::size_t i = 0; i < counters.size(); ++i) {
    // Counter i lies i widths after the first one. Two-byte counters are read as unsigned, 0 to
    // 65535, while four-byte ones keep their sign.
    const int at = l.counters + static_cast<int>(i) * l.counter_width;
    *counters[i] = l.counter_width == 4 ? static_cast<std::int32_t>(get32(record, at))
                                        : static_cast<std::int32_t>(get16(record, at));
  }
  s.caller_minutes_used_today = static_cast<std::int16_t>(get16(record, l.caller_minutes_used_today));
  s.screen_length = get16(record, l.screen_length);
  get_text(record, l.event_time, s.event_time);
  get_text(record, l.login_time, s.login_time);
  // Only the full record supplies these four. With the others, the time left, alias, comment and
  // RIP setting remain those of the drop file.
  if (info_type == info_exitinfo_full) {
    s.time_left = static_cast<std::int16_t>(get16(record, l.time_limit));
    get_text(record, l.caller_alias, s.caller_alias);
    get_text(record, l.caller_comment, s.caller_comment);
    s.rip = record[static_cast<std::size_t>(l.rip)] != 0;
  }
  // These flags come from the attribute bytes read above and replace what the drop file said about
  // ANSI and AVATAR.
  s.ansi = (s.caller_attributes & 0x08) != 0;
  s.avatar = (s.caller_attributes2 & 0x02) != 0;
  s.page_pausing = (s.caller_attributes & 0x04) != 0;

  // The move empties the local `record`, so it must follow the last read from it. The snapshot is
  // taken once all fields are in the session, so it shows them as they were right after reading.
  // From here on info_type names the record kind in place of the drop file's format.
  s.exitinfo_record = std::move(record);
  s.exitinfo_as_read = exitinfo_fields_of(s);
  s.exitinfo_read = true;
  set_text(s.exitinfo_path, path);
  s.info_type = info_type;
  return true;
}

bool read_drop_file() {
  DoorSession& s = door_session;
  FixedText<13> own_dorinfo{};
  // candidates[0] points into this local buffer, so it has to stay alive until the search is done.
  dorinfo_name_for_node(s.node_number, own_dorinfo);
  std::array<const char*, static_cast<int>(Candidate::count)> candidates = standard_names;
  candidates[0] = own_dorinfo.data();

  if (s.info_path_too_long) return false;  // never a search elsewhere in its place
  int found = drop_not_found;
  set_text(s.drop_file_dir, "");
  // The configured path may name a file or a directory. A readable file with a known name is used
  // directly, without a search; otherwise the search below runs and tries the same path as a
  // directory first.
  if (!text_empty(s.info_path) && readable_file(s.info_path.data())) {
    found = candidate_by_name(text_of(s.info_path));
    if (found != drop_not_found) set_text(s.drop_file_path, text_of(s.info_path));
  }
  if (found == drop_not_found)
    found = find_drop_file(candidates.data(), static_cast<int>(candidates.size()),
                           s.drop_file_path, s.drop_file_dir);
  if (found == drop_not_found) return false;

  FileHandle file(std::fopen(s.drop_file_path.data(), "rb"));
  if (!file) return false;
  // Kept lines and both file flags are reset before the reader runs, so nothing from an earlier
  // read mixes with this file. CR LF is the assumption until a line end shows otherwise.
  for (auto& kept : s.kept_lines) set_text(kept, "");
  s.drop_file_crlf = true;
  s.drop_file_utf8 = false;
  if (!read_format(found, file.get())) return false;
  // Set only after the whole file was read, so a read that broke off does not claim a complete set
  // of kept lines. No other candidate is tried after such a failure.
  s.kept_lines_reserved = true;
  file.reset();
  // The result is ignored on purpose: EXITINFO.BBS is an addition, and the drop file alone is
  // enough for success.
  read_exitinfo();
  return true;
}
