// Files that belong to the BBS and its accounts, as a real host leaves them: the drop file
// written back by a door run under the BBS's account or as root keeps its owner, group and
// mode (in place where the node folder is not the door's to write); a read-only drop file is
// never written; compaction as root keeps the data files' owner, group and mode; links
// planted in place of the log or of the bulletin's new file lead nowhere. The second account
// is `nobody`, through setpriv; those cases are skipped where the suite does not run as root.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/poll/question_files.h"

namespace e2e {
namespace {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The second account, when the suite can act as it.
bool second_account(Account& account) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return false;
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) return false;
  account = {nobody->pw_uid, nobody->pw_gid};
  return true;
}

#define NEED_SECOND_ACCOUNT(account)                                                        \
  if (!second_account(account))                                                             \
  GTEST_SKIP() << "needs root, /usr/bin/setpriv and the account nobody as a second account"

// The same start, under `account` (its own group only).
DoorOptions as_account(DoorOptions options, const Account& account) {
  std::vector<std::string> arguments = {"--reuid=" + std::to_string(account.uid),
                                        "--regid=" + std::to_string(account.gid),
                                        "--clear-groups", options.program};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  options.program = "/usr/bin/setpriv";
  options.arguments = arguments;
  return options;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

void expect_kept(const struct stat& before, const std::string& path) {
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_uid, before.st_uid) << path;
  EXPECT_EQ(after.st_gid, before.st_gid) << path;
  EXPECT_EQ(after.st_mode, before.st_mode) << path;
}

// Line `n` (from 1) of a text file, without its line end.
std::string line_of(const std::string& text, int n) {
  const std::vector<std::string> lines = lines_of(text);
  return n <= static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n - 1)] : "";
}

bool is_main_screen(const Screen& s) { return s.text_at(3, 36, 9) == "Hauptmenu"; }

// A caller who comes in with 60 minutes and leaves at once from the main menu.
::testing::AssertionResult call_and_leave(const DoorOptions& options) {
  DoorProcess door;
  if (!door.start(options)) return ::testing::AssertionFailure() << "cannot start the door";
  Terminal& caller = *door.caller();
  ::testing::AssertionResult menu = caller.wait_until(is_main_screen, "the main screen");
  if (!menu) return menu << door.dump();
  caller.press(Key::escape);
  ::testing::AssertionResult end = door.exits_with(0);
  if (!end) return end << door.dump();
  return ::testing::AssertionSuccess();
}

struct WriteBackCase {
  const char* name;
  bool door_as_nobody;  // else the door runs as root
  mode_t node_folder;   // root's
  bool file_is_nobodys;  // else root's, group nobody's
  mode_t file_mode;
  bool written;
};

TEST(FileOwnership, DropFileWrittenBackKeepsOwnerGroupAndModeAndAReadOnlyOneIsLeftAlone) {
  Account nobody;
  NEED_SECOND_ACCOUNT(nobody);
  const WriteBackCase cases[] = {
      {"door as root, DOOR.SYS the BBS account's 0660", false, 0755, true, 0660, true},
      {"door as the BBS account, node folder not its to write", true, 0755, true, 0660, true},
      {"door as the BBS account, DOOR.SYS root's, group-writable", true, 0777, false, 0660, true},
      {"door as the BBS account, DOOR.SYS 0444", true, 0777, true, 0444, false},
      {"door as root, DOOR.SYS 0444", false, 0777, true, 0444, false},
  };
  for (const WriteBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // the door's folder: data files and log
    DoorSysCaller caller;
    caller.minutes_left = 60;
    const std::string drop = write_door_sys(dir, caller);
    const std::string folder = drop.substr(0, drop.rfind('/'));
    ASSERT_EQ(::chmod(folder.c_str(), c.node_folder), 0);
    ASSERT_EQ(::chown(drop.c_str(), c.file_is_nobodys ? nobody.uid : 0, nobody.gid), 0);
    ASSERT_EQ(::chmod(drop.c_str(), c.file_mode), 0);
    const std::string before_text = dir.read(drop.substr(dir.path().size() + 1));
    const struct stat before = stat_of(drop);

    DoorOptions options = remote_session(dir, drop);
    if (c.door_as_nobody) options = as_account(options, nobody);
    ASSERT_TRUE(call_and_leave(options));

    const std::string after_text = dir.read(drop.substr(dir.path().size() + 1));
    expect_kept(before, drop);
    const std::string log = dir.read("PLEBISC1.LOG");
    if (c.written) {
      EXPECT_NE(after_text, before_text);
      EXPECT_EQ(line_of(after_text, 18), std::to_string(std::atoi(line_of(after_text, 19).c_str()) * 60));
      EXPECT_EQ(log.find("Cannot write back"), std::string::npos) << log;
    } else {
      EXPECT_EQ(after_text, before_text);
      EXPECT_NE(log.find("Cannot write back " + drop + ": is read-only"), std::string::npos)
          << log;
    }
    // Nothing left beside the drop file.
    struct stat ignored {};
    EXPECT_EQ(dir.read(drop.substr(dir.path().size() + 1) + ".new"), "");
    EXPECT_NE(::lstat((drop + ".new").c_str(), &ignored), 0);
  }
}

ExitStatus run_tool(const TempDir& dir, const std::vector<std::string>& arguments,
                    std::string* err = nullptr, const Account* account = nullptr) {
  DoorOptions options;
  options.program = door_binary();
  options.arguments = arguments;
  options.working_directory = dir.path();
  if (account) options = as_account(options, *account);
  DoorProcess tool;
  EXPECT_TRUE(tool.start(options));
  const ExitStatus status = tool.wait_exit();
  if (err) *err = tool.stderr_text();
  return status;
}

struct CompactCase {
  const char* name;
  bool tool_as_nobody;    // else root runs it
  bool files_are_nobodys;  // else root's, group nobody's
  bool copies_like_files;  // else the copies are the tool's own, with the files' group and mode
};

TEST(FileOwnership, CompactionKeepsTheDataFilesOwnerGroupAndMode) {
  Account nobody;
  NEED_SECOND_ACCOUNT(nobody);
  const CompactCase cases[] = {
      {"root compacts the BBS account's files", false, true, true},
      {"a group member compacts root's group-writable files", true, false, false},
  };
  for (const CompactCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    std::string questions;
    for (int n = 0; n < 6; ++n)
      questions += poll_test::bytes_of(poll_test::numbered_question(n, n % 2 == 0));
    dir.write(question_file_name, questions);
    dir.write(user_file_name, poll_test::bytes_of(poll_test::make_user("Hans Tester")));
    for (const char* name : {question_file_name, user_file_name}) {
      ASSERT_EQ(::chown(dir.file(name).c_str(), c.files_are_nobodys ? nobody.uid : 0, nobody.gid),
                0);
      ASSERT_EQ(::chmod(dir.file(name).c_str(), 0660), 0);
    }
    const struct stat before = stat_of(dir.file(question_file_name));
    const struct stat users_before = stat_of(dir.file(user_file_name));

    std::string err;
    ASSERT_TRUE(run_tool(dir, {"compact"}, &err, c.tool_as_nobody ? &nobody : nullptr)
                    .exited_with(0))
        << err;
    EXPECT_EQ(dir.read(question_file_name).size(), 3u * question_record_size);
    EXPECT_EQ(dir.read("PLEBISCO.QST.bak"), questions);
    expect_kept(before, dir.file(question_file_name));
    expect_kept(users_before, dir.file(user_file_name));
    // The copies of the old pair belong to whom the pair belongs where the tool may give
    // them away, so they can be put back as they are.
    for (const char* copy : {"PLEBISCO.QST.bak", "PLEBISCO.USR.bak"}) {
      const struct stat st = stat_of(dir.file(copy));
      EXPECT_EQ(st.st_uid, c.copies_like_files ? before.st_uid : nobody.uid) << copy;
      EXPECT_EQ(st.st_gid, before.st_gid) << copy;
      EXPECT_EQ(st.st_mode, before.st_mode) << copy;
    }

    // The BBS's account uses the compacted files at once.
    ASSERT_TRUE(call_and_leave(as_account(remote_session(dir, write_door_sys(dir)), nobody)));
  }
}

TEST(FileOwnership, LinksPlantedForTheLogAndTheBulletinLeadNowhere) {
  TempDir dir;
  dir.write("outside.txt", "not the log\n");
  ASSERT_EQ(::symlink(dir.file("outside.txt").c_str(), dir.file("PLEBISC1.LOG").c_str()), 0);
  DoorProcess door;
  ASSERT_TRUE(door.start(remote_session(dir, write_door_sys(dir))));
  ASSERT_TRUE(door.caller()->wait_until(is_main_screen, "the main screen")) << door.dump();
  door.caller()->press(Key::escape);
  ASSERT_TRUE(door.exits_with(0)) << door.dump();
  EXPECT_EQ(dir.read("outside.txt"), "not the log\n");
  EXPECT_NE(door.stderr_text().find("Cannot open log file PLEBISC1.LOG: is a symbolic link"),
            std::string::npos)
      << door.stderr_text();

  // A dangling link where a bulletin writer of old put its new file: nothing appears outside.
  const std::string outside = dir.file("created-outside");
  ASSERT_EQ(::symlink(outside.c_str(), dir.file("results.ans.tmp").c_str()), 0);
  std::string err;
  ASSERT_TRUE(run_tool(dir, {"bulletin", "--output", "results.ans"}, &err).exited_with(0)) << err;
  struct stat ignored {};
  EXPECT_NE(::lstat(outside.c_str(), &ignored), 0);
  EXPECT_NE(dir.read("results.ans").find("Plebisco: Ergebnisse der Umfragen"), std::string::npos);

  // A link in place of the output itself is refused, never followed.
  dir.write("web.txt", "kept");
  ASSERT_EQ(::symlink(dir.file("web.txt").c_str(), dir.file("linked.ans").c_str()), 0);
  ASSERT_TRUE(run_tool(dir, {"bulletin", "--output", "linked.ans"}, &err).exited_with(1));
  EXPECT_NE(err.find("linked.ans: is a symbolic link"), std::string::npos) << err;
  EXPECT_EQ(dir.read("web.txt"), "kept");
}

}  // namespace
}  // namespace e2e
