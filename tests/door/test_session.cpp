// door_start: defaults, node number, local mode, the door's time limit; name helpers.
#include <cstdlib>
#include <cstring>
#include <string>

#include <filesystem>

#include "door/config_file.h"
#include "door/session.h"
#include "door/session_end.h"
#include "platform/link.h"
#include "tests/door/fixtures/drop_file_lines.h"
#include "tests/door/fixtures/standard_input.h"
#include "tests/support/door_fixture.h"

namespace {

// The tests work on the global door_session: they set fields as a program or a configuration
// would, start the door, and read back what door_start made of them. Fields have to be set before
// the start, and a test that starts more than once calls door_reset_for_tests() in between,
// because a start during a running session does nothing.
class Session : public DoorFixture {};

TEST_F(Session, LocalStartFillsTheDefaults) {
  start_local();
  const DoorSession& s = door_session;
  EXPECT_TRUE(s.session_active);
  EXPECT_EQ(s.info_type, 100);
  // A speed of 0 is how the session says that it is local; the tests for drop files and locked
  // speed rely on the same meaning.
  EXPECT_EQ(s.baud_rate, 0u);
  EXPECT_TRUE(s.ansi);
  EXPECT_EQ(s.time_left, 60);
  EXPECT_EQ(text_of(s.caller_name), "Sysop");
  EXPECT_EQ(text_of(s.caller_location), "Unknown Location");
  EXPECT_EQ(s.node_number, 1);
  EXPECT_EQ(text_of(s.log_file_name), "DOOR.LOG");
  EXPECT_EQ(text_of(s.program_name), "DoorKit 5.00");
  EXPECT_EQ(text_of(s.terminating_text), "Terminating Call");
  // The text tables are sampled by index. An entry added or dropped before position 13 would shift
  // this text and be noticed, and the same goes for the samples from the other tables below.
  EXPECT_EQ(text_of(s.session_log_texts[0]), "Carrier lost, exiting door");
  EXPECT_EQ(text_of(s.session_log_texts[13]), "Exiting door");
  EXPECT_EQ(text_of(s.config_keywords[46]), "FIFOTriggerSize");
  EXPECT_EQ(text_of(s.custom_line_names[24]), "RIP");
  EXPECT_EQ(text_of(s.colour_words[11]), "FLASHING");
  EXPECT_EQ(s.colours.popup_title_colour, 0x74);
  EXPECT_EQ(s.colours.popup_highkey_colour, 0x0F);
  EXPECT_EQ(s.colours.chat_sysop_colour, 0x0C);
  EXPECT_EQ(s.colour_quote, '`');
  EXPECT_EQ(s.attribute_prefix, '@');
  // Nothing has been sent yet, so the colour on the caller's side is unknown.
  EXPECT_EQ(s.current_attribute, -1);
  EXPECT_EQ(s.inactivity_timeout, 200);
  EXPECT_EQ(s.input_keys.size(), 256u);
  // 218 is 0xDA, the upper left frame corner in the PC character set.
  EXPECT_EQ(s.frame_chars[0], 218);
}

TEST_F(Session, ProgramSettingsAndColoursAreKept) {
  // Set before the start, because the defaults go only into fields that the program has left
  // alone.
  set_text(door_session.program_name, "MINE");
  set_text(door_session.session_log_texts[0], "gone");
  door_session.colours.popup_text_colour = 0x1F;
  start_local();
  EXPECT_EQ(text_of(door_session.program_name), "MINE");
  EXPECT_EQ(text_of(door_session.session_log_texts[0]), "gone");
  EXPECT_EQ(door_session.colours.popup_text_colour, 0x1F);
}

TEST_F(Session, SecondStartChangesNothing) {
  start_local();
  // 7 differs from the 60 minutes of a local start, so a second run through the defaults would be
  // visible.
  door_session.time_left = 7;
  door_start();
  EXPECT_EQ(door_session.time_left, 7);
}

struct NodeCase {
  const char* task;  // nullptr: unset
  int config_node;
  // 0 means that the program has set no number, just as -1 does for config_node.
  int program_node;
  int expected;
};

// TASK comes first: "7" beats the configured 3. Without it a number from the configuration or the
// program is taken, and 1 is used when there is none.
TEST_F(Session, NodeNumberRules) {
  const NodeCase cases[] = {
      {"7", 3, 0, 7}, {nullptr, 3, 0, 3}, {nullptr, -1, 0, 1}, {nullptr, -1, 5, 5}, {"12", -1, 0, 12},
  };
  for (const NodeCase& c : cases) {
    door_reset_for_tests();
    // The environment outlives the session reset, so TASK has to be removed explicitly; otherwise
    // the 7 of the first case would decide the later ones.
    if (c.task) ::setenv("TASK", c.task, 1); else ::unsetenv("TASK");
    door_session.config_node = static_cast<std::int16_t>(c.config_node);
    door_session.node_number = static_cast<std::uint16_t>(c.program_node);
    start_local();
    EXPECT_EQ(door_session.node_number, c.expected) << (c.task ? c.task : "-") << " " << c.config_node;
  }
  ::unsetenv("TASK");
}

// In each case seen plus withheld gives time_left again: 30 + 60 = 90. No minute is lost, it is
// only set aside until the session ends.
struct TimeCase {
  int time_left, maximum, seen, withheld;
};

TEST_F(Session, MaximumDoorTimeWithholdsMinutes) {
  // The four cases are a limit below the time left, one above it in two sizes, and 0, which means
  // no limit.
  const TimeCase cases[] = {{90, 30, 30, 60}, {90, 2000, 90, 0}, {20, 30, 20, 0}, {90, 0, 90, 0}};
  for (const TimeCase& c : cases) {
    door_reset_for_tests();
    door_session.time_left = static_cast<std::int16_t>(c.time_left);
    door_session.maximum_door_time = static_cast<std::uint16_t>(c.maximum);
    door_session.custom_file_read = true;  // keep time_left as set
    door_start();
    EXPECT_EQ(door_session.time_left, c.seen) << c.maximum;
    EXPECT_EQ(door_session.withheld_minutes, c.withheld) << c.maximum;
    // This field keeps the full time from before the minutes were withheld.
    EXPECT_EQ(door_session.time_left_at_start, c.time_left);
  }
}

TEST_F(Session, LockedBpsOnlyForRemoteCallers) {
  door_session.locked_bps = 38400;
  start_remote();
  EXPECT_EQ(door_session.baud_rate, 38400u);
  door_reset_for_tests();
  // Set again because the reset has wiped it; without this line the local half would prove
  // nothing.
  door_session.locked_bps = 38400;
  start_local();
  EXPECT_EQ(door_session.baud_rate, 0u);
}

// Every drop file that says local, with standard input as a host may hand it over. On a
// pseudo-terminal or a socket a caller may sit there: the session is remote on that line,
// unless DOOR_LINK=local says the operator sits at the terminal. The write-back still gives
// the BBS the values the drop file had.
TEST_F(Session, ADropFileThatSaysLocalOnACallersTerminalIsRemote) {
  using namespace drop_fixtures;
  const Lines dorinfo = {"THE BBS", "JOHN", "SYSOP", "COM0", "2400 BAUD,N,8,1", " 0", "JANE",
                         "DOE", "SPRINGFIELD", "1", "50", "45"};
  Lines callinfo(31, "x");
  callinfo[28] = "COM0";
  callinfo[30] = "0";
  struct Format {
    const char* what;
    const char* name;
    std::string bytes;
  };
  const Format formats[] = {
      {"DOOR.SYS COM0:", "DOOR.SYS", join(with(door_sys_52, {{1, "COM0:"}}))},
      {"short DOOR.SYS port 0", "DOOR.SYS", join({"JOHN DOE", "0", "2400", "30", "GR"})},
      {"DORINFO COM0", "DORINFO1.DEF", join(dorinfo)},
      {"CHAIN.TXT KB", "CHAIN.TXT", join(with(chain_txt, {{20, "KB"}, {21, "0"}}))},
      {"SFDOORS.DAT speed 0", "SFDOORS.DAT", join(with(sfdoors_dat, {{5, "0"}, {6, "0"}}))},
      {"CALLINFO.BBS speed 0", "CALLINFO.BBS", join(callinfo)},
      {"DOOR32.SYS comm type 0", "DOOR32.SYS",
       join({"0", "-1", "0", "BBS", "1", "JANE DOE", "JD", "50", "45", "1", "1"})},
      {"custom file LocalMode", "DOOR.INF", join({"JANE DOE", "Yes"})},
  };
  enum class Input { pipe, terminal, socket };
  struct Where {
    const char* what;
    Input input;
    const char* door_link;
    std::uint32_t baud_rate;
  };
  // The pipe has to stay first: its written file is the reference with which the other three are
  // compared.
  const Where wheres[] = {
      {"standard input a pipe: local", Input::pipe, "fake", 0},
      {"standard input a terminal: remote", Input::terminal, "fake", 38400},
      {"standard input a socket: remote", Input::socket, "fake", 38400},
      {"DOOR_LINK=local on a terminal: local", Input::terminal, "local", 0},
  };
  InputKinds inputs;
  // Asserted rather than expected, since all the sessions below need these descriptors.
  ASSERT_TRUE(inputs.open());
  // Eight formats on four kinds of input make 32 sessions, each with its own reset and an emptied
  // directory.
  for (const Format& f : formats) {
    std::string written_local;
    for (const Where& w : wheres) {
      const std::string what = std::string(f.what) + ", " + w.what;
      door_reset_for_tests();
      std::error_code ignored;
      // A drop file of the format before must not lie around, or door_start might find that one
      // instead.
      for (const auto& entry : std::filesystem::directory_iterator(dir()))
        std::filesystem::remove_all(entry.path(), ignored);
      write_file(f.name, f.bytes);
      if (std::string(f.name) == "DOOR.INF")
        write_file("PLEBISCO.CFG",
                   "CustomFileName DOOR.INF\nCustomFileLine UserName\nCustomFileLine LocalMode\n");
      set_text(door_session.config_file_name, "PLEBISCO.CFG");
      // The reset clears the session settings, so the file name and the reader are set anew for
      // each session.
      door_session.config_reader = read_config_file;
      ::setenv("DOOR_LINK", w.door_link, 1);
      {
        // The inner braces limit the exchanged standard input to door_start, which is where local
        // or remote is decided.
        StandardInputAs input(w.input == Input::pipe       ? inputs.pipe[0]
                              : w.input == Input::terminal ? inputs.terminal_slave
                                                           : inputs.socket[1]);
        door_start();
      }
      EXPECT_EQ(door_session.baud_rate, w.baud_rate) << what;
      // The speed from the drop file is kept apart from the speed in use. It stays 0 even for a
      // session that became remote, and so the file can be written back as local.
      EXPECT_EQ(door_session.baud_at_start, 0u) << what;
      EXPECT_EQ(platform::link_is_open(), w.baud_rate != 0) << what;
      // In the tests door_end leaves by an exception instead of ending the process. It is caught
      // here so that the loop can go on.
      try {
        door_end(0, false);
      } catch (const SessionEnded&) {
      }
      // Read only after door_end, which writes the file back.
      const std::string written = read_file(f.name);
      if (w.input == Input::pipe)
        written_local = written;
      else
        EXPECT_EQ(written, written_local) << what << ": written back as a local session";
    }
  }
  ::setenv("DOOR_LINK", "fake", 1);
}

TEST_F(Session, TheLocalLoginStaysLocalOnATerminal) {
  InputKinds inputs;
  ASSERT_TRUE(inputs.open());
  // Declared after inputs and therefore destroyed before it, so the descriptor is still open while
  // it stands in for standard input.
  StandardInputAs input(inputs.terminal_slave);
  start_local();
  EXPECT_EQ(door_session.baud_rate, 0u);
  EXPECT_FALSE(platform::link_is_open());
}

TEST(NameHelpers, NameCaseAndPaths) {
  // An array and not a pointer to a literal, because the name is changed in place. The line end is
  // removed as well.
  char name[] = "JOHN SMITH\n";
  to_name_case(name);
  EXPECT_STREQ(name, "John Smith");
  // Only the start of a word gets a capital. The double space stays, and the n after the
  // apostrophe stays small.
  char mixed[] = "mARY  o'neil";
  to_name_case(mixed);
  EXPECT_STREQ(mixed, "Mary  O'neil");
  EXPECT_STREQ(make_path("", "DOOR.SYS"), "DOOR.SYS");
  EXPECT_STREQ(make_path("/bbs/node1", "DOOR.SYS"), "/bbs/node1/DOOR.SYS");
  EXPECT_STREQ(make_path("/bbs/node1/", "DOOR.SYS"), "/bbs/node1/DOOR.SYS");
  // A closing backslash is exchanged for a slash, while those inside the path are left as they
  // are.
  EXPECT_STREQ(make_path("C:\\BBS\\", "DOOR.SYS"), "C:\\BBS/DOOR.SYS");
  // Paths of any length Linux takes come whole; one that would not fit is no path at all.
  const std::string long_dir = "/bbs/" + std::string(200, 'd') + "/nodes/node12";
  EXPECT_EQ(std::string(make_path(long_dir.c_str(), "DOOR.SYS")), long_dir + "/DOOR.SYS");
  // 4095 - 9 = 4086 letters, and with the 9 characters of "/DOOR.SYS" exactly the longest path of
  // 4095.
  const std::string longest_dir(4095 - std::strlen("/DOOR.SYS"), 'd');
  EXPECT_EQ(std::strlen(make_path(longest_dir.c_str(), "DOOR.SYS")), 4095u);
  // One letter more: 4087 + 9 = 4096 no longer fits. The result is empty and not cut, since a cut
  // path could name another file.
  const std::string too_long_dir(4095 - std::strlen("DOOR.SYS"), 'd');
  EXPECT_STREQ(make_path(too_long_dir.c_str(), "DOOR.SYS"), "");
}

TEST(NameHelpers, LengthPrefixedStrings) {
  // The count says 5, so the x behind the word must not appear in the result.
  const std::uint8_t stored[] = {5, 'H', 'e', 'l', 'l', 'o', 'x'};
  char out[16];
  from_length_prefixed(stored, 35, out);
  EXPECT_STREQ(out, "Hello");
  // A count above the maximum (5 against 4) marks the field as unusable and gives an empty text.
  // Writing is different: there a long text is cut.
  from_length_prefixed(stored, 4, out);
  EXPECT_STREQ(out, "");
  std::uint8_t back[8] = {};
  to_length_prefixed("Hello", 3, back);
  EXPECT_EQ(back[0], 3);
  // The stored form has no closing zero, so the length is given explicitly.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 1), 3), "Hel");
}

}  // namespace
