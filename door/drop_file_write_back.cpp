// Write-back of the drop file and EXITINFO.BBS: the session's current values in the lines and
// fields the readers took them from, every kept line verbatim, every other byte as read.
#include "door/drop_file_write_back.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "door/drop_files.h"
#include "door/session.h"
#include "door/log_file.h"
#include "platform/cp437.h"
#include "platform/file_replace.h"

namespace {

// Closes the file on every way out, such as the early return of write_back_exitinfo after a read
// error.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Collects the lines of a rewritten drop file. Written lines end the way the file read ended
// its lines, in UTF-8 when its texts were; kept lines carry their own line end.
class LineWriter {
 public:
  // The line end and the encoding are fixed here for the whole text, so the session's flags must
  // already describe the file that was read.
  explicit LineWriter(bool crlf)
      : line_end_(crlf ? "\r\n" : "\n"), utf8_(door_session.drop_file_utf8) {}

  // Finishes a kept line that still lacks its line end before adding anything, since the two lines
  // would otherwise run together. The session's texts are in code page 437 and are converted when
  // the file was UTF-8.
  void text(std::string_view line) {
    finish_kept_line();
    out_.append(utf8_ ? cp437::to_utf8(line) : std::string(line));
    out_.append(line_end_);
  }
  // Meant for numbers and other short pieces: the result is cut at 127 characters. Caller texts of
  // unknown length go through text() instead.
  void format(const char* pattern, ...) __attribute__((format(printf, 2, 3))) {
    char line[128];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(line, sizeof line, pattern, arguments);
    va_end(arguments);
    text(line);
  }
  // Appends the kept copy of the given line of the file read. The number just selects the slot;
  // where the line lands depends on the order of the calls, so a caller must have written the
  // lines before it.
  template <std::size_t N>
  void kept(const std::array<std::uint8_t, N>& kept_lines, int line) {
    finish_kept_line();
    const int slot = kept_slot(kept_lines, line);
    // A line number that the table does not list writes nothing at all, not even an empty line,
    // and the following lines would move up by one.
    if (slot < 0) return;
    const std::string_view kept_text = text_of(door_session.kept_lines[static_cast<std::size_t>(slot)]);
    if (kept_text.empty()) {  // never read: an empty line keeps the others in their places
      out_.append(line_end_);
      return;
    }
    // Appended without conversion, unlike text(), because a kept line is already in the file's own
    // encoding.
    out_.append(kept_text);
    // A kept line without a line end was the last of its file; one is added only when
    // another line follows.
    open_line_ = kept_text.back() != '\n';
    // A kept text that ends in a carriage return has half of its line end already.
    // finish_kept_line then adds just "\n", where the full line end would give "\r\r\n".
    open_after_cr_ = kept_text.back() == '\r';
  }
  // Leaves an open kept line open, so a file whose last line had no line end is written back
  // without one. The text is moved out, and the writer is not for use afterwards.
  std::string take() { return std::move(out_); }

 private:
  void finish_kept_line() {
    if (!open_line_) return;
    out_.append(open_after_cr_ ? "\n" : line_end_);
    open_line_ = open_after_cr_ = false;
  }
  const char* line_end_;
  bool utf8_;
  std::string out_;
  bool open_line_ = false;
  bool open_after_cr_ = false;
};

// The cast to unsigned char matters: toupper is undefined for negative values, which code page 437
// letters above 127 have where char is signed.
template <std::size_t N>
std::string upper_case(const FixedText<N>& field) {
  std::string text(text_of(field));
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The caller's time as every drop file writes it back: a negative balance (the operator took
// minutes away) is no time left.
int minutes_left() { return door_session.time_left > 0 ? door_session.time_left : 0; }

// COM port number as the formats write it: none (255) is written as 0.
int port_number() { return (door_session.com_port + 1) & 0xFF; }

const char* true_false(bool value) { return value ? "TRUE" : "FALSE"; }

// Writes 31 lines, or 52 when all_52_lines is set. Each text, format or kept call produces one
// line, so the position of a call is its line number, and an added or removed call shifts all
// lines after it. The numbers given to kept() serve as a check on the count.
std::string door_sys_text(bool all_52_lines) {
  const DoorSession& s = door_session;
  LineWriter w(s.drop_file_crlf);
  const auto& kept = door_sys_kept_lines;
  // A rate of 0 means a local session and gives port 0 whatever com_port holds. Otherwise com_port
  // 0 is written as COM1.
  if (s.baud_rate == 0)
    w.text("COM0:");
  else
    w.format("COM%d:", port_number());
  w.kept(kept, 2);
  w.kept(kept, 3);
  w.format("%u", static_cast<unsigned>(s.node_number));
  switch (s.dte_style) {
    case 1: w.text("N"); break;
    case 2: w.text("Y"); break;
    default: w.format("%lu", static_cast<unsigned long>(s.baud_rate)); break;
  }
  for (int line = 6; line <= 9; ++line) w.kept(kept, line);
  w.text(upper_case(s.caller_name));
  w.text(text_of(s.caller_location));
  w.text(text_of(s.caller_home_phone));
  w.text(text_of(s.caller_data_phone));
  w.text(text_of(s.caller_password));
  w.format("%u", static_cast<unsigned>(s.caller_security));
  w.format("%d", static_cast<int>(s.caller_times_on));
  w.text(text_of(s.caller_last_call_date));
  // The same balance twice, in seconds and in minutes: 45 minutes left give 2700 and 45. The
  // session counts whole minutes, so the seconds are a multiple of 60.
  w.format("%d", minutes_left() * 60);
  w.format("%d", minutes_left());
  // RIP is tested first, so a caller with both RIP and ANSI is written as "RIP".
  w.text(s.rip ? "RIP" : s.ansi ? "GR" : "NG");
  w.format("%d", static_cast<int>(s.screen_length));
  for (int line = 22; line <= 24; ++line) w.kept(kept, line);
  w.text(text_of(s.caller_expiry_date));
  w.format("%u", static_cast<unsigned>(s.caller_record_number));
  w.kept(kept, 27);
  w.format("%u", static_cast<unsigned>(s.caller_uploads));
  w.format("%u", static_cast<unsigned>(s.caller_downloads));
  w.format("%u", static_cast<unsigned>(s.caller_today_kb));
  w.kept(kept, 31);
  if (all_52_lines) {
    w.text(text_of(s.caller_birth_date));
    w.kept(kept, 33);
    w.kept(kept, 34);
    w.text(text_of(s.sysop_name));
    w.text(upper_case(s.caller_alias));
    w.text(text_of(s.event_time));
    w.text(s.error_correcting ? "Y" : "N");
    for (int line = 39; line <= 43; ++line) w.kept(kept, line);
    w.text(text_of(s.login_time));
    w.text(text_of(s.caller_last_call_time));
    w.kept(kept, 46);
    w.kept(kept, 47);
    w.format("%u", static_cast<unsigned>(s.caller_upload_kb));
    w.format("%u", static_cast<unsigned>(s.caller_download_kb));
    w.text(text_of(s.caller_comment));
    w.kept(kept, 51);
    // Goes through 16 unsigned bits, so a negative count is written as its 16-bit pattern: -1
    // becomes 65535 and not a 32-bit number.
    w.format("%u", static_cast<unsigned>(static_cast<std::uint16_t>(s.caller_messages_left)));
  }
  return w.take();
}

// The short form has five lines, all taken from the session, so no kept lines are needed.
std::string door_sys_short_text() {
  const DoorSession& s = door_session;
  LineWriter w(s.drop_file_crlf);
  w.text(text_of(s.caller_name));
  // A local session is shown by port -1 here, where the long forms write COM0.
  if (s.baud_rate == 0)
    w.text("-1");
  else
    w.format("%d", port_number());
  w.format("%lu", static_cast<unsigned long>(s.baud_rate));
  w.format("%d", minutes_left());
  w.text(s.ansi ? "G" : "M");
  return w.take();
}

// Writes 32 lines and an optional 33rd. As in door_sys_text, the order of the calls sets the line
// numbers.
std::string sfdoors_dat_text() {
  const DoorSession& s = door_session;
  LineWriter w(s.drop_file_crlf);
  const auto& kept = sfdoors_dat_kept_lines;
  w.format("%u", static_cast<unsigned>(s.caller_record_number));
  w.text(text_of(s.caller_name));
  w.text(text_of(s.caller_password));
  w.kept(kept, 4);
  w.format("%lu", static_cast<unsigned long>(s.baud_rate));
  w.format("%d", port_number());
  w.format("%d", minutes_left());
  w.kept(kept, 8);
  w.kept(kept, 9);
  w.text(true_false(s.ansi));
  w.format("%u", static_cast<unsigned>(s.caller_security));
  w.format("%u", static_cast<unsigned>(s.caller_uploads));
  w.format("%u", static_cast<unsigned>(s.caller_downloads));
  for (int line = 14; line <= 16; ++line) w.kept(kept, line);
  w.text(true_false(s.sfdoors_flag));
  for (int line = 18; line <= 20; ++line) w.kept(kept, line);
  w.text(true_false(s.error_correcting));
  w.format("%d", static_cast<int>(s.sfdoors_numbers[0]));
  w.format("%d", static_cast<int>(s.sfdoors_numbers[1]));
  w.format("%u", static_cast<unsigned>(s.node_number));
  for (int line = 25; line <= 27; ++line) w.kept(kept, line);
  w.format("%u", static_cast<unsigned>(s.caller_today_kb));
  w.format("%u", static_cast<unsigned>(s.caller_upload_kb));
  w.format("%u", static_cast<unsigned>(s.caller_download_kb));
  w.text(text_of(s.caller_home_phone));
  w.text(text_of(s.caller_location));
  if (!text_empty(s.kept_lines[static_cast<std::size_t>(kept_slot(kept, 33))])) w.kept(kept, 33);
  return w.take();
}

std::string chain_txt_text() {
  const DoorSession& s = door_session;
  LineWriter w(s.drop_file_crlf);
  const auto& kept = chain_txt_kept_lines;
  w.format("%d", static_cast<int>(s.caller_record_number));
  w.text(text_of(s.caller_alias));
  w.text(text_of(s.caller_name));
  w.text(text_of(s.caller_callsign));
  w.kept(kept, 5);
  w.format("%c", s.caller_sex);
  w.kept(kept, 7);
  w.text(text_of(s.caller_last_call_date));
  w.format("%d", static_cast<int>(s.screen_width));
  w.format("%d", static_cast<int>(s.screen_length));
  w.format("%d", static_cast<int>(s.caller_security));
  w.format("%d", static_cast<int>(s.caller_cosysop_flag));
  w.format("%d", static_cast<int>(s.caller_sysop_flag));
  w.format("%d", s.ansi ? 1 : 0);
  w.text(s.baud_rate != 0 ? "1" : "0");
  // Seconds left, with leading blanks and a fixed fraction: 45 minutes give "    2700.00".
  w.format("    %d.00", minutes_left() * 60);
  for (int line = 17; line <= 19; ++line) w.kept(kept, line);
  if (s.baud_rate == 0)
    w.text("KB");
  else
    w.format("%lu", static_cast<unsigned long>(s.baud_rate));
  w.format("%d", port_number());
  w.kept(kept, 22);
  w.text(text_of(s.caller_password));
  for (int line = 24; line <= 30; ++line) w.kept(kept, line);
  return w.take();
}

// Stores the low byte first, whatever the byte order of the machine: 0x1234 at offset 10 puts 0x34
// at 10 and 0x12 at 11. There is no bounds check; exitinfo_bytes makes the record large enough
// beforehand. Bits above the 16th are dropped.
void put16(std::vector<std::uint8_t>& record, int offset, unsigned value) {
  const auto at = static_cast<std::size_t>(offset);
  record[at] = static_cast<std::uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// The 32-bit counterpart of put16, also low byte first: byte i takes bits 8 * i and up.
void put32(std::vector<std::uint8_t>& record, int offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    record[static_cast<std::size_t>(offset) + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

template <std::size_t N>
void put_text(std::vector<std::uint8_t>& record, ExitinfoText field, const FixedText<N>& text) {
  // A negative offset marks a field this layout does not have. Skipping it here lets
  // exitinfo_bytes name all text fields without asking which layout is in use.
  if (field.offset < 0) return;
  to_length_prefixed(text.data(), field.limit, record.data() + field.offset);
}

// The record as read, with the session's values in the fields the door changed since, and
// the caller's time in the time limit. Every other byte stays as read, so a field the door
// did not change comes back whole (a comment of 80 characters, a text longer than its field).
std::vector<std::uint8_t> exitinfo_bytes() {
  const DoorSession& s = door_session;
  // Works on a copy, so the session keeps the record as it was read.
  std::vector<std::uint8_t> record = s.exitinfo_record;
  const ExitinfoLayout& l = exitinfo_layout_for(s.info_type);
  // A record shorter than its layout is filled up with zeros, so that the writes below, which use
  // the layout's offsets, stay inside the vector.
  if (record.size() < l.size) record.resize(l.size, 0);
  // Both sides of the comparison have the same type, so a field counts as changed when the
  // session's present value differs from the one noted at reading. Comparing with the raw record
  // instead would flag texts that were shortened on the way in.
  const ExitinfoFields now = exitinfo_fields_of(s);
  const ExitinfoFields& then = s.exitinfo_as_read;
  // Takes the record by reference and writes a text only if it changed.
  auto text = [&record](ExitinfoText field, const auto& value, const auto& as_read) {
    if (value != as_read) put_text(record, field, value);
  };
  if (now.baud_rate != then.baud_rate) put16(record, l.baud_rate, now.baud_rate);
  text(l.caller_name, now.caller_name, then.caller_name);
  text(l.caller_location, now.caller_location, then.caller_location);
  text(l.caller_password, now.caller_password, then.caller_password);
  text(l.caller_data_phone, now.caller_data_phone, then.caller_data_phone);
  text(l.caller_home_phone, now.caller_home_phone, then.caller_home_phone);
  text(l.caller_last_call_time, now.caller_last_call_time, then.caller_last_call_time);
  text(l.caller_last_call_date, now.caller_last_call_date, then.caller_last_call_date);
  if (now.caller_attributes != then.caller_attributes)
    record[static_cast<std::size_t>(l.caller_attributes)] = now.caller_attributes;
  if (now.caller_attributes2 != then.caller_attributes2)
    record[static_cast<std::size_t>(l.caller_attributes2)] = now.caller_attributes2;
  if (now.caller_security != then.caller_security)
    put16(record, l.caller_security, now.caller_security);
  for (std::size_t i = 0; i < now.counters.size(); ++i) {
    if (now.counters[i] == then.counters[i]) continue;
    // The layout decides how wide the counters are: counter 3 lies 6 bytes after the first with a
    // width of 2, and 12 bytes after it with a width of 4.
    const int at = l.counters + static_cast<int>(i) * l.counter_width;
    if (l.counter_width == 4)
      put32(record, at, static_cast<std::uint32_t>(now.counters[i]));
    else
      put16(record, at, static_cast<unsigned>(now.counters[i]));
  }
  if (now.caller_minutes_used_today != then.caller_minutes_used_today)
    put16(record, l.caller_minutes_used_today, static_cast<std::uint16_t>(now.caller_minutes_used_today));
  if (now.screen_length != then.screen_length) put16(record, l.screen_length, now.screen_length);
  text(l.event_time, now.event_time, then.event_time);
  text(l.login_time, now.login_time, then.login_time);
  // Written without a comparison, since the time left runs down during the session. A negative
  // balance is stored as 0 and not as a large unsigned number.
  put16(record, l.time_limit, static_cast<unsigned>(minutes_left()));
  text(l.caller_alias, now.caller_alias, then.caller_alias);
  text(l.caller_comment, now.caller_comment, then.caller_comment);
  // This field too can be absent from a layout, and a negative offset must not reach the index.
  if (l.rip >= 0 && now.rip != then.rip) record[static_cast<std::size_t>(l.rip)] = now.rip ? 1 : 0;
  return record;
}

// Replaces a file of the BBS's by `bytes`, keeping its owner, group and mode; a file that is a
// link, read-only or not the door's to write is left alone. A failure goes to the log.
void log_write_back_failure(const char* path, const char* why) {
  const std::string line = "Cannot write back " + cp437::printable(path) + ": " + why;
  door_write_log(line.c_str());
}

// `create` decides what happens when the file is missing: the drop file is written with true and
// EXITINFO.BBS with false. The result is false after a failure, which has then been logged
// already.
bool write_back_file(const char* path, const std::string& bytes, bool create) {
  platform::ReplaceError error = platform::ReplaceError::none;
  platform::ReplaceOptions options;
  options.create = create;
  if (platform::replace_file(path, bytes, options, error)) return true;
  log_write_back_failure(path, platform::replace_error_text(error));
  return false;
}

// EXITINFO.BBS as it is now, with the record's bytes laid over its start; a file longer than
// the record keeps its tail.
bool write_back_exitinfo() {
  const DoorSession& s = door_session;
  const char* path = s.exitinfo_path.data();
  FileHandle old_file(std::fopen(path, "rb"));
  std::string bytes;
  char chunk[4096];
  // fread returns 0 both at the end of the file and after an error, so the loop cannot tell them
  // apart and ferror is asked afterwards.
  if (old_file)
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, old_file.get())) > 0;)
      bytes.append(chunk, n);
  // A read error counts like a file that cannot be opened. Going on with a partial read would
  // write the file back without the rest of its tail.
  if (!old_file || std::ferror(old_file.get())) {
    log_write_back_failure(path, "cannot read it");
    return false;
  }
  // Closed before the replacement, so the door does not hold the old file open while it is being
  // replaced.
  old_file.reset();
  const std::vector<std::uint8_t> record = exitinfo_bytes();
  // A file that is now shorter than the record is extended first, so that the copy below fits. A
  // longer one keeps its size, and the bytes after the record stay.
  if (bytes.size() < record.size()) bytes.resize(record.size(), '\0');
  std::memcpy(bytes.data(), record.data(), record.size());
  return write_back_file(path, bytes, false);
}

}  // namespace

// Chooses the writer by the type of drop file that was read. Types without a writer, the custom
// file among them, give an empty text, which write_back_drop_file takes as nothing to write.
std::string drop_file_text() {
  switch (door_session.info_type) {
    case info_chain_txt: return chain_txt_text();
    case info_sfdoors_dat: return sfdoors_dat_text();
    case info_door_sys: return door_sys_text(false);
    case info_door_sys_52: return door_sys_text(true);
    case info_door_sys_short: return door_sys_short_text();
    default: return {};
  }
}

// Creates the file if it is missing and reports a failure through the result alone, without the
// log entry that write_back_file makes.
bool replace_file(const char* path, const std::string& bytes) {
  platform::ReplaceError error = platform::ReplaceError::none;
  platform::ReplaceOptions options;
  options.create = true;
  return platform::replace_file(path, bytes, options, error);
}

void write_back_drop_file() {
  DoorSession& s = door_session;
  // The kept lines are held from the read to the write-back; a second call finds none.
  if (!s.kept_lines_reserved) return;
  // The result is not used: if EXITINFO.BBS cannot be written, the drop file is still attempted.
  if (s.exitinfo_read && !text_empty(s.exitinfo_path)) write_back_exitinfo();
  // The text has to be built before the kept lines are cleared below, since LineWriter::kept reads
  // them from the session.
  const std::string text = drop_file_text();
  if (!text.empty() && !text_empty(s.drop_file_path))
    write_back_file(s.drop_file_path.data(), text, true);
  // Done whether or not the writes succeeded. A failed write-back is therefore not repeated by a
  // later call, which returns at the check above.
  for (auto& line : s.kept_lines) set_text(line, "");
  s.kept_lines_reserved = false;
}
