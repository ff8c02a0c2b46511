// The entry and the main menu: start-up order, security gates, leaving.
#include <string>

#include "door/session.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "poll/main_menu.h"
#include "poll/poll_state.h"
#include "tests/support/door_fixture.h"

namespace {

// No session is started in advance: the local tests go through run_poll_door, and the remote ones
// call start_remote with the settings they need.
class MainMenu : public DoorFixture {};

// The keys are queued before the door starts, so they must cover the whole session: the name, the
// return that ends it, and the ESC that leaves the menu.
int run_local(const char* keys) {
  platform::fake_keyboard_push_text(keys);
  char program[] = "plebisco";
  char* argv[] = {program, nullptr};
  return run_poll_door(1, argv);
}

TEST_F(MainMenu, LocalSessionLogsInAndLeavesWithEsc) {
  EXPECT_EQ(run_local("Erika Muster\r\x1b"), 0);
  EXPECT_EQ(text_of(door_session.caller_name), "Erika Muster");
  EXPECT_EQ(text_of(door_session.log_file_name), "PLEBISC1.LOG");
  EXPECT_EQ(text_of(door_session.program_name), "PLEBISCO V1.21\xE1");
  const std::string log = read_file("PLEBISC1.LOG");
  EXPECT_NE(log.find("Erika Muster enters LOCAL"), std::string::npos) << log;
  EXPECT_NE(log.find("Erika Muster has voted on 0 questions"), std::string::npos) << log;
  // One user record is 236 bytes, so the login of a new caller has added exactly one.
  EXPECT_EQ(read_file("PLEBISCO.USR").size(), 236u);
}

TEST_F(MainMenu, NodeTwelveWritesItsOwnLog) {
  ::setenv("TASK", "12", 1);
  // TASK must be set before the door starts, as the log name is taken from it, and is removed
  // afterwards so that later tests in this process do not inherit it.
  EXPECT_EQ(run_local("Node Zwoelf\r\x1b"), 0);
  ::unsetenv("TASK");
  EXPECT_NE(read_file("PLEBISC12.LOG").find("Node Zwoelf enters LOCAL"), std::string::npos);
}

TEST_F(MainMenu, RemoteCallerBelowTheAddLevelIsRefused) {
  start_remote();
  poll_state.add_level = 200;  // the caller has 100
  poll_state.delete_level = 100;  // equal is allowed
  type("N");  // Neue Frage eingeben
  type(" ");  // the key after the message
  // ESC comes late, at 5000, so that the space is there first to end the refusal message.
  type("\x1b", 5000);
  main_menu_loop();
  const std::string out = sent();
  EXPECT_NE(out.find("Dein Security-Level ist nicht ausreichend!"), std::string::npos);
  EXPECT_NE(out.find("Hauptmenu"), std::string::npos);
}

TEST_F(MainMenu, MainScreenLayout) {
  start_remote();
  set_text(poll_state.banner_top, "TOP");
  set_text(poll_state.banner_bottom, "BOTTOM");
  type("\x1b", 1000);
  main_menu_loop();
  EXPECT_EQ(screen_row(1).substr(38, 3), "TOP");
  EXPECT_EQ(screen_row(3).substr(35, 9), "Hauptmenu");
  EXPECT_EQ(screen_row(20).substr(2, 2), "OK");
  EXPECT_EQ(screen_row(15).substr(29, 3), "ESC");
  // attribute_at counts columns from 1 and substr from 0: column 36 here is the H found at 35
  // above, and column 3 of row 20 is the O of OK.
  EXPECT_EQ(attribute_at(3, 36), 0x0B);
  EXPECT_EQ(attribute_at(20, 3), 0x0A);
}

TEST_F(MainMenu, PlainTextCallerIsToldAndNotLooped) {
  start_remote(false, false);
  // No ESC is queued, so the loop has to end by itself.
  type("x");
  main_menu_loop();  // the menu cannot be drawn: the loop ends instead of redrawing for ever
  const std::string out = sent();
  // A second drawing would put the last occurrence behind the first.
  EXPECT_EQ(out.find("Hauptmenu"), out.rfind("Hauptmenu"));  // drawn once
}

}  // namespace
