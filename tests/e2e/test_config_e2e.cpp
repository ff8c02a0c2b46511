// A configuration file that makes the door a remote caller's session: BBSDir names the node's
// directory (winning over the command line), the door's own SECADD gate holds, and
// MaximumDoorTime withholds minutes that the written-back drop file returns.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness/fixtures.h"

namespace {

using namespace e2e;

TEST(ConfigurationE2E, BbsDirAndSecAddShapeARemoteSession) {
  TempDir dir;
  DoorSysCaller hans;
  hans.security = 10;
  hans.minutes_left = 90;
  const std::string drop = write_door_sys(dir, hans);
  const std::string node_dir = drop.substr(0, drop.rfind('/'));
  dir.write("PLEBISCO.CFG",
            "; the sysop's settings\r\n"
            "BBSDir " + node_dir + "\r\n"
            "SecAdd 20   ; adding needs 20\r\n"
            "MaximumDoorTime 30\r\n");
  DoorOptions options = remote_session(dir, drop);
  options.arguments = {dir.file("nowhere")};  // BBSDir wins over the command line
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_for_text_at(3, 36, "Hauptmenu"));
  caller.type("N");
  ASSERT_TRUE(caller.wait_for_text("Dein Security-Level ist nicht ausreichend!"));
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text_gone("Dein Security-Level"));
  caller.press(Key::escape);
  EXPECT_TRUE(door.exits_with(0));
  const std::string written = dir.read(drop.substr(dir.path().size() + 1));
  // Line 19 holds the minutes left: the 60 withheld come back with the 30 the door allowed.
  int line = 1;
  std::size_t at = 0;
  while (line < 19 && at != std::string::npos) {
    at = written.find('\n', at);
    if (at != std::string::npos) ++at;
    ++line;
  }
  ASSERT_NE(at, std::string::npos) << written;
  const int minutes = std::stoi(written.substr(at));
  EXPECT_GE(minutes, 89);
  EXPECT_LE(minutes, 90);
}

}  // namespace
