// Drop files: each format line by line into the session, the variations real hosts write,
// the search (letter case, newest file, node's own DORINFO), DOOR32.SYS and its line to the
// caller, and EXITINFO.BBS by size.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door/drop_files.h"
#include "door/session.h"
#include "tests/door/fixtures/session_fields.h"
#include "tests/door/fixtures/drop_file_lines.h"
#include "tests/door/fixtures/standard_input.h"
#include "tests/support/door_fixture.h"

namespace {

namespace fs = std::filesystem;

using namespace drop_fixtures;

const Lines dorinfo = {"THE BBS", "JOHN", "SYSOP", "COM2", "2400 BAUD,N,8,1", " 0", "JANE",
                       "DOE", "SPRINGFIELD, IL", "1", "50", "45"};

// Builds the shortest CALLINFO.BBS the reader accepts, 31 lines, with "x" wherever no test cares
// about the content. The indexes here count from 0 while with() counts from 1, so lines[28], the
// port, is what {29, "LOCAL"} replaces.
Lines callinfo_bbs() {
  Lines lines(31, "x");
  lines[0] = "JANE DOE";
  lines[2] = "SPRINGFIELD";
  lines[3] = "50";
  lines[4] = "45";
  lines[5] = "COLOR";
  lines[6] = "SECRET";
  lines[16] = "555-123-4567";
  lines[22] = "24";
  lines[28] = "COM2";
  // The port's digit counts from 1 and the session's com_port from 0, so COM2 is expected as 1.
  lines[30] = "9600";
  return lines;
}

// One row of a format table: the file to write and what the session must hold after it is read.
// The two members with defaults stand last so that most rows can leave them out.
struct FormatCase {
  const char* what;
  const char* file_name;
  Lines lines;
  // Pairs of session field name and expected text, with numbers written as decimal text. A case
  // that must be refused passes an empty list, so just the result of the read is compared.
  FieldExpectations expected;
  // False for a file that is one line short of what its format needs; read_drop_file must then
  // return false.
  bool readable = true;
  std::string line_end = "\r\n";
};

// Runs a FormatCase through the real search: the file goes into the fixture's folder, which is
// also the current directory, and read_drop_file() has to find it there by name.
class DropFiles : public DoorFixture {
 protected:
  // Writes the file without clearing anything first, so a file left by an earlier case could be
  // picked instead. check() does that clearing.
  bool read(const FormatCase& c) {
    write_file(c.file_name, join(c.lines, c.line_end));
    return read_drop_file();
  }
  // Gives each case a fresh session and an empty folder, which makes the rows of a table
  // independent of their order. Without the reset, a field the reader leaves alone would still
  // show the previous row's value.
  void check(const FormatCase& c) {
    door_reset_for_tests();
    // A table may mix file names, and a leftover DOOR.SYS would compete with the next row's
    // DORINFO1.DEF. fs::remove does not descend into folders and throws on one that is not empty,
    // so tests that create subfolders clear them themselves.
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove(entry.path());
    // Expected to match rather than asserted, so a failing row is reported by its text and the
    // remaining rows still run.
    EXPECT_EQ(read(c), c.readable) << c.what;
    expect_fields(c.expected, c.what);
  }
  // Sets a file's modification time relative to now.
  void age(const std::string& name, std::chrono::seconds by) const {
    // A positive value moves the file into the past: hours(24) makes it a day old. Each call takes
    // its own current time, so two calls with the same value do not give equal times.
    fs::last_write_time(dir() + "/" + name, fs::file_time_type::clock::now() - by);
  }
};

TEST_F(DropFiles, DoorSysLineByLine) {
  const FormatCase cases[] = {
      {"all 52 lines", "DOOR.SYS", door_sys_52,
       {{"info_type", "10"}, {"com_port", "1"}, {"node_number", "3"}, {"dte_style", "0"},
        {"baud_rate", "19200"}, {"caller_name", "Jane Doe"}, {"caller_location", "Springfield, IL"},
        {"caller_home_phone", "555-123-4567"}, {"caller_data_phone", "555-765-4321"},
        {"caller_password", "SECRET"}, {"caller_security", "50"}, {"caller_times_on", "12"},
        {"caller_last_call_date", "01/15/26"}, {"time_left", "45"}, {"ansi", "1"}, {"rip", "0"},
        {"screen_length", "24"}, {"caller_expiry_date", "12/31/26"},
        {"caller_record_number", "17"}, {"caller_uploads", "5"}, {"caller_downloads", "7"},
        {"caller_today_kb", "100"}, {"caller_birth_date", "01/15/80"},
        {"sysop_name", "Sysop Person"}, {"caller_alias", "Jdoe"}, {"event_time", "02:00"},
        {"error_correcting", "1"}, {"login_time", "14:30"}, {"caller_last_call_time", "09:15"},
        {"caller_upload_kb", "1234"}, {"caller_download_kb", "5678"},
        {"caller_comment", "Nice caller"}, {"caller_messages_left", "4"},
        {"kept0", "2400\r\n"}, {"kept7", "A,B,C\r\n"}, {"kept20", "3\r\n"}}},
      {"31 lines", "DOOR.SYS", first(door_sys_52, 31),
       {{"info_type", "6"}, {"caller_today_kb", "100"}, {"caller_birth_date", ""},
        {"caller_alias", ""}, {"kept10", "9999\r\n"}}},
      {"lines 32 to 36 count only together", "DOOR.SYS", first(door_sys_52, 35),
       {{"info_type", "6"}, {"caller_birth_date", ""}, {"sysop_name", ""}, {"kept11", "C:\\BBS\\\r\n"}}},
      {"40 lines", "DOOR.SYS", first(door_sys_52, 40),
       {{"info_type", "6"}, {"caller_birth_date", "01/15/80"}, {"caller_alias", "Jdoe"},
        {"event_time", "02:00"}, {"caller_comment", ""}}},
      {"30 lines: a required line missing", "DOOR.SYS", first(door_sys_52, 30), {}, false},
      {"COM0: with 19200 on line 5: local", "DOOR.SYS", with(door_sys_52, {{1, "COM0:"}}),
       {{"com_port", "255"}, {"baud_rate", "0"}, {"dte_style", "0"}}},
      {"line 5 N takes the speed of line 2", "DOOR.SYS", with(door_sys_52, {{5, "N"}}),
       {{"dte_style", "1"}, {"baud_rate", "2400"}}},
      {"line 5 in lower case is upper-cased", "DOOR.SYS", with(door_sys_52, {{5, "n"}}),
       {{"dte_style", "1"}, {"baud_rate", "2400"}}},
      {"line 5 Y gives 19200 whatever line 2 says", "DOOR.SYS",
       with(door_sys_52, {{2, "9600"}, {5, "Y"}}), {{"dte_style", "2"}, {"baud_rate", "19200"}}},
      {"line 20 rip in lower case", "DOOR.SYS", with(door_sys_52, {{20, "rip"}}),
       {{"rip", "1"}, {"ansi", "1"}}},
      {"line 20 NG", "DOOR.SYS", with(door_sys_52, {{20, "NG"}}), {{"rip", "0"}, {"ansi", "0"}}},
      {"line 20 7E", "DOOR.SYS", with(door_sys_52, {{20, "7E"}}), {{"rip", "0"}, {"ansi", "0"}}},
      {"first line com1: in lower case: short form", "DOOR.SYS", with(door_sys_52, {{1, "com1:"}}),
       {{"info_type", "7"}, {"caller_name", "Com1:"}}},
      {"line 24 is the first line without a comma", "DOOR.SYS",
       [] {
         // Works on a copy, as the other rows share door_sys_52.
         Lines lines = door_sys_52;
         lines.insert(lines.begin() + 23, {"4,5", "6,7,8"});
         return lines;
       }(),
       {{"info_type", "10"}, {"kept8", "1\r\n"}, {"caller_expiry_date", "12/31/26"},
        {"caller_messages_left", "4"}}},
      {"line 23 longer than a kept line", "DOOR.SYS",
       with(door_sys_52, {{23, std::string(300, 'C')}}),
       {{"kept7", std::string(255, 'C') + "\r\n"}, {"kept8", "1\r\n"}, {"caller_expiry_date", "12/31/26"}}},
      {"kept lines of 167, 83 and 100 characters are kept whole", "DOOR.SYS",
       with(door_sys_52, {{23, std::string(167, 'C')}, {33, std::string(83, 'D')}, {34, std::string(100, 'E')}}),
       {{"kept7", std::string(167, 'C') + "\r\n"}, {"kept11", std::string(83, 'D') + "\r\n"},
        {"kept12", std::string(100, 'E') + "\r\n"}, {"sysop_name", "Sysop Person"}}},
      {"a name line of thousands of bytes", "DOOR.SYS",
       with(door_sys_52, {{10, std::string(5000, 'A')}}),
       {{"caller_name", "A" + std::string(34, 'a')}, {"caller_location", "Springfield, IL"}}},
      {"binary garbage in a number line", "DOOR.SYS",
       with(door_sys_52, {{19, std::string("\x01\xff\x00" "45", 5)}}), {{"time_left", "0"}}},
  };
  // The rows differ in length and line content but share one file name, so it is check() that
  // keeps one row's long file from influencing the next.
  for (const FormatCase& c : cases) check(c);
}

// Variations of today's hosts: line ends, the first line without a colon, bare port numbers,
// numbers followed by a carriage return or blanks.
TEST_F(DropFiles, HostVariations) {
  // Port numbers drop by one on the way in, so COM12: gives 11, while 0, "CO" and a text naming no
  // port all give 255. A first line counts as the long form when it is a port and nothing more:
  // COM1 qualifies without its colon, but COM1 X is read as a caller's name in the short form,
  // info_type 7. Rows with "\r" inside a value use LF line ends, so the carriage return reaches
  // the reader as part of the line.
  const FormatCase cases[] = {
      {"LF line ends", "DOOR.SYS", door_sys_52,
       {{"caller_name", "Jane Doe"}, {"drop_file_crlf", "0"}, {"kept0", "2400\n"}}, true, "\n"},
      {"CR LF and LF mixed: no value keeps a CR", "DOOR.SYS", door_sys_52,
       {{"caller_name", "Jane Doe"}, {"caller_location", "Springfield, IL"},
        {"caller_password", "SECRET"}, {"time_left", "45"}, {"kept0", "2400\n"},
        {"kept1", "8\r\n"}, {"drop_file_crlf", "1"}, {"info_type", "10"}}, true, "mixed"},
      {"an empty last-name line adds nothing", "DORINFO1.DEF", with(dorinfo, {{8, ""}}),
       {{"caller_name", "Jane"}}},
      {"an empty sysop last name adds nothing, LF file", "DORINFO1.DEF", with(dorinfo, {{3, ""}}),
       {{"sysop_name", "John"}}, true, "\n"},
      {"COM1 without a colon is the full form", "DOOR.SYS", with(door_sys_52, {{1, "COM1"}}),
       {{"info_type", "10"}, {"com_port", "0"}, {"baud_rate", "19200"}}},
      {"COM0 without a colon: full form, local", "DOOR.SYS", with(door_sys_52, {{1, "COM0"}}),
       {{"info_type", "10"}, {"com_port", "255"}, {"baud_rate", "0"}}},
      {"a two-digit port", "DOOR.SYS", with(door_sys_52, {{1, "COM12:"}}),
       {{"info_type", "10"}, {"com_port", "11"}}},
      {"COM1 and something else: short form", "DOOR.SYS", with(door_sys_52, {{1, "COM1 X"}}),
       {{"info_type", "7"}}},
      {"bare port number 1 in DORINFO", "DORINFO1.DEF", with(dorinfo, {{4, "1"}}),
       {{"com_port", "0"}, {"baud_rate", "2400"}}},
      {"bare port number 0 in DORINFO", "DORINFO1.DEF", with(dorinfo, {{4, "0"}}),
       {{"com_port", "255"}, {"baud_rate", "0"}}},
      {"a port text too short for a fourth character", "DORINFO1.DEF", with(dorinfo, {{4, "CO"}}),
       {{"com_port", "255"}, {"baud_rate", "0"}}},
      {"a port text that names no port", "CALLINFO.BBS", with(callinfo_bbs(), {{29, "LOCAL"}}),
       {{"com_port", "255"}}},
      {"bare port number in CALLINFO", "CALLINFO.BBS", with(callinfo_bbs(), {{29, "3"}}),
       {{"com_port", "2"}}},
      {"minutes followed by a carriage return", "DOOR.SYS", with(door_sys_52, {{19, "45\r"}}),
       {{"time_left", "45"}}, true, "\n"},
      {"numbers followed by blanks", "DORINFO1.DEF", with(dorinfo, {{11, "50  "}, {12, "45 \t"}}),
       {{"caller_security", "50"}, {"time_left", "45"}}},
      {"short form speed followed by a carriage return", "DOOR.SYS",
       {"JOHN DOE", "1\r", "2400\r", "30\r", "GR\r"},
       {{"com_port", "0"}, {"baud_rate", "2400"}, {"time_left", "30"}, {"ansi", "1"},
        {"caller_name", "John Doe"}}, true, "\n"},
  };
  // In the LF rows the kept lines are expected with LF and drop_file_crlf with 0, so the line end
  // is part of what is remembered and not just stripped.
  for (const FormatCase& c : cases) check(c);
}

// Texts of every format come as code page 437 that never acts on a terminal: control bytes
// replaced, UTF-8 converted, code page 437 bytes as they are.
TEST_F(DropFiles, TextsAsCodePage437WithoutControlBytes) {
  // ESC ]0; up to BEL is the sequence that sets a terminal's window title. Each of the two control
  // bytes must turn into one question mark while the printable rest stays, which gives
  // EVIL?]0;pwned? before any change of letter case.
  const std::string evil = "EVIL\x1b]0;pwned\x07";
  // The same name twice, here with two bytes for each umlaut and below with one. Both must end as
  // the same bytes in the session; drop_file_utf8 alone tells them apart.
  const std::string utf8_name = "J\xC3\x96RG M\xC3\x9CLLER";  // JÖRG MÜLLER
  // 0x99 and 0x9A are the capital umlauts in code page 437. They stay capital in the expected
  // J\x99rg, because the change to lower case touches the plain letters and not these bytes.
  const std::string cp437_name = "J\x99RG M\x9ALLER";
  // The row about cutting shows why conversion comes first. 34 letters and two umlauts are 38
  // bytes in UTF-8 but 36 characters after conversion, and 35 fit, so the first umlaut survives
  // whole as \x99. Cutting at 35 bytes first would leave half of its UTF-8 pair.
  const FormatCase cases[] = {
      {"DOOR.SYS name and location", "DOOR.SYS",
       with(door_sys_52, {{10, evil}, {11, "K\xC3\xB6ln\x1b[5m"}, {36, evil}, {50, "\x07ring"}}),
       {{"caller_name", "Evil?]0;pwned?"}, {"caller_location", "K\x94ln?[5m"},
        {"caller_alias", "Evil?]0;pwned?"}, {"caller_comment", "?ring"}, {"drop_file_utf8", "1"}}},
      {"DOOR.SYS name in UTF-8", "DOOR.SYS", with(door_sys_52, {{10, utf8_name}}),
       {{"caller_name", "J\x99rg M\x9Aller"}, {"drop_file_utf8", "1"}}},
      {"DOOR.SYS name in code page 437", "DOOR.SYS", with(door_sys_52, {{10, cp437_name}}),
       {{"caller_name", "J\x99rg M\x9Aller"}, {"drop_file_utf8", "0"}}},
      {"a UTF-8 name is cut after its conversion", "DOOR.SYS",
       with(door_sys_52, {{10, std::string(34, 'A') + "\xC3\x96\xC3\x96"}}),
       {{"caller_name", "A" + std::string(33, 'a') + "\x99"}}},
      {"short DOOR.SYS", "DOOR.SYS", {evil, "1", "2400", "30", "GR"},
       {{"caller_name", "Evil?]0;pwned?"}}},
      {"DORINFO names, BBS and location", "DORINFO1.DEF",
       with(dorinfo, {{1, "THE\x1b[2JBBS"}, {2, evil}, {7, "J\xC3\xB6RG"}, {8, "\x1b"}, {9, evil}}),
       {{"system_name", "THE?[2JBBS"}, {"sysop_name", "Evil?]0;pwned? Sysop"},
        {"caller_name", "J\x94rg ?"}, {"caller_location", "Evil?]0;pwned?"}}},
      {"CHAIN.TXT alias, name, sex", "CHAIN.TXT",
       with(chain_txt, {{2, evil}, {3, evil}, {6, "\x1b"}}),
       {{"caller_alias", "Evil?]0;pwned?"}, {"caller_name", "Evil?]0;pwned?"}, {"caller_sex", "?"}}},
      {"SFDOORS.DAT name and location", "SFDOORS.DAT", with(sfdoors_dat, {{2, evil}, {32, evil}}),
       {{"caller_name", "Evil?]0;pwned?"}, {"caller_location", "Evil?]0;pwned?"}}},
      {"CALLINFO.BBS name and location", "CALLINFO.BBS", with(callinfo_bbs(), {{1, evil}, {3, evil}}),
       {{"caller_name", "Evil?]0;pwned?"}, {"caller_location", "Evil?]0;pwned?"}}},
      {"DOOR32.SYS name and alias", "DOOR32.SYS",
       {"0", "-1", "0", "BBS", "1", evil, utf8_name, "50", "45", "1", "1"},
       {{"caller_name", "Evil?]0;pwned?"}, {"caller_alias", "J\x99rg M\x9Aller"}}},
  };
  for (const FormatCase& c : cases) check(c);
}

// The short form has five lines: name, port, speed, minutes and graphics. It is recognised by a
// first line that is not a port, and four lines are too few.
TEST_F(DropFiles, ShortDoorSysLineByLine) {
  const Lines base = {"JOHN DOE", "1", "2400", "30", "GR"};
  const FormatCase cases[] = {
      {"five lines", "DOOR.SYS", base,
       {{"info_type", "7"}, {"caller_name", "John Doe"}, {"com_port", "0"}, {"baud_rate", "2400"},
        {"time_left", "30"}, {"ansi", "1"}}},
      {"port 0: local", "DOOR.SYS", with(base, {{2, "0"}}), {{"com_port", "255"}, {"baud_rate", "0"}}},
      {"the -1 of its own write-back: local", "DOOR.SYS", with(base, {{2, "-1"}}),
       {{"com_port", "255"}, {"baud_rate", "0"}}},
      {"port written as COM2", "DOOR.SYS", with(base, {{2, "COM2"}}), {{"com_port", "1"}}},
      {"no graphics", "DOOR.SYS", with(base, {{5, "M"}}), {{"ansi", "0"}}},
      {"four lines", "DOOR.SYS", first(base, 4), {}, false},
  };
  for (const FormatCase& c : cases) check(c);
}

// Twelve lines are needed, since the last one holds the minutes. First and last name come from
// separate lines and are joined with a blank.
TEST_F(DropFiles, DorinfoLineByLine) {
  // Each half of the name is cut to 17 characters, so both halves and the blank make at most 17 +
  // 1 + 17 = 35. The location gets the same letter case as a name, which is why IL is expected as
  // Il here.
  const FormatCase cases[] = {
      {"twelve lines", "DORINFO1.DEF", dorinfo,
       {{"info_type", "0"}, {"system_name", "THE BBS"}, {"sysop_name", "John Sysop"},
        {"com_port", "1"}, {"baud_rate", "2400"}, {"kept0", " 0\r\n"}, {"caller_name", "Jane Doe"},
        {"caller_location", "Springfield, Il"}, {"ansi", "1"}, {"caller_security", "50"},
        {"time_left", "45"}}},
      {"COM0 with 2400 BAUD: local", "DORINFO1.DEF", with(dorinfo, {{4, "COM0"}}),
       {{"com_port", "255"}, {"baud_rate", "0"}}},
      {"graphics 0", "DORINFO1.DEF", with(dorinfo, {{10, "0"}}), {{"ansi", "0"}}},
      {"names cut to 17 characters each", "DORINFO1.DEF",
       with(dorinfo, {{7, "ABCDEFGHIJKLMNOPQRSTU"}, {8, "VWXYZABCDEFGHIJKLMNO"}}),
       {{"caller_name", "Abcdefghijklmnopq Vwxyzabcdefghijkl"}}},
      {"eleven lines", "DORINFO1.DEF", first(dorinfo, 11), {}, false},
  };
  for (const FormatCase& c : cases) check(c);
}

TEST_F(DropFiles, ChainTxtLineByLine) {
  // The seconds may carry decimals or leading blanks, as in "    3600.00", which is how the door
  // itself writes the file back. KB in place of the speed, with port 0, marks a local caller:
  // speed 0 and com_port 255.
  const FormatCase cases[] = {
      {"thirty lines", "CHAIN.TXT", chain_txt,
       {{"info_type", "3"}, {"caller_record_number", "17"}, {"caller_alias", "Jdoe"},
        {"caller_name", "Jane Doe"}, {"caller_sex", "F"}, {"caller_last_call_date", "01/15/26"},
        {"screen_width", "80"}, {"screen_length", "24"}, {"caller_security", "50"},
        {"caller_sysop_flag", "1"}, {"ansi", "1"}, {"time_left", "60"}, {"baud_rate", "38400"},
        {"com_port", "1"}, {"caller_password", "Secret"}, {"kept0", "1\r\n"},
        {"kept5", "THE BBS\r\n"}, {"kept12", "k30\r\n"}}},
      {"3600 seconds without decimals", "CHAIN.TXT", with(chain_txt, {{16, "3600"}}),
       {{"time_left", "60"}}},
      {"as its own write-back writes it", "CHAIN.TXT", with(chain_txt, {{16, "    3600.00"}}),
       {{"time_left", "60"}}},
      {"the local marker KB", "CHAIN.TXT", with(chain_txt, {{20, "KB"}, {21, "0"}}),
       {{"baud_rate", "0"}, {"com_port", "255"}}},
      {"twenty-nine lines", "CHAIN.TXT", first(chain_txt, 29), {}, false},
  };
  for (const FormatCase& c : cases) check(c);
}

TEST_F(DropFiles, SfdoorsDatLineByLine) {
  const FormatCase cases[] = {
      {"thirty-three lines", "SFDOORS.DAT", sfdoors_dat,
       {{"info_type", "4"}, {"caller_record_number", "17"}, {"caller_name", "Jane Doe"},
        {"caller_password", "Secret"}, {"baud_rate", "38400"}, {"com_port", "1"},
        {"time_left", "45"}, {"ansi", "1"}, {"caller_security", "50"}, {"caller_uploads", "5"},
        {"caller_downloads", "7"}, {"login_time", "14:30"}, {"sfdoors_flag", "1"},
        {"error_correcting", "1"}, {"sfdoors_numbers", "3,4"}, {"node_number", "2"},
        {"caller_today_kb", "100"}, {"caller_upload_kb", "1234"}, {"caller_download_kb", "5678"},
        {"caller_home_phone", "555-123-4567"}, {"caller_location", "Springfield"},
        {"kept0", "JANE\r\n"}, {"kept4", "870\r\n"}, {"kept12", "extra\r\n"}}},
      {"thirty-two lines: line 33 stays empty", "SFDOORS.DAT", first(sfdoors_dat, 32),
       {{"info_type", "4"}, {"kept12", ""}, {"caller_location", "Springfield"}}},
      {"ANSI flag in lower case", "SFDOORS.DAT", with(sfdoors_dat, {{10, "true"}, {17, "FALSE"}}),
       {{"ansi", "1"}, {"sfdoors_flag", "0"}}},
      {"thirty-one lines", "SFDOORS.DAT", first(sfdoors_dat, 31), {}, false},
  };
  for (const FormatCase& c : cases) check(c);
}

TEST_F(DropFiles, CallinfoBbsLineByLine) {
  const FormatCase cases[] = {
      {"thirty-one lines", "CALLINFO.BBS", callinfo_bbs(),
       {{"info_type", "5"}, {"caller_name", "Jane Doe"}, {"caller_location", "Springfield"},
        {"caller_security", "50"}, {"time_left", "45"}, {"ansi", "1"},
        {"caller_password", "Secret"}, {"caller_home_phone", "555-123-4567"},
        {"screen_length", "24"}, {"com_port", "1"}, {"baud_rate", "9600"}}},
      {"monochrome", "CALLINFO.BBS", with(callinfo_bbs(), {{6, "MONO"}}), {{"ansi", "0"}}},
      {"thirty lines", "CALLINFO.BBS", first(callinfo_bbs(), 30), {}, false},
  };
  for (const FormatCase& c : cases) check(c);
}

// Checks the two conversions directly, without a file, so a failure here points at the conversion
// and not at the line layout of a format.
TEST_F(DropFiles, ValueConversions) {
  // The result counts from 0 and 255 means no port: COM10 gives 9, while COM0, an empty text and
  // LOCAL give 255. A bare number is taken as the port as well, but 300 is out of range and must
  // give 255 instead of wrapping into some other port.
  const std::pair<const char*, int> ports[] = {
      {"COM1", 0}, {"COM1:", 0}, {"com2", 1}, {" COM3 ", 2}, {"COM10", 9}, {"COM0", 255},
      {"COM0:", 255}, {"COM", 255}, {"CO", 255}, {"", 255}, {"1", 0}, {"4", 3}, {"0", 255},
      {"-1", 255}, {"COMX", 255}, {"300", 255}, {"LOCAL", 255}};
  // The quotes around the text make blanks and the empty string visible in a failure message.
  for (const auto& [text, port] : ports) EXPECT_EQ(drop_port(text), port) << '"' << text << '"';

  // Leading blanks and a sign are accepted and reading stops at the first character that is no
  // digit, so "2400 BAUD,N,8,1" gives 2400 and "abc" gives 0. Large values stop at 4294967295,
  // small ones at -2147483648; the range spans unsigned and signed 32 bits, hence the 64-bit
  // result.
  const std::pair<const char*, std::int64_t> numbers[] = {
      {"45", 45}, {"45 ", 45}, {"  -12x", -12}, {"+7", 7}, {"abc", 0}, {"", 0}, {"3600.00", 3600},
      {"99999999999", 4294967295LL}, {"-99999999999", -2147483648LL}, {"2400 BAUD,N,8,1", 2400}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(drop_number(text), value) << '"' << text << '"';
}

// The name has room for one node character: digits for 1 to 9, then letters from A for 10, so 12
// gives C and 35 gives Z. From 36 on no character is left and the name falls back to DORINFO1.DEF.
TEST_F(DropFiles, NodesOwnDorinfoName) {
  const std::pair<unsigned, const char*> names[] = {
      {1, "DORINFO1.DEF"}, {9, "DORINFO9.DEF"}, {10, "DORINFOA.DEF"}, {12, "DORINFOC.DEF"},
      {35, "DORINFOZ.DEF"}, {36, "DORINFO1.DEF"}, {40, "DORINFO1.DEF"}};
  for (const auto& [node, expected] : names) {
    FixedText<13> name{};
    dorinfo_name_for_node(node, name);
    EXPECT_EQ(text_of(name), expected) << node;
  }
}

// Both files are valid and differ in the first name, so the caller's name confirms whose content
// was read, besides the path.
TEST_F(DropFiles, NodeTwelveReadsDorinfoC) {
  // Has to be set before read_drop_file(), which uses it to choose the DORINFO name.
  door_session.node_number = 12;
  write_file("DORINFO1.DEF", join(with(dorinfo, {{7, "OTHER"}})));
  write_file("DORINFOC.DEF", join(dorinfo));
  age("DORINFOC.DEF", std::chrono::hours(24));  // the own file wins even when older
  ASSERT_TRUE(read_drop_file());
  EXPECT_EQ(text_of(door_session.drop_file_path), "./DORINFOC.DEF");
  EXPECT_EQ(text_of(door_session.caller_name), "Jane Doe");
}

// Node 40 has no character of its own, so DORINFO1.DEF counts as its file.
TEST_F(DropFiles, NodeFortyReadsDorinfo1) {
  door_session.node_number = 40;
  write_file("DORINFO1.DEF", join(dorinfo));
  ASSERT_TRUE(read_drop_file());
  EXPECT_EQ(text_of(door_session.drop_file_path), "./DORINFO1.DEF");
}

// Pins the choice between different formats in one folder: the newer file wins, and at equal times
// the order of the candidate list decides, where CHAIN.TXT stands before DOOR.SYS.
TEST_F(DropFiles, NewestFileWinsAndTiesGoByTheList) {
  struct Case {
    const char* what;
    int door_sys_age_hours;
    int chain_txt_age_hours;
    const char* expected;
  };
  const Case cases[] = {
      {"DOOR.SYS yesterday, CHAIN.TXT today", 24, 0, "./CHAIN.TXT"},
      {"CHAIN.TXT yesterday, DOOR.SYS today", 0, 24, "./DOOR.SYS"},
      {"same second: the earlier candidate", 1, 1, "./CHAIN.TXT"},
  };
  for (const Case& c : cases) {
    door_reset_for_tests();
    // Both files are written anew and both times set in each round, so the folder does not have to
    // be emptied between cases.
    write_file("DOOR.SYS", join(door_sys_52));
    write_file("CHAIN.TXT", join(chain_txt));
    // Taken once for both files. With a separate reading for each, as age() does, the two files of
    // the tie would differ slightly and the third case would test nothing.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir() + "/DOOR.SYS", now - std::chrono::hours(c.door_sys_age_hours));
    fs::last_write_time(dir() + "/CHAIN.TXT", now - std::chrono::hours(c.chain_txt_age_hours));
    ASSERT_TRUE(read_drop_file()) << c.what;
    EXPECT_EQ(text_of(door_session.drop_file_path), c.expected) << c.what;
  }
}

// The rule that the newest file wins does not apply between DORINFO names: the node's own file is
// two days older here and must still be chosen.
TEST_F(DropFiles, OwnDorinfoWinsOverANewerDorinfo1) {
  door_session.node_number = 3;
  write_file("DORINFO3.DEF", join(dorinfo));
  write_file("DORINFO1.DEF", join(with(dorinfo, {{7, "OTHER"}})));
  age("DORINFO3.DEF", std::chrono::hours(48));
  ASSERT_TRUE(read_drop_file());
  EXPECT_EQ(text_of(door_session.drop_file_path), "./DORINFO3.DEF");
}

// Relies on a file system that tells letter case apart, since several cases put names side by side
// that differ in nothing else.
TEST_F(DropFiles, NamesMatchInAnyCaseExactCaseFirst) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    const char* expected;
  };
  // Without an exact match the first name in byte order is taken: "Door.Sys" comes before
  // "door.sys" because a capital D is 0x44 and a small one 0x64. The files are created in the
  // opposite order, so the order of creation cannot produce the expected result.
  const Case cases[] = {
      {"lower case only", {"door.sys"}, "./door.sys"},
      {"exact case beside lower case", {"door.sys", "DOOR.SYS"}, "./DOOR.SYS"},
      {"no exact case: first in byte order", {"door.sys", "Door.Sys"}, "./Door.Sys"},
      {"DOOR32.SYS as the format's note names it", {"door32.sys"}, "./door32.sys"},
  };
  const Lines door32 = {"2", "-1", "38400", "BBS", "1", "JANE DOE", "JD", "50", "45", "1", "1"};
  for (const Case& c : cases) {
    door_reset_for_tests();
    // The exact DOOR.SYS of the second case would otherwise also win the third.
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove(entry.path());
    // A name containing 32 gets the eleven lines of DOOR32.SYS and the others the 52 of DOOR.SYS,
    // as each name must come with content its reader accepts.
    for (const char* name : c.files)
      write_file(name, join(std::string(name).find("32") != std::string::npos ? door32 : door_sys_52));
    ASSERT_TRUE(read_drop_file()) << c.what;
    EXPECT_EQ(text_of(door_session.drop_file_path), c.expected) << c.what;
  }
}

// Ages are compared within one folder, not across folders: the file in info_path is a day older
// than the one in the current directory and still wins.
TEST_F(DropFiles, BbsDirWinsOverTheCurrentDirectory) {
  fs::create_directory(dir() + "/node1");
  write_file("node1/DOOR.SYS", join(door_sys_52));
  write_file("CHAIN.TXT", join(chain_txt));  // newer, but in the current directory
  age("node1/DOOR.SYS", std::chrono::hours(24));
  set_text(door_session.info_path, "node1");
  ASSERT_TRUE(read_drop_file());
  EXPECT_EQ(text_of(door_session.drop_file_path), "node1/DOOR.SYS");
  // The folder is kept as it was given, without a separator, although the path above was joined
  // with one.
  EXPECT_EQ(text_of(door_session.drop_file_dir), "node1");
}

// QUICK comes before PCB even though the file below PCB was written later. RA names a folder that
// does not exist and must not end the search.
TEST_F(DropFiles, EnvironmentDirectoriesInTheirOrder) {
  fs::create_directory(dir() + "/quick");
  fs::create_directory(dir() + "/pcb");
  write_file("quick/CHAIN.TXT", join(chain_txt));
  write_file("pcb/DOOR.SYS", join(door_sys_52));
  ::setenv("QUICK", "quick", 1);
  ::setenv("PCB", "pcb/", 1);
  ::setenv("RA", "no-such-dir", 1);
  // The result is held back until the variables are gone again. ASSERT_TRUE leaves the function on
  // failure, and variables still set would then steer the search in later tests.
  const bool read = read_drop_file();
  ::unsetenv("QUICK");
  ::unsetenv("PCB");
  ::unsetenv("RA");
  ASSERT_TRUE(read);
  EXPECT_EQ(text_of(door_session.drop_file_path), "quick/CHAIN.TXT");
  EXPECT_EQ(text_of(door_session.drop_file_dir), "quick");
}

// info_path may name the drop file itself. The file name then decides the format, in either letter
// case, and a DORINFO name may carry a character that is not the node's own.
TEST_F(DropFiles, InfoPathNamingTheFile) {
  struct Case {
    const char* what;
    const char* file;
    const char* info_path;
    const char* expected_path;
    std::uint8_t info_type;
  };
  fs::create_directory(dir() + "/node2");
  const Case cases[] = {
      {"DOOR.SYS named", "node2/DOOR.SYS", "node2/DOOR.SYS", "node2/DOOR.SYS", 10},
      {"lower-case name", "node2/door.sys", "node2/door.sys", "node2/door.sys", 10},
      {"any DORINFO node character", "node2/DORINFOQ.DEF", "node2/DORINFOQ.DEF",
       "node2/DORINFOQ.DEF", 0},
      {"another name: searched as a directory, then the current one", "node2/NOTES.TXT",
       "node2/NOTES.TXT", "./DOOR.SYS", 10},
  };
  for (const Case& c : cases) {
    door_reset_for_tests();
    // Needed because the files of the earlier cases lie in the same folder. The DOOR.SYS in the
    // current directory is removed separately, and fs::remove does not mind when there is none.
    for (const auto& entry : fs::directory_iterator(dir() + "/node2")) fs::remove(entry.path());
    fs::remove(dir() + "/DOOR.SYS");
    // NOTES.TXT gets a complete DOOR.SYS as its content, so it can be refused for its name alone.
    write_file(c.file, join(std::string(c.file).find("DORINFO") != std::string::npos ? dorinfo
                                                                                      : door_sys_52));
    // Written just for the case that expects the fallback; in the others the current directory
    // stays empty, so the named file is the one source.
    if (std::string(c.expected_path) == "./DOOR.SYS") write_file("DOOR.SYS", join(door_sys_52));
    set_text(door_session.info_path, c.info_path);
    ASSERT_TRUE(read_drop_file()) << c.what;
    EXPECT_EQ(text_of(door_session.drop_file_path), c.expected_path) << c.what;
    EXPECT_EQ(door_session.info_type, c.info_type) << c.what;
  }
  // Checks the state left by the last case, in which the search ended in the current directory.
  EXPECT_EQ(text_of(door_session.drop_file_dir), "./");
}

// Paths of any length Linux takes are used whole; a path that does not fit is no drop file,
// never another node's or the current directory's.
TEST_F(DropFiles, PathsOfEveryLengthLinuxTakes) {
  // Grows in steps of 201 characters until folder and deep path together reach 3800, so they end
  // at 4000 at most. Two separators and node12/DOOR.SYS add 17, giving at most 4017, which stays
  // below Linux's limit of 4096. Each part has 200 characters because a single name may not exceed
  // 255 on common file systems.
  std::string deep = "nodes";
  while (dir().size() + deep.size() < 3800) deep += "/" + std::string(200, 'n');
  struct Case {
    const char* what;
    const char* info_path;  // below the deep folder; nullptr: none
    const char* ra;         // RA, below the deep folder; nullptr: unset
    const char* expected;   // below the deep folder; nullptr: nothing read
  };
  const Case cases[] = {
      {"the drop file named", "node12/DOOR.SYS", nullptr, "node12/DOOR.SYS"},
      {"its folder named", "node12", nullptr, "node12/DOOR.SYS"},
      {"its folder with a separator", "node12/", nullptr, "node12/DOOR.SYS"},
      {"a folder in RA", nullptr, "node12", "node12/DOOR.SYS"},
  };
  // node1 is node12 with its last character cut off. A path shortened by one character would
  // therefore still name an existing folder, and the caller's name would be that of the other
  // node.
  fs::create_directories(dir() + "/" + deep + "/node1");
  fs::create_directories(dir() + "/" + deep + "/node12");
  for (const Case& c : cases) {
    door_reset_for_tests();
    write_file(deep + "/node1/DOOR.SYS", join(with(door_sys_52, {{10, "NODE ONE"}})));
    write_file(deep + "/node12/DOOR.SYS", join(with(door_sys_52, {{10, "NODE TWELVE"}})));
    write_file("DOOR.SYS", join(with(door_sys_52, {{10, "CURRENT DIRECTORY"}})));
    // Dated an hour ahead, so this file would win wherever ages are compared. Its caller name then
    // shows if the search strayed into the current directory.
    fs::last_write_time(dir() + "/DOOR.SYS", fs::file_time_type::clock::now() + std::chrono::hours(1));
    const std::string base = dir() + "/" + deep + "/";
    if (c.info_path) set_text(door_session.info_path, base + c.info_path);
    if (c.ra) ::setenv("RA", (base + c.ra).c_str(), 1);
    // The current directory holds a DOOR.SYS too: a search there would be found first.
    if (c.ra) ::chdir("/");
    // The directory and RA are put back before the assertions, which may leave the test early.
    const bool read = read_drop_file();
    ::chdir(dir().c_str());
    ::unsetenv("RA");
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(text_of(door_session.drop_file_path), base + c.expected) << c.what;
    EXPECT_EQ(text_of(door_session.caller_name), "Node Twelve") << c.what;
  }

  // One character more than a path holds: nothing is read, not even the current directory's.
  door_reset_for_tests();
  // set_path() returns false for 4096 characters, and the test records that in the flag itself
  // before reading. The flag is what makes read_drop_file() refuse; the DOOR.SYS left in the
  // current directory by the loop is there to be found if it did not.
  door_session.info_path_too_long = !set_path(door_session.info_path, std::string(4096, 'x'));
  EXPECT_TRUE(door_session.info_path_too_long);
  EXPECT_FALSE(read_drop_file());
}

// Covers an existing file that is no candidate, and then an info_path whose folder does not exist;
// neither may count as success.
TEST_F(DropFiles, NoDropFileAnywhere) {
  write_file("README", "not a drop file\r\n");
  EXPECT_FALSE(read_drop_file());
  set_text(door_session.info_path, "missing/");
  EXPECT_FALSE(read_drop_file());
}

// Adds a terminal, a pipe and a socket to the fixture, because reading DOOR32.SYS also depends on
// what standard input is.
class Door32 : public DropFiles {
 protected:
  void SetUp() override {
    DropFiles::SetUp();
    // A fatal failure here keeps GoogleTest from running the test body, so the tests do not start
    // with descriptors that were never opened.
    ASSERT_TRUE(inputs_.open());
    socket_ = inputs_.socket;
    pipe_ = inputs_.pipe;
    terminal_slave_ = inputs_.terminal_slave;
  }
  // Owns the storage that socket_ and pipe_ point into, so it has to live as long as they are
  // used.
  InputKinds inputs_;
  int* socket_ = nullptr;
  int* pipe_ = nullptr;
  int terminal_slave_ = -1;
};

TEST_F(Door32, FieldsAndEmulations) {
  const Lines base = {"2", "-1", "57600", "Some BBS 1.0", "17", "JANE DOE", "JD", "50", "45", "1", "4"};
  // Fixes standard input to a terminal for the whole test, so the result does not depend on how
  // the test program was started.
  StandardInputAs input(terminal_slave_);
  const FormatCase cases[] = {
      {"eleven lines", "DOOR32.SYS", base,
       {{"info_type", "12"}, {"caller_record_number", "17"}, {"caller_name", "Jane Doe"},
        {"caller_alias", "Jd"}, {"caller_security", "50"}, {"time_left", "45"}, {"ansi", "1"},
        {"avatar", "0"}, {"rip", "0"}, {"node_number", "4"}, {"baud_rate", "57600"}}},
      {"ASCII", "DOOR32.SYS", with(base, {{10, "0"}}), {{"ansi", "0"}, {"avatar", "0"}, {"rip", "0"}}},
      {"AVATAR", "DOOR32.SYS", with(base, {{10, "2"}}), {{"ansi", "0"}, {"avatar", "1"}}},
      {"RIP", "door32.sys", with(base, {{10, "3"}}), {{"ansi", "1"}, {"rip", "1"}}},
      {"extended ANSI is ANSI", "DOOR32.SYS", with(base, {{10, "4"}}), {{"ansi", "1"}, {"avatar", "0"}}},
      {"ten lines", "DOOR32.SYS", first(base, 10), {}, false},
  };
  for (const FormatCase& c : cases) check(c);
}

// Combines communication type, handle and kind of standard input, and checks which link is chosen.
// A handle that is an open socket is used even with type 0; handle 0 is used when standard input
// is a socket; type 2 adds telnet.
TEST_F(Door32, WhereTheCallerIs) {
  enum class Handle { socket, minus_one, zero, closed };
  enum class Input { terminal, pipe, socket };
  struct Case {
    const char* what;
    const char* comm_type;
    Handle handle;
    Input input;
    const char* speed;
    bool socket_link;  // link_spec "fd:<socket>", with ",telnet" for comm type 2
    const char* link_spec;
    const char* baud_rate;
  };
  // A speed of 0 becomes 38400 for a caller who is not local, even when no link is found, as with
  // type 2 and a pipe. Type 0 with handle -1 is local, and the speed becomes 0 even where the file
  // says 38400.
  const Case cases[] = {
      {"telnet with its socket", "2", Handle::socket, Input::pipe, "0", true, "", "38400"},
      {"comm type 0 with a socket number", "0", Handle::socket, Input::pipe, "0", true, "", "38400"},
      // Local as the file says; door_start then finds the terminal and makes it remote.
      {"0 and -1 on a terminal: local as read", "0", Handle::minus_one, Input::terminal, "0",
       false, "", "0"},
      {"0 and -1 on neither terminal nor socket: local", "0", Handle::minus_one, Input::pipe,
       "38400", false, "", "0"},
      {"2 and 0 with standard input a socket", "2", Handle::zero, Input::socket, "19200", false,
       "fd:0,telnet", "19200"},
      {"1 and 0 with standard input a socket", "1", Handle::zero, Input::socket, "19200", false,
       "fd:0", "19200"},
      {"2 and 0 with standard input a pipe", "2", Handle::zero, Input::pipe, "0", false, "", "38400"},
      {"serial handle that is not open", "1", Handle::closed, Input::terminal, "2400", false, "",
       "2400"},
  };
  for (const Case& c : cases) {
    // In the cases that name a socket in the file, standard input is a pipe, so the expected link
    // can come from the handle line alone.
    const int input_fd = c.input == Input::terminal ? terminal_slave_
                         : c.input == Input::pipe   ? pipe_[0]
                                                    : socket_[1];
    // Declared inside the loop because each case needs its own standard input while check() reads
    // the file.
    StandardInputAs input(input_fd);
    std::string handle = "-1";
    if (c.handle == Handle::socket) handle = std::to_string(socket_[0]);
    if (c.handle == Handle::zero) handle = "0";
    // A number the test has not opened; the case expects an empty link_spec but still takes the
    // speed from the file.
    if (c.handle == Handle::closed) handle = "987";
    // With socket 7, type 2 expects "fd:7,telnet" and type 0 expects "fd:7". It is built at run
    // time because the descriptor's number is not known beforehand.
    const std::string expected_link =
        c.socket_link ? "fd:" + std::to_string(socket_[0]) + (c.comm_type[0] == '2' ? ",telnet" : "")
                      : std::string(c.link_spec);
    check({c.what, "DOOR32.SYS",
           {c.comm_type, handle, c.speed, "BBS", "1", "JANE DOE", "JD", "50", "45", "1", "1"},
           {{"link_spec", expected_link}, {"baud_rate", c.baud_rate}, {"info_type", "12"}}});
  }
}

// EXITINFO.BBS: a record of `size` bytes with the listed fields set.
std::string exitinfo_record(std::size_t size, bool full_layout) {
  // Zero bytes make a field that is not set below read as 0 or as an empty text.
  std::string record(size, '\0');
  // Overwrites bytes in place and leaves out a value that would not fit whole, so the record keeps
  // exactly the requested size. ExitinfoBySize depends on that.
  auto put = [&record](std::size_t at, std::string_view bytes) {
    if (at + bytes.size() <= record.size()) record.replace(at, bytes.size(), bytes);
  };
  // Texts are stored as a length byte followed by the characters: "Exit Name" becomes 0x09 and
  // nine letters. Its letters therefore start at 242, one past the field's offset.
  auto text = [](std::string_view value) {
    return std::string(1, static_cast<char>(value.size())) + std::string(value);
  };
  // Low byte first: 0x00 + 0x96 * 256 = 38400. The length 2 is given because the value starts with
  // a zero byte, at which a plain literal would end.
  put(0, std::string("\x00\x96", 2));  // 38400
  put(241, text("Exit Name"));
  put(277, text("Exit Town"));
  // The name, the location and the speed above sit at the same offsets in both layouts; the fields
  // from here on do not.
  if (full_layout) {
    put(628, text("111-222"));
    // 0x0E has bits 0x02, 0x04 and 0x08 set, while the basic record below uses 0x0A. The bit that
    // differs, 0x04, is page pausing, which ExitinfoFields expects as 1 here and 0 there.
    put(675, "\x0E");  // ANSI, page pausing, screen clearing
    put(676, "\x02");  // AVATAR
    put(691, std::string("\x64\x00", 2));
    // 0x2710 is 10000. The full record keeps this counter in four bytes, the basic one in two.
    put(697, std::string("\x10\x27\x00\x00", 4));  // times on 10000
    put(723, std::string("\x19\x00", 2));
    put(1293, std::string("\x5A\x00", 2));  // 90 minutes
    put(507, text("Exit Alias"));
    // DOOR.SYS alone leaves rip at 0, so the rip of 1 that ExitinfoFields expects has to come from
    // the record.
    put(2276, "\x01");
  } else {
    put(303, text("PW"));
    put(319, text("111-222"));
    put(360, "\x0A");  // ANSI and screen clearing, no page pausing
    put(392, "\x02");
    put(373, std::string("\x64\x00", 2));
    put(375, std::string("\x10\x27", 2));
    put(389, std::string("\x19\x00", 2));
    put(420, text("14:30"));
    // Also 90 minutes, but in the basic record this value must not be used: ExitinfoFields expects
    // the 45 of DOOR.SYS.
    put(435, std::string("\x5A\x00", 2));
  }
  return record;
}

// The size alone selects the kind of record, and the bytes are then kept at that kind's full
// length. A file of 452 bytes is stored as 476 and one of 4000 as 2363, so both filling up and
// cutting off are covered.
TEST_F(DropFiles, ExitinfoBySize) {
  struct Case {
    std::size_t size;
    bool read;
    std::uint8_t info_type;
    std::size_t record_size;
  };
  // The sizes stand on both sides of each limit: 451 and 452, 476 and 477, 1492 and 1493, 2362 and
  // 2363. With 451 bytes the record is ignored, and info_type 10 and the caller's name remain
  // those of DOOR.SYS.
  const Case cases[] = {
      {451, false, 10, 0},   {452, true, 1, 476},   {476, true, 1, 476},  {477, true, 8, 644},
      {643, true, 8, 644},   {1492, true, 8, 644},  {1493, true, 2, 1493}, {2362, true, 2, 1493},
      {2363, true, 11, 2363}, {4000, true, 11, 2363}};
  for (const Case& c : cases) {
    door_reset_for_tests();
    write_file("DOOR.SYS", join(door_sys_52));
    // Sizes between 477 and 2362 get the basic layout too. That is enough here because the name is
    // the one field compared, and both layouts store it at 241.
    write_file("EXITINFO.BBS", exitinfo_record(c.size, c.size >= 2363));
    ASSERT_TRUE(read_drop_file()) << c.size;
    EXPECT_EQ(door_session.exitinfo_read, c.read) << c.size;
    EXPECT_EQ(door_session.info_type, c.info_type) << c.size;
    EXPECT_EQ(door_session.exitinfo_record.size(), c.record_size) << c.size;
    EXPECT_EQ(text_of(door_session.caller_name), c.read ? "Exit Name" : "Jane Doe") << c.size;
  }
}

// Shows which source wins when both files are present. Values in the record replace those of
// DOOR.SYS, but a basic record leaves the time alone, and the full one leaves the password SECRET,
// for which this record holds nothing.
TEST_F(DropFiles, ExitinfoFields) {
  struct Case {
    const char* what;
    std::size_t size;
    FieldExpectations expected;
  };
  const Case cases[] = {
      {"basic record: time from the drop file", 476,
       {{"baud_rate", "38400"}, {"caller_name", "Exit Name"}, {"caller_location", "Exit Town"},
        {"caller_password", "PW"}, {"caller_data_phone", "111-222"}, {"caller_security", "100"},
        {"caller_times_on", "10000"}, {"screen_length", "25"}, {"login_time", "14:30"},
        {"ansi", "1"}, {"avatar", "1"}, {"page_pausing", "0"}, {"time_left", "45"},
        {"exitinfo_path", "./EXITINFO.BBS"}}},
      {"full record beside DOOR.SYS: AVATAR honoured, time from the record", 2363,
       {{"info_type", "11"}, {"baud_rate", "38400"}, {"caller_name", "Exit Name"},
        {"caller_data_phone", "111-222"}, {"caller_security", "100"},
        {"caller_times_on", "10000"}, {"screen_length", "25"}, {"time_left", "90"},
        {"caller_alias", "Exit Alias"}, {"caller_password", "SECRET"}, {"ansi", "1"},
        {"avatar", "1"}, {"rip", "1"}, {"page_pausing", "1"}}},
  };
  for (const Case& c : cases) {
    door_reset_for_tests();
    write_file("DOOR.SYS", join(door_sys_52));
    write_file("EXITINFO.BBS", exitinfo_record(c.size, c.size >= 2363));
    ASSERT_TRUE(read_drop_file()) << c.what;
    expect_fields(c.expected, c.what);
  }
}

TEST_F(DropFiles, ExitinfoTextsWithoutControlBytes) {
  std::string record = exitinfo_record(476, false);
  // The length byte 0x0E announces 14 characters, making 15 bytes in all. The literal is split
  // after it because E is a hex digit and would be taken into the escape. Unlike a name from
  // DOOR.SYS, the result keeps its capitals.
  record.replace(241, 15, std::string("\x0e" "EVIL\x1b]0;pwned\x07", 15));
  write_file("DOOR.SYS", join(door_sys_52));
  write_file("EXITINFO.BBS", record);
  ASSERT_TRUE(read_drop_file());
  EXPECT_EQ(text_of(door_session.caller_name), "EVIL?]0;pwned?");
}

// A length beyond the field empties the text instead of cutting it, and the Jane Doe already read
// from DOOR.SYS does not remain either.
TEST_F(DropFiles, ExitinfoTextLongerThanItsFieldIsEmpty) {
  std::string record = exitinfo_record(476, false);
  // The name field runs from 241 to 276, one length byte and 35 characters. A length of 36 would
  // reach into 277, the length byte of the location, which must still be read correctly.
  record[241] = 36;  // one more than the name field holds
  write_file("DOOR.SYS", join(door_sys_52));
  write_file("EXITINFO.BBS", record);
  ASSERT_TRUE(read_drop_file());
  EXPECT_EQ(text_of(door_session.caller_name), "");
  EXPECT_EQ(text_of(door_session.caller_location), "Exit Town");
}

// 115200 does not fit into 16 bits: 115200 - 65536 = 49664 is what the record can hold. As that
// equals the low 16 bits of the speed from DOOR.SYS, the larger value has to stay.
TEST_F(DropFiles, ExitinfoKeepsTheSpeedThatItsSixteenBitsCut) {
  write_file("DOOR.SYS", join(with(door_sys_52, {{5, "115200"}})));
  std::string record = exitinfo_record(476, false);
  record[0] = static_cast<char>(115200 & 0xFF);
  record[1] = static_cast<char>((115200 >> 8) & 0xFF);
  write_file("EXITINFO.BBS", record);
  ASSERT_TRUE(read_drop_file());
  EXPECT_EQ(door_session.baud_rate, 115200u);
}

// With a named drop file, EXITINFO.BBS is looked for in that file's folder, in any letter case,
// and the one in the current directory is left alone.
TEST_F(DropFiles, ExitinfoIsTheOneBesideTheNamedDropFile) {
  fs::create_directory(dir() + "/node5");
  write_file("node5/DOOR.SYS", join(door_sys_52));
  write_file("node5/exitinfo.bbs", exitinfo_record(476, false));
  std::string unrelated = exitinfo_record(476, false);
  // Starts one past the length byte at 241. The new text has nine characters like "Exit Name", so
  // that byte stays correct.
  unrelated.replace(242, 9, "Door Own!");
  write_file("EXITINFO.BBS", unrelated);
  set_text(door_session.info_path, "node5/DOOR.SYS");
  ASSERT_TRUE(read_drop_file());
  EXPECT_EQ(text_of(door_session.caller_name), "Exit Name");
  EXPECT_EQ(text_of(door_session.exitinfo_path), "node5/exitinfo.bbs");

  // Named without a directory: the current directory is the drop file's.
  door_reset_for_tests();
  write_file("DOOR.SYS", join(door_sys_52));
  set_text(door_session.info_path, "DOOR.SYS");
  ASSERT_TRUE(read_drop_file());
  // No "./" in front, because the drop file was named without a folder; the search through the
  // current directory in ExitinfoFields gives "./EXITINFO.BBS".
  EXPECT_EQ(text_of(door_session.exitinfo_path), "EXITINFO.BBS");
  EXPECT_EQ(text_of(door_session.caller_name), "Door Own!");
}

// The counterpart for a folder without an EXITINFO.BBS: a full record in the current directory
// must not be used in its place, as it may describe another caller.
TEST_F(DropFiles, NoExitinfoBesideAnotherDirectorysDropFile) {
  fs::create_directory(dir() + "/node6");
  write_file("node6/DOOR.SYS", join(door_sys_52));
  write_file("EXITINFO.BBS", exitinfo_record(2363, true));
  set_text(door_session.info_path, "node6/DOOR.SYS");
  ASSERT_TRUE(read_drop_file());
  EXPECT_FALSE(door_session.exitinfo_read);
  // Still the 10 of the long DOOR.SYS; the full record would have made it 11.
  EXPECT_EQ(door_session.info_type, 10);
  EXPECT_EQ(text_of(door_session.caller_name), "Jane Doe");
}

}  // namespace
