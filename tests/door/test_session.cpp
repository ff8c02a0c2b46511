// door_start: defaults, node number, local mode, the door's time limit; name helpers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/session.h"
#include "tests/support/door_fixture.h"

namespace {

class Session : public DoorFixture {};

TEST_F(Session, LocalStartFillsTheDefaults) {
  start_local();
  const DoorSession& s = door_session;
  EXPECT_TRUE(s.session_active);
  EXPECT_EQ(s.info_type, 100);
  EXPECT_EQ(s.baud_rate, 0u);
  EXPECT_TRUE(s.ansi);
  EXPECT_EQ(s.time_left, 60);
  EXPECT_EQ(text_of(s.caller_name), "Sysop");
  EXPECT_EQ(text_of(s.caller_location), "Unknown Location");
  EXPECT_EQ(s.node_number, 1);
  EXPECT_EQ(text_of(s.log_file_name), "DOOR.LOG");
  EXPECT_EQ(text_of(s.program_name), "DoorKit 5.00");
  EXPECT_EQ(text_of(s.terminating_text), "Terminating Call");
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
  EXPECT_EQ(s.current_attribute, -1);
  EXPECT_EQ(s.inactivity_timeout, 200);
  EXPECT_EQ(s.input_keys.size(), 256u);
  EXPECT_EQ(s.frame_chars[0], 218);
}

TEST_F(Session, ProgramSettingsAndColoursAreKept) {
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
  door_session.time_left = 7;
  door_start();
  EXPECT_EQ(door_session.time_left, 7);
}

struct NodeCase {
  const char* task;  // nullptr: unset
  int config_node;
  int program_node;
  int expected;
};

TEST_F(Session, NodeNumberRules) {
  const NodeCase cases[] = {
      {"7", 3, 0, 7}, {nullptr, 3, 0, 3}, {nullptr, -1, 0, 1}, {nullptr, -1, 5, 5}, {"12", -1, 0, 12},
  };
  for (const NodeCase& c : cases) {
    door_reset_for_tests();
    if (c.task) ::setenv("TASK", c.task, 1); else ::unsetenv("TASK");
    door_session.config_node = static_cast<std::int16_t>(c.config_node);
    door_session.node_number = static_cast<std::uint16_t>(c.program_node);
    start_local();
    EXPECT_EQ(door_session.node_number, c.expected) << (c.task ? c.task : "-") << " " << c.config_node;
  }
  ::unsetenv("TASK");
}

struct TimeCase {
  int time_left, maximum, seen, withheld;
};

TEST_F(Session, MaximumDoorTimeWithholdsMinutes) {
  const TimeCase cases[] = {{90, 30, 30, 60}, {90, 2000, 90, 0}, {20, 30, 20, 0}, {90, 0, 90, 0}};
  for (const TimeCase& c : cases) {
    door_reset_for_tests();
    door_session.time_left = static_cast<std::int16_t>(c.time_left);
    door_session.maximum_door_time = static_cast<std::uint16_t>(c.maximum);
    door_session.custom_file_read = true;  // keep time_left as set
    door_start();
    EXPECT_EQ(door_session.time_left, c.seen) << c.maximum;
    EXPECT_EQ(door_session.withheld_minutes, c.withheld) << c.maximum;
    EXPECT_EQ(door_session.time_left_at_start, c.time_left);
  }
}

TEST_F(Session, LockedBpsOnlyForRemoteCallers) {
  door_session.locked_bps = 38400;
  start_remote();
  EXPECT_EQ(door_session.baud_rate, 38400u);
  door_reset_for_tests();
  door_session.locked_bps = 38400;
  start_local();
  EXPECT_EQ(door_session.baud_rate, 0u);
}

TEST(NameHelpers, NameCaseAndPaths) {
  char name[] = "JOHN SMITH\n";
  to_name_case(name);
  EXPECT_STREQ(name, "John Smith");
  char mixed[] = "mARY  o'neil";
  to_name_case(mixed);
  EXPECT_STREQ(mixed, "Mary  O'neil");
  EXPECT_STREQ(make_path("", "DOOR.SYS"), "DOOR.SYS");
  EXPECT_STREQ(make_path("/bbs/node1", "DOOR.SYS"), "/bbs/node1/DOOR.SYS");
  EXPECT_STREQ(make_path("/bbs/node1/", "DOOR.SYS"), "/bbs/node1/DOOR.SYS");
  EXPECT_STREQ(make_path("C:\\BBS\\", "DOOR.SYS"), "C:\\BBS/DOOR.SYS");
  const std::string long_dir(100, 'd');
  EXPECT_EQ(std::strlen(make_path(long_dir.c_str(), "X")), 80u);
}

TEST(NameHelpers, LengthPrefixedStrings) {
  const std::uint8_t stored[] = {5, 'H', 'e', 'l', 'l', 'o', 'x'};
  char out[16];
  from_length_prefixed(stored, 35, out);
  EXPECT_STREQ(out, "Hello");
  from_length_prefixed(stored, 4, out);
  EXPECT_STREQ(out, "");
  std::uint8_t back[8] = {};
  to_length_prefixed("Hello", 3, back);
  EXPECT_EQ(back[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 1), 3), "Hel");
}

}  // namespace
