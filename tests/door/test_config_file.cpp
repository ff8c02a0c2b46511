// The configuration file through door_start: the keyword lines and their edge cases, the
// value parsers, the program's keyword handler, the custom drop file, the late settings.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "door/config_file.h"
#include "door/drop_files.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/link.h"
#include "tests/door/fixtures/session_fields.h"
#include "tests/support/door_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t monday_noon = 1767614400;  // 2026-01-05 12:00 UTC
// One day later, so a keyword for a weekday can be tried both on its own day and on another.
constexpr std::int64_t tuesday_noon = monday_noon + 86400;

// Ends the last line as well, with the carriage return and line feed of a DOS file unless told
// otherwise.
std::string join(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

const std::vector<std::string> door_sys_31 = {
    "COM1:", "2400", "8", "3", "19200", "Y", "Y", "Y", "Y", "JANE DOE", "Springfield, IL",
    "555-123-4567", "555-765-4321", "SECRET", "50", "12", "01/15/26", "2700", "45", "GR", "24",
    "N", "A,B,C", "1", "12/31/26", "17", "Z", "5", "7", "100", "9999"};

std::vector<std::string> door_sys_52() {
  std::vector<std::string> lines = door_sys_31;
  for (const char* line : {"01/15/80", "C:\\BBS\\", "C:\\BBS\\GEN\\", "SYSOP PERSON", "JDOE",
                           "02:00", "Y", "Y", "Y", "7", "0", "01/14/26", "14:30", "09:15", "999",
                           "0", "1234", "5678", "Nice caller", "3", "4"})
    lines.push_back(line);
  return lines;
}

// The first line is the name of the BBS, which a SystemName line in the configuration has to
// override.
const std::vector<std::string> dorinfo = {"THE BBS", "JOHN", "SYSOP", "COM2", "2400 BAUD,N,8,1",
                                          " 0", "JANE", "DOE", "SPRINGFIELD, IL", "1", "50", "45"};

// Kept outside the class because the handler is a plain function without access to the test
// object; it must be cleared before each start.
std::vector<std::pair<std::string, std::string>> handled;
void record_keyword(const char* keyword, const char* value) { handled.emplace_back(keyword, value); }

enum class Drop { door_sys_31, door_sys_52, dorinfo, none };

// start() builds a complete start of the door: an empty directory, a fresh session, the files of
// the case, then door_start(), which reads the configuration and the drop file. Tests that must
// set session fields between the reset and the start do these steps themselves.
class ConfigFile : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    handled.clear();
  }
  // A fresh session in the test directory, started the way the poll door starts it.
  void start(const std::string& config, Drop drop = Drop::door_sys_31,
             const char* config_name = "PLEBISCO.CFG", std::int64_t now = monday_noon) {
    // Comes first because a DoorDir line of an earlier start may have left the process in another
    // directory.
    ASSERT_EQ(::chdir(dir().c_str()), 0);
    std::error_code ignored;
    // A configuration or drop file left from the previous case would be found and change the
    // result.
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry.path(), ignored);
    // An earlier case may have opened the link, so it is closed before the session is reset.
    platform::link_close();
    door_reset_for_tests();
    handled.clear();
    // The weekday keywords depend on this time, so the clock is set before door_start() reads the
    // configuration.
    platform::use_virtual_clock(now);
    // An empty text means no file at all. The file has the same name here whatever config_name
    // says, so a case can name a path that does not exist and test the fall-back to the bare name.
    if (!config.empty()) write_file("PLEBISCO.CFG", config);
    switch (drop) {
      case Drop::door_sys_31: write_file("DOOR.SYS", join(door_sys_31)); break;
      case Drop::door_sys_52: write_file("DOOR.SYS", join(door_sys_52())); break;
      case Drop::dorinfo: write_file("DORINFO1.DEF", join(dorinfo)); break;
      case Drop::none: break;
    }
    // Folders are made before the files, since a file may lie inside one of them.
    for (const std::string& name : extra_dirs_) fs::create_directories(name);
    for (const auto& [name, bytes] : extra_files_) write_file(name, bytes);
    // These fields belong to the session, so they are set after the reset and before the start
    // that uses them.
    set_text(door_session.config_file_name, config_name);
    door_session.config_reader = read_config_file;
    door_session.keyword_handler = record_keyword;
    door_start();
  }
  std::vector<std::string> extra_dirs_;                           // made by start()
  std::vector<std::pair<std::string, std::string>> extra_files_;  // written by start()
};

TEST_F(ConfigFile, EdgeCases) {
  struct Case {
    // expected names just the fields that matter to the case. The last three members have
    // defaults, so most rows give a configuration and its effect and nothing else.
    const char* what;
    std::string config;
    FieldExpectations expected;
    Drop drop = Drop::door_sys_31;
    const char* config_name = "PLEBISCO.CFG";
    std::int64_t now = monday_noon;
  };
  // The line is longer than the reader's buffer. The tail must be discarded with the comment, or "
  // LocalMode" would be taken for a line of its own and switch the session to local.
  const std::string long_comment = "; " + std::string(300, 'x') + " LocalMode\r\n";
  // Times become minutes of the day: 08:00 is 480 and 22:30 is 1350; a keyword for another weekday
  // leaves 1440 for both. Colours become attributes: bright white on blue is 0x1F = 31, cyan on
  // red is 0x43 = 67. Numbers too large stop at the limit of their field, so 70000 gives 32767.
  const Case cases[] = {
      {"lower-case keyword, blanks around the value, a comment",
       "   sysopname    Jane Doe   ; the operator\r\n", {{"sysop_name", "Jane Doe"}}},
      {"a flag keyword followed by FALSE", "NoFossil FALSE\n", {{"no_fossil", "1"}}},
      {"hexadecimal port address", "PortAddress 2F8\n", {{"port_address", "760"}}},
      {"hexadecimal that begins with a letter", "PortAddress F8\n", {{"port_address", "8"}}},
      {"Monday's paging hours on a Monday", "MondayPagingHours 08:00 22:30\n",
       {{"paging_start", "480"}, {"paging_end", "1350"}}},
      {"Monday's paging hours on a Tuesday", "MondayPagingHours 08:00 22:30\n",
       {{"paging_start", "1440"}, {"paging_end", "1440"}}, Drop::door_sys_31, "PLEBISCO.CFG",
       tuesday_noon},
      {"Tuesday's paging hours on a Tuesday", "TuesdayPagingHours 9.15 17,45\n",
       {{"paging_start", "555"}, {"paging_end", "1065"}}, Drop::door_sys_31, "PLEBISCO.CFG",
       tuesday_noon},
      {"inactivity timeout 0 keeps 200 seconds", "InactivityTimeout 0\n", {{"inactivity_timeout", "200"}}},
      {"the minus sign is skipped", "InactivityTimeout -5\n", {{"inactivity_timeout", "5"}}},
      {"a DOS path that does not exist: the bare name here", "Node 7\n", {{"config_node", "7"}},
       Drop::door_sys_31, "C:\\DOORS\\PLEBISCO.CFG"},
      {"a Linux path that does not exist: the bare name here", "Node 7\n", {{"config_node", "7"}},
       Drop::door_sys_31, "/no/such/dir/PLEBISCO.CFG"},
      {"no file: defaults", "", {{"config_error", "4"}, {"sysop_name", "Sysop"}, {"info_type", "6"}}},
      {"SystemName wins over the BBS name of the drop file", "SystemName My Board\n",
       {{"system_name", "My Board"}}, Drop::dorinfo},
      {"SysopName wins over DOOR.SYS line 35", "SysopName Jane Operator\n",
       {{"sysop_name", "Jane Operator"}, {"info_type", "10"}}, Drop::door_sys_52},
      {"the rest of a line longer than the buffer is no line", long_comment + "Node 4\n",
       {{"local_mode", "0"}, {"config_node", "4"}}},
      {"LocalMode", "LocalMode\n", {{"local_mode", "1"}, {"info_type", "100"}, {"baud_rate", "0"}}},
      {"paths longer than a line of old are taken whole",
       "LogFileName /" + std::string(3000, 'l') + "/node1.log\nSwappingDir /" + std::string(2000, 's') +
           "\n",
       {{"log_file_name", "/" + std::string(3000, 'l') + "/node1.log"},
        {"swapping_dir", "/" + std::string(2000, 's')}}},
      {"a colour", "ChatUserColour bright white on blue\n", {{"chat_user_colour", "31"}}},
      {"black on black gets the default", "ChatUserColour black\n", {{"chat_user_colour", "15"}}},
      {"MaximumDoorTime", "MaximumDoorTime 30\n", {{"maximum_door_time", "30"}, {"time_left", "30"}}},
      {"LockedBPS and SerialPort", "LockedBPS 38400\nSerialPort 1\n",
       {{"locked_bps", "38400"}, {"baud_rate", "38400"}, {"serial_port", "1"}, {"com_port", "1"}}},
      {"a keyword of more than 32 characters",
       "SysopNameXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX Bob\n", {{"sysop_name", "Sysop"}}},
      {"the remaining keywords",
       "DisableLogging\nLogFileName NODE.LOG\nPersonality Fancy\nSwappingDisable\n"
       "SwappingNoEMS\nSwappingDir /tmp/swap\nPortIRQ 5\nReceiveBuffer 512\n"
       "TransmitBuffer 2048\nNoFIFO\nFIFOTriggerSize 8\nPageDuration 20\n"
       "PopupMenuHighKeyColour cyan on red\n",
       {{"logging_disabled", "1"}, {"log_file_name", "NODE.LOG"}, {"status_personality", "Fancy"},
        {"swapping_disabled", "1"}, {"swapping_no_ems", "1"}, {"swapping_dir", "/tmp/swap"},
        {"port_irq", "5"}, {"receive_buffer_size", "512"}, {"transmit_buffer_size", "2048"},
        {"no_fifo", "1"}, {"fifo_trigger_size", "8"}, {"page_duration", "20"},
        {"popup_highkey_colour", "67"}}},
      {"numbers too large for their fields", "ReceiveBuffer 999999999999\nNode 70000\n",
       {{"receive_buffer_size", "65535"}, {"config_node", "32767"}}},
  };
  for (const Case& c : cases) {
    start(c.config, c.drop, c.config_name, c.now);
    expect_fields(c.expected, c.what);
  }
}

// A BBSDir longer than any path: no drop file, never the one of the current directory.
TEST_F(ConfigFile, ABbsDirTooLongForAPathNamesNoDropFile) {
  // The start prints its error before it throws, so the capture has to begin earlier and is closed
  // by the check that reads it.
  testing::internal::CaptureStdout();
  EXPECT_THROW(start("BBSDir /" + std::string(5000, 'b') + "\n"), SessionEnded);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Critical Error [DoorKit]: Unable to read door information (drop) file.\n");
  // start() did put a DOOR.SYS in the current directory. The flag and the empty path show that it
  // was not taken in place of the folder that could not be used.
  EXPECT_TRUE(door_session.info_path_too_long);
  EXPECT_EQ(text_of(door_session.drop_file_path), "");
}

// A custom drop file named with folders: below each searched folder, or where an absolute
// name says, however long.
TEST_F(ConfigFile, CustomFileNamedWithFolders) {
  // Two folder names of 200 characters each are valid singly on Linux, where one name may have
  // 255, and together they make a path of more than 400.
  const std::string deep = "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  struct Case {
    const char* what;
    std::string name;
    std::string file;  // where it is, below the test directory
  };
  // The first row also asks for DOOR.INF while the file is called door.inf, so the search below a
  // folder must ignore case.
  const Case cases[] = {
      {"a relative name", "sub/DOOR.INF", "sub/door.inf"},
      {"an absolute name", dir() + deep + "/DOOR.INF", deep + "/DOOR.INF"},
  };
  for (const Case& c : cases) {
    extra_dirs_ = {dir() + "/sub", dir() + deep};
    // Files are written relative to the test directory, so the leading slash has to go or the name
    // would point to the root.
    extra_files_ = {{c.file.front() == '/' ? c.file.substr(1) : c.file, "JOHN Q PUBLIC\n"}};
    // Without a standard drop file the caller's name can come from the custom file alone.
    start("CustomFileName " + c.name + "\nCustomFileLine UserName\n", Drop::none);
    EXPECT_EQ(door_session.info_type, 9) << c.what;
    EXPECT_EQ(text_of(door_session.caller_name), "John Q Public") << c.what;
  }
}

TEST_F(ConfigFile, DropFileDirectoriesInTheOrderOfTheFile) {
  struct Case {
    const char* what;
    std::string config;
    const char* expected_path;
  };
  // CustomFileName is tied to the directory in force when its line is read. Before BBSDir that is
  // cmd, after it bbs, so swapping the two lines changes the file.
  const Case cases[] = {
      {"BBSDir replaces the command-line path", "BBSDir bbs\n", "bbs/DOOR.SYS"},
      {"CustomFileName before BBSDir: the command-line directory",
       "CustomFileName DOOR.INF\nBBSDir bbs\n", "cmd/DOOR.INF"},
      {"CustomFileName after BBSDir: the BBSDir directory",
       "BBSDir bbs\nCustomFileName DOOR.INF\n", "bbs/DOOR.INF"},
  };
  // Does the work of start() by hand, because info_path has to be set between the reset and
  // door_start().
  for (const Case& c : cases) {
    ASSERT_EQ(::chdir(dir().c_str()), 0);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry.path(), ignored);
    platform::link_close();
    door_reset_for_tests();
    fs::create_directory("cmd");
    fs::create_directory("bbs");
    write_file("PLEBISCO.CFG", c.config);
    // Both directories hold both files, so the path found tells which directory was searched and
    // not merely which one had a file.
    write_file("cmd/DOOR.SYS", join(door_sys_31));
    write_file("bbs/DOOR.SYS", join(door_sys_31));
    write_file("cmd/DOOR.INF", "CMD\r\n");
    write_file("bbs/DOOR.INF", "BBS\r\n");
    set_text(door_session.info_path, "cmd");
    set_text(door_session.config_file_name, "PLEBISCO.CFG");
    door_session.config_reader = read_config_file;
    door_start();
    EXPECT_EQ(text_of(door_session.drop_file_path), c.expected_path) << c.what;
  }
}

TEST_F(ConfigFile, KeywordHandlerSeesEveryKeywordLine) {
  start("SecAdd 20\r\n"
        "\r\n"
        "   ; only a comment\n"
        "Foo   bar  baz  \n"
        "DisableLogging\n"
        "\tscenestyle\ttrue\n");
  // The handler gets the keyword in capitals and the value without outer blanks but with the inner
  // ones kept. It also sees keywords that the reader handles itself, such as DisableLogging; blank
  // lines and comments do not reach it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"SECADD", "20"}, {"FOO", "bar  baz"}, {"DISABLELOGGING", ""}, {"SCENESTYLE", "true"}};
  EXPECT_EQ(handled, expected);

  start("SysopNameXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX Bob\n");
  ASSERT_EQ(handled.size(), 1u);
  // The handler sees the long keyword cut to 32 characters. It begins with SysopName but must not
  // be mistaken for it.
  EXPECT_EQ(handled[0].first, "SYSOPNAMEXXXXXXXXXXXXXXXXXXXXXXX");
  EXPECT_EQ(handled[0].second, "Bob");
}

TEST_F(ConfigFile, ProgramKeywordTableEntriesAreKept) {
  // Written before the start, which must fill in the table around this entry without overwriting
  // it. start() cannot be used here, as its reset would discard the entry.
  set_text(door_session.config_keywords[13], "Operator");  // SysopName renamed by the program
  write_file("PLEBISCO.CFG", "operator Ann\nSysopName Bob\n");
  write_file("DOOR.SYS", join(door_sys_31));
  set_text(door_session.config_file_name, "PLEBISCO.CFG");
  door_session.config_reader = read_config_file;
  door_start();
  // The new name matches in any case, and the old one has lost its meaning: the later line with
  // Bob has no effect.
  EXPECT_EQ(text_of(door_session.sysop_name), "Ann");
}

TEST_F(ConfigFile, DoorDirChangesDirectoryAfterTheDropFile) {
  extra_dirs_ = {"doors"};
  start("DoorDir " + dir() + "/doors/\n");
  EXPECT_EQ(text_of(door_session.door_dir), dir() + "/doors");
  // The system reports the current directory with symbolic links resolved, so the test directory
  // has to be resolved before the two are compared.
  EXPECT_EQ(text_of(door_session.start_dir), fs::canonical(dir()).string());
  EXPECT_EQ(text_of(door_session.drop_file_path), "./DOOR.SYS");  // read before the change
  EXPECT_EQ(fs::current_path(), fs::canonical(dir() + "/doors"));

  start("DoorDir /\n");
  // The closing slash is removed from other directories, but the root consists of nothing else and
  // has to keep it.
  EXPECT_EQ(text_of(door_session.door_dir), "/");
}

TEST_F(ConfigFile, AProgramThatNamesNoFileReadsDoorCfg) {
  ASSERT_EQ(::chdir(dir().c_str()), 0);
  write_file("door.cfg", "Node 5\n");
  write_file("DOOR.SYS", join(door_sys_31));
  door_session.config_reader = read_config_file;
  door_start();
  // No file name was set, so the default name must have been tried; a missing file would give 4
  // here.
  EXPECT_EQ(door_session.config_error, 0);
  EXPECT_EQ(door_session.config_node, 5);
}

TEST_F(ConfigFile, RemoteCallerSession) {
  // The drop file lies in node1 and nowhere else, so the start succeeds only if BBSDir is
  // followed.
  fs::create_directory(dir() + "/node1");
  write_file("node1/DOOR.SYS", join(door_sys_31));
  ASSERT_EQ(::chdir(dir().c_str()), 0);
  write_file("PLEBISCO.CFG", "BBSDir node1\nSysopName Ann Operator\nInactivityTimeout 300\n");
  set_text(door_session.config_file_name, "PLEBISCO.CFG");
  door_session.config_reader = read_config_file;
  door_start();
  // Speed, name and minutes come from DOOR.SYS; the operator's name and the inactivity limit come
  // from the configuration.
  expect_fields({{"info_type", "6"}, {"baud_rate", "19200"}, {"caller_name", "Jane Doe"},
                 {"time_left", "45"}, {"sysop_name", "Ann Operator"},
                 {"inactivity_timeout", "300"}, {"local_mode", "0"}},
                "remote caller");
  EXPECT_TRUE(platform::link_is_open());
  EXPECT_FALSE(door_session.config_reading);
}

// The CustomFileLine entries and the lines of the custom file are matched by position: the first
// entry says what the first line means, and so on. An entry with an unknown name still uses up its
// line, or the later ones would shift.
TEST_F(ConfigFile, CustomDropFileLines) {
  struct Case {
    const char* what;
    std::vector<std::string> line_names;  // one CustomFileLine each
    std::vector<std::string> file_lines;  // the custom file
    FieldExpectations expected;
  };
  // Times are added up in whole minutes: 1:30 is 90, and 5 more make 95; 1:02:30 gives 62. 59
  // seconds give 0, which counts as no balance and becomes 30. Names are cut to 34 characters, one
  // Q and 33 q. The UTF-8 letter of two bytes becomes the single byte 0x99 of code page 437.
  const Case cases[] = {
      {"defaults of an opened custom file", {}, {},
       {{"info_type", "9"}, {"custom_file_read", "1"}, {"caller_name", "Unknown User"},
        {"caller_location", "Unknown Location"}, {"caller_security", "1"}, {"time_left", "30"},
        {"ansi", "1"}, {"drop_file_path", "./DOOR.INF"}}},
      {"COM port counted from 1", {"ComPort", "ModemBPS"}, {"2", "9600"},
       {{"com_port", "1"}, {"baud_rate", "9600"}}},
      {"COM port 0: none, no speed", {"ComPort", "ModemBPS"}, {"0", "9600"},
       {{"com_port", "255"}, {"baud_rate", "0"}}},
      {"FOSSIL port counted from 0", {"FossilPort"}, {"1"}, {{"com_port", "1"}}},
      {"a speed above 65535 is taken whole", {"ModemBPS"}, {"115200"}, {{"baud_rate", "115200"}}},
      {"local mode flag", {"ModemBPS", "LocalMode"}, {"9600", "Yes"}, {{"baud_rate", "0"}}},
      {"user name", {"UserName"}, {"JOHN Q PUBLIC"}, {{"caller_name", "John Q Public"}}},
      {"first and last name", {"UserFirstName", "userlastname"}, {"JOHN", "PUBLIC\r"},
       {{"caller_name", "John Public"}}},
      {"an empty last name adds nothing", {"UserFirstName", "UserLastName"}, {"JOHN", ""},
       {{"caller_name", "John"}}},
      {"alias and city", {"Alias", "City"}, {"THE HAWK", "SPRINGFIELD"},
       {{"caller_alias", "The Hawk"}, {"caller_location", "Springfield"}}},
      {"hours left", {"HoursLeft"}, {"2"}, {{"time_left", "120"}}},
      {"minutes left as h:m, then more", {"MinutesLeft", "MinutesLeft"}, {"1:30", "5"},
       {{"time_left", "95"}}},
      {"seconds left as h:m:s", {"SecondsLeft"}, {"1:02:30"}, {{"time_left", "62"}}},
      {"seconds left as m:s", {"SecondsLeft"}, {"5:59"}, {{"time_left", "5"}}},
      {"seconds left as seconds", {"SecondsLeft"}, {"3600"}, {{"time_left", "60"}}},
      {"under a minute: the 30 minutes of an empty balance", {"SecondsLeft"}, {"59"},
       {{"time_left", "30"}}},
      {"terminal flags", {"ANSI", "AVATAR", "PagePausing", "RIP", "ScreenClearing", "ScreenLength"},
       {"N", "Y", "F", "1", "no", "40"},
       {{"ansi", "0"}, {"avatar", "1"}, {"page_pausing", "0"}, {"rip", "1"},
        {"caller_attributes", "4"}, {"screen_length", "40"}}},
      {"security and node", {"Security", "Node"}, {"75", "5"},
       {{"caller_security", "75"}, {"config_node", "5"}, {"node_number", "5"}}},
      {"sysop and system names", {"SysopFirstName", "SysopLastName", "SystemName"},
       {"JOE", "ADMIN", "THE BOARD"}, {{"sysop_name", "Joe Admin"}, {"system_name", "THE BOARD"}}},
      {"an unknown line name consumes its line", {"Bogus", "Security"}, {"99", "9"},
       {{"caller_security", "9"}}},
      {"more line entries than lines", {"Security", "Ignore", "Security"}, {"9"},
       {{"caller_security", "9"}}},
      {"texts without control bytes, UTF-8 as code page 437", {"UserName", "City", "SystemName"},
       {"EVIL\x1b]0;pwned\x07", "K\xC3\x96LN", "THE\x1b[2JBOARD"},
       {{"caller_name", "Evil?]0;pwned?"}, {"caller_location", "K\x99ln"},
        {"system_name", "THE?[2JBOARD"}}},
      {"a line of thousands of bytes", {"UserName", "Security"}, {std::string(5000, 'Q'), "8"},
       {{"caller_name", "Q" + std::string(33, 'q')}, {"caller_security", "8"}}},
  };
  for (const Case& c : cases) {
    // Written in small letters while the file is DOOR.INF, so each case also depends on the search
    // ignoring case.
    std::string config = "CustomFileName door.inf\n";
    for (const std::string& name : c.line_names) config += "CustomFileLine " + name + "\n";
    std::string custom;
    for (const std::string& line : c.file_lines) custom += line + "\r\n";
    extra_files_ = {{"DOOR.INF", custom}};
    // DOOR.SYS is present as well, so the values expected from the custom file also show that it
    // comes first.
    start(config);
    expect_fields(c.expected, c.what);
  }
}

TEST_F(ConfigFile, CustomFileThatIsNotThereOrNotTaken) {
  struct Case {
    const char* what;
    std::string config;
    FieldExpectations expected;
  };
  const Case cases[] = {
      {"not found: the standard drop file", "CustomFileName NONE.INF\nCustomFileLine Security\n",
       {{"info_type", "6"}, {"caller_security", "50"}, {"custom_file_read", "0"}}},
      {"a second CustomFileName is ignored",
       "CustomFileName DOOR.INF\nCustomFileName OTHER.INF\nCustomFileLine Security\n",
       {{"info_type", "9"}, {"caller_security", "9"}}},
      {"ignored in local mode", "LocalMode\nCustomFileName DOOR.INF\nCustomFileLine Security\n",
       {{"info_type", "100"}, {"custom_file_read", "0"}}},
      {"the name in its exact case before another case", "CustomFileName door.inf\nCustomFileLine Security\n",
       {{"drop_file_path", "./door.inf"}, {"caller_security", "7"}}},
  };
  // Each file holds a different number, so the security level tells which one was read. Two names
  // differ just in case, which needs a file system that keeps them apart.
  extra_files_ = {{"DOOR.INF", "9\r\n"}, {"OTHER.INF", "8\r\n"}, {"door.inf", "7\r\n"}};
  for (const Case& c : cases) {
    start(c.config);
    expect_fields(c.expected, c.what);
  }
}

TEST_F(ConfigFile, ValueParsers) {
  // The first run of digits counts and what surrounds it is skipped, a minus sign too: "abc12def"
  // gives 12 and "-5" gives 5. Without digits the result is 0, and too large a number stops at
  // 4294967295.
  const std::pair<const char*, long> numbers[] = {
      {"12", 12}, {"abc12def", 12}, {"-5", 5}, {"", 0}, {"none", 0}, {"007", 7},
      {"99999999999999", 4294967295L}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(parse_config_number(text), value) << text;

  // Reading starts at the first decimal digit and goes on through hexadecimal ones. So "F8" gives
  // 8, "3F8" gives 0x3F8, and "0x1F" gives 0 because the x ends the number straight after the 0.
  const std::pair<const char*, unsigned long> hex[] = {
      {"3F8", 0x3F8}, {"2f8", 0x2F8}, {"F8", 8}, {"0x1F", 0}, {"x1F", 0x1F}, {"", 0},
      {"1FFFFFFFFFFFF", 0xFFFFFFFF}};
  for (const auto& [text, value] : hex) EXPECT_EQ(parse_config_hex(text), value) << text;

  // The first character after the blanks decides: 1, Y, T or G in either case means yes. "x1" is
  // no, although a 1 follows.
  const std::pair<const char*, bool> flags[] = {
      {"1", true}, {"Yes", true}, {"y", true}, {"TRUE", true}, {"t", true}, {"  G", true},
      {"g", true}, {"0", false}, {"No", false}, {"FALSE", false}, {"", false}, {"x1", false}};
  for (const auto& [text, value] : flags) EXPECT_EQ(parse_config_flag(text), value) << text;

  struct TimesCase {
    const char* text;
    int count;
    std::array<int, 3> numbers;
    const char* rest;
  };
  // At most three numbers are read, and a separator after a number is consumed with it, so
  // "1:2:3:4" leaves "4". A blank ends the group and stays in the rest, which lets a second call
  // read 22:30 from "08:00 22:30".
  const TimesCase times[] = {
      {"08:00 22:30", 2, {8, 0, 0}, " 22:30"}, {"  1:02:30", 3, {1, 2, 30}, ""},
      {"9.15,17", 3, {9, 15, 17}, ""},          {"12;", 1, {12, 0, 0}, ""},
      {"x", 0, {0, 0, 0}, "x"},                 {"1:2:3:4", 3, {1, 2, 3}, "4"}};
  for (const TimesCase& c : times) {
    // Filled with -1 to show that the parser sets unused places to 0 and does not leave them as
    // they were.
    int numbers[3] = {-1, -1, -1};
    int count = -1;
    const char* rest = parse_config_times(c.text, numbers, count);
    EXPECT_EQ(count, c.count) << c.text;
    EXPECT_EQ((std::array<int, 3>{numbers[0], numbers[1], numbers[2]}), c.numbers) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
  }
}

}  // namespace
