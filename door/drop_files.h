// BBS drop files: the search for the caller's drop file (any letter case, newest file wins),
// the readers of DORINFOx.DEF, CHAIN.TXT, SFDOORS.DAT, DOOR.SYS (full and short form),
// CALLINFO.BBS and DOOR32.SYS, and EXITINFO.BBS beside the drop file. The line reader here
// serves the custom drop file of the configuration file as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "door/session.h"
#include "platform/fixed_text.h"

// Values of DoorSession::info_type: which caller information was read.
inline constexpr std::uint8_t info_dorinfo = 0;
inline constexpr std::uint8_t info_exitinfo_basic = 1;
inline constexpr std::uint8_t info_exitinfo_extended = 2;
inline constexpr std::uint8_t info_chain_txt = 3;
inline constexpr std::uint8_t info_sfdoors_dat = 4;
inline constexpr std::uint8_t info_callinfo_bbs = 5;
inline constexpr std::uint8_t info_door_sys = 6;
inline constexpr std::uint8_t info_door_sys_short = 7;
inline constexpr std::uint8_t info_exitinfo_page_log = 8;
inline constexpr std::uint8_t info_custom_file = 9;
inline constexpr std::uint8_t info_door_sys_52 = 10;
inline constexpr std::uint8_t info_exitinfo_full = 11;
inline constexpr std::uint8_t info_door32_sys = 12;
inline constexpr std::uint8_t info_none = 100;

inline constexpr int drop_not_found = 255;

// Finds the newest of `candidates` in one directory (names matched without regard to case,
// an exact-case match first). Index 1 is skipped when index 0 was found (the node's own
// DORINFO file before DORINFO1.DEF). Returns the index and the path, or drop_not_found.
int find_newest_in_dir(const char* const* candidates, int count, const char* directory,
                       PathText& path);
// Tries info_path, the current directory, then the directories in RA, QUICK, PCB and BBS,
// and stops at the first that holds a candidate. Returns its index or drop_not_found.
int find_drop_file(const char* const* candidates, int count, PathText& path,
                   PathText& directory);
// The node's own DORINFO file name: DORINFO1.DEF to DORINFO9.DEF, DORINFOA.DEF (node 10) to
// DORINFOZ.DEF (node 35), DORINFO1.DEF above.
void dorinfo_name_for_node(unsigned node, FixedText<13>& name);

// Finds and reads the caller's drop file into door_session, then EXITINFO.BBS beside it.
// False when no drop file is found, it cannot be read, or a required line is missing.
bool read_drop_file();
// Reads EXITINFO.BBS from the directory of the drop file that was read; true when taken.
bool read_exitinfo();

// One line of a text file: the bytes before its line feed (cut to the buffer; the rest of a
// longer line is skipped) and how it ended.
enum class LineEnd : std::uint8_t { none, lf, cr_lf, cr };
template <std::size_t Capacity>
struct TextLine {
  static constexpr std::size_t capacity = Capacity;
  std::array<char, capacity + 1> bytes{};
  std::size_t length = 0;  // bytes held
  bool cut = false;        // the line was longer than the buffer
  LineEnd end = LineEnd::none;
  // The line as a value: up to the first carriage return (or zero byte), at most `limit`
  // characters.
  std::string_view value(std::size_t limit = Capacity - 1) const {
    std::size_t n = 0;
    while (n < length && n < limit && bytes[n] != '\r' && bytes[n] != '\0') ++n;
    return {bytes.data(), n};
  }
};
// A drop-file line: 255 bytes.
struct DropLine : TextLine<255> {
  // The line as held verbatim for the write-back: every byte held, then its end.
  void kept_text(KeptLine& out) const;
};
// A configuration line holds a keyword and a path of any length Linux takes.
using ConfigLine = TextLine<path_capacity + 255>;

// Reads lines from an open file; CR LF, LF and a mix of both end lines alike.
class DropLineReader {
 public:
  explicit DropLineReader(std::FILE* file) : file_(file) {}
  template <std::size_t Capacity>
  bool next(TextLine<Capacity>& line);  // false at the end of the file

 private:
  enum class State : std::uint8_t { text, carriage_return };
  std::FILE* file_;
};

// Value conversions of the drop-file tables.
// Leading blanks, an optional sign, digits; anything else gives 0; saturates at the ends of
// the 32-bit range (unsigned above).
std::int64_t drop_number(std::string_view text);
// A port named as COMn, COMn: or a bare number n: n - 1 (COM1 gives 0); COM0, 0 and a text
// that names no port give 255 (none).
std::uint8_t drop_port(std::string_view text);

// Lines held verbatim in DoorSession::kept_lines, in slot order (1-based line numbers).
inline constexpr std::array<std::uint8_t, 1> dorinfo_kept_lines = {6};
inline constexpr std::array<std::uint8_t, 13> chain_txt_kept_lines = {
    5, 7, 17, 18, 19, 22, 24, 25, 26, 27, 28, 29, 30};
inline constexpr std::array<std::uint8_t, 13> sfdoors_dat_kept_lines = {
    4, 8, 9, 14, 15, 16, 18, 19, 20, 25, 26, 27, 33};
inline constexpr std::array<std::uint8_t, 21> door_sys_kept_lines = {
    2, 3, 6, 7, 8, 9, 22, 23, 24, 27, 31, 33, 34, 39, 40, 41, 42, 43, 46, 47, 51};

// The slot of a kept line, or -1 when the line is not kept.
template <std::size_t N>
constexpr int kept_slot(const std::array<std::uint8_t, N>& kept, int line) {
  for (std::size_t i = 0; i < N; ++i)
    if (kept[i] == line) return static_cast<int>(i);
  return -1;
}

// EXITINFO.BBS layouts (little-endian). A text field is a length byte and `limit` characters;
// offset -1 means the layout has no such field.
struct ExitinfoText {
  int offset;
  std::uint8_t limit;
};
struct ExitinfoLayout {
  std::size_t size;                  // bytes of the record
  int baud_rate;                     // 16-bit
  ExitinfoText caller_name;
  ExitinfoText caller_location;
  ExitinfoText caller_password;
  ExitinfoText caller_data_phone;
  ExitinfoText caller_home_phone;
  ExitinfoText caller_last_call_time;
  ExitinfoText caller_last_call_date;
  int caller_attributes;             // byte
  int caller_attributes2;            // byte
  int caller_security;               // 16-bit
  int counters;                      // times on, uploads, downloads, upload K, download K, today K
  int counter_width;                 // 2 or 4 bytes each
  int caller_minutes_used_today;     // 16-bit
  int screen_length;                 // 16-bit
  ExitinfoText event_time;
  ExitinfoText login_time;
  int time_limit;                    // 16-bit, minutes
  ExitinfoText caller_alias;
  ExitinfoText caller_comment;
  int rip;                           // byte
};

// The basic record, which also opens the extended (1493) and page-log (644) classes.
inline constexpr ExitinfoLayout exitinfo_basic_layout = {
    476, 0, {241, 35}, {277, 25}, {303, 15}, {319, 12}, {332, 12}, {345, 5}, {351, 8},
    360, 392, 373, 375, 2, 387, 389, {400, 5}, {420, 5}, 435, {-1, 0}, {-1, 0}, -1};
inline constexpr ExitinfoLayout exitinfo_full_layout = {
    2363, 0, {241, 35}, {277, 25}, {-1, 0}, {628, 15}, {644, 15}, {660, 5}, {666, 8},
    675, 676, 691, 697, 4, 721, 723, {1258, 5}, {1278, 5}, 1293, {507, 35}, {543, 80}, 2276};

// Record sizes of the EXITINFO.BBS classes.
inline constexpr std::size_t exitinfo_basic_minimum = 452;
inline constexpr std::size_t exitinfo_basic_size = 476;
inline constexpr std::size_t exitinfo_page_log_size = 644;
inline constexpr std::size_t exitinfo_extended_size = 1493;  // basic record and extension
inline constexpr std::size_t exitinfo_full_size = 2363;
// The layout that describes the fields of a record of this class.
const ExitinfoLayout& exitinfo_layout_for(std::uint8_t info_type);
// The session's EXITINFO.BBS fields as they are now.
ExitinfoFields exitinfo_fields_of(const DoorSession& session);
