// The door's side of the monitor on the fake platform: the session offers its node's socket,
// a monitor's keys are the sysop's local keys except the shell key, and the node describes
// itself for the node list.
#include "door/monitor_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "door/background_service.h"
#include "door/session.h"
#include "platform/keyboard.h"
#include "platform/monitor_socket.h"
#include "platform/monitor_stream.h"
#include "platform/wait.h"
#include "tests/support/door_fixture.h"

namespace {

namespace key = platform::key;

class MonitorService : public DoorFixture {};

TEST_F(MonitorService, SessionOffersItsNodesSocket) {
  door_session.node_number = 7;
  ::setenv("TASK", "7", 1);
  start_remote();
  ::unsetenv("TASK");
  // lstat looks at the entry itself, so a link to a socket would not pass.
  struct stat st {};
  ASSERT_EQ(::lstat("PLEBISCO.MON/NODE7", &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_TRUE(platform::monitor_offered());
}

// With DoorDir the data files are there, and so is the run folder.
TEST_F(MonitorService, SocketGoesBesideTheDataFilesOfDoorDir) {
  ASSERT_EQ(::mkdir("data", 0700), 0);
  set_text(door_session.door_dir, "data");
  start_remote();
  struct stat st {};
  EXPECT_EQ(::lstat("data/PLEBISCO.MON/NODE1", &st), 0);
  // The run folder must not appear in the working directory as well.
  EXPECT_NE(::lstat("PLEBISCO.MON", &st), 0);
}

TEST_F(MonitorService, KeyFromTheSocketIsTheSysopsLocalKey) {
  start_remote();
  const std::int16_t before = door_session.time_left;
  platform::MonitorConnection monitor;
  ASSERT_EQ(platform::monitor_connect(monitor_folder, 1, monitor), platform::MonitorConnect::connected);
  // The byte W goes ahead of the encoded key.
  std::string bytes = "W";
  platform::monitor_encode_key(key::up, bytes);
  ASSERT_TRUE(monitor.send(bytes));
  // Connecting and reading may take more than one round of waiting and serving. The loop ends as
  // soon as the minute is added and gives up after three rounds.
  for (int i = 0; i < 3 && door_session.time_left == before; ++i) {
    platform::wait_for_input(0);
    door_service();
  }
  EXPECT_EQ(door_session.time_left, before + 1);
  EXPECT_TRUE(sent().find("Please wait") == std::string::npos);
}

TEST_F(MonitorService, ShellKeyIsRefusedEveryOtherKeyGoesToTheDoor) {
  start_remote();
  std::string notice;
  EXPECT_FALSE(monitor_take_key(key::alt_j, notice));
  EXPECT_NE(notice.find("Alt+J is not offered to a monitor"), std::string::npos);
  door_service();
  EXPECT_EQ(sent().find("Please wait a moment"), std::string::npos);

  // The refusal left its text in the string; clearing it lets the next check show that an accepted
  // key adds none.
  notice.clear();
  EXPECT_TRUE(monitor_take_key(key::alt_k, notice));
  EXPECT_TRUE(notice.empty());
  // Taking a key merely hands it on; it takes effect when the door is next serviced.
  door_service();
  EXPECT_FALSE(door_session.remote_keyboard_on);
  EXPECT_TRUE(monitor_take_key(key::down, notice));
  const std::int16_t before = door_session.time_left;
  door_service();
  EXPECT_EQ(door_session.time_left, before - 1);
}

TEST_F(MonitorService, DescriptionNamesTheCallerAndWhatTheyAreDoing) {
  start_remote();
  // ESC, BEL and the line feed each become a question mark. With the line feed gone, "node=9"
  // stays part of the caller line and cannot pass for a second node line.
  set_text(door_session.caller_name, "EVIL\x1b]0;pwned\x07\nnode=9");
  monitor_set_activity("answering", 3);
  std::string info;
  monitor_describe(info);
  EXPECT_NE(info.find("node=1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("caller=EVIL?]0;pwned??node=9\n"), std::string::npos) << info;
  EXPECT_NE(info.find("activity=answering\nquestion=3\n"), std::string::npos) << info;
  EXPECT_NE(info.find("time_left=60\n"), std::string::npos) << info;
  EXPECT_NE(info.find("local=0\n"), std::string::npos) << info;
  EXPECT_EQ(info.rfind("node=1\n", 0), 0u) << info;
  EXPECT_EQ(info.find("\nnode="), std::string::npos) << info;  // no line of the caller's own

  door_session.chat_active = true;
  // The same string is passed again and must be replaced, not extended: an old "question=3" would
  // fail the check below. An active chat takes the place of the activity set before and drops its
  // question.
  monitor_describe(info);
  EXPECT_NE(info.find("activity=chat\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("question="), std::string::npos) << info;
}

}  // namespace
