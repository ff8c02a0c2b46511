// The data-folder checks' Linux side: the file system of a folder, a child process, permission
// bits against accounts, and the handshake's whole small files.
#include "platform/share_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using platform::Account;
using platform::FileFacts;

class ShareCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plebisco-share-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(ShareCheck, TheFolderLiesOnTheFileSystemOfItsMount) {
  platform::FileSystemInfo info;
  ASSERT_TRUE(platform::file_system_of(dir_.c_str(), info));
  EXPECT_NE(info.magic, 0u);
  EXPECT_FALSE(info.type.empty());
  EXPECT_EQ(dir_.compare(0, info.mount_point.size(), info.mount_point), 0) << info.mount_point;
  EXPECT_FALSE(platform::file_system_of((dir_ + "/missing").c_str(), info));
  // /proc is never where data lives, but it shows the mount table is read for the right entry.
  ASSERT_TRUE(platform::file_system_of("/proc/self", info));
  EXPECT_EQ(info.type, "proc");
  EXPECT_EQ(info.mount_point, "/proc");
}

TEST_F(ShareCheck, AChildProcessGivesItsResultBack) {
  int value = 42;
  EXPECT_EQ(platform::run_in_child([](void* v) { return *static_cast<int*>(v); }, &value), 42);
  EXPECT_EQ(platform::run_in_child([](void*) { return 0; }, nullptr), 0);
  EXPECT_EQ(platform::run_in_child([](void*) { return 300; }, nullptr), 125);
}

TEST_F(ShareCheck, PermissionBitsDecideForAnotherAccount) {
  struct Case {
    unsigned mode;
    Account who;
    bool write, search, allowed;
  };
  const FileFacts base{true, false, 1000, 100, 0};
  const Case cases[] = {
      {0644, {1000, 100}, true, false, true},    // the owner writes
      {0644, {1001, 100}, true, false, false},   // the group only reads
      {0664, {1001, 100}, true, false, true},    // a group-writable file
      {0664, {1001, 200}, true, false, false},   // another group reads only
      {0660, {1001, 200}, false, false, false},  // and not even that here
      {0666, {1001, 200}, true, false, true},
      {0775, {1001, 100}, true, true, true},     // a folder of the group
      {0755, {1001, 100}, true, true, false},
      {0000, {0, 0}, true, false, true},         // root writes what it likes
      {0600, {0, 0}, true, true, false},         // but searches only with an x bit
      {0700, {0, 0}, true, true, true},
  };
  for (const Case& c : cases) {
    FileFacts facts = base;
    facts.mode = c.mode;
    EXPECT_EQ(platform::account_may(facts, c.who, c.write, c.search), c.allowed)
        << std::oct << c.mode << std::dec << " uid " << c.who.uid << " gid " << c.who.gid;
  }
}

TEST_F(ShareCheck, FactsAndTheKernelsVerdictForThisAccount) {
  const std::string path = file("DATA");
  bool exists = true;
  ASSERT_TRUE(platform::create_new_file(path.c_str(), "eins", exists));
  EXPECT_FALSE(exists);
  ::chmod(path.c_str(), 0640);
  const FileFacts facts = platform::facts_of(path.c_str());
  EXPECT_TRUE(facts.exists);
  EXPECT_FALSE(facts.is_directory);
  EXPECT_EQ(facts.mode, 0640u);
  EXPECT_EQ(facts.uid, platform::this_account().uid);
  EXPECT_TRUE(platform::this_account_may(path.c_str(), true));
  EXPECT_TRUE(platform::facts_of(dir_.c_str()).is_directory);
  EXPECT_FALSE(platform::facts_of(file("none").c_str()).exists);
  EXPECT_FALSE(platform::this_account_may(file("none").c_str(), false));
}

TEST_F(ShareCheck, HandshakeFilesAreCreatedOnceAndReplacedWhole) {
  const std::string path = file("PLEBISCO.DR1");
  bool exists = false;
  ASSERT_TRUE(platform::create_new_file(path.c_str(), "hello a long first text\n", exists));
  EXPECT_FALSE(platform::create_new_file(path.c_str(), "second\n", exists));
  EXPECT_TRUE(exists);
  std::string text;
  ASSERT_TRUE(platform::read_file_text(path.c_str(), text));
  EXPECT_EQ(text, "hello a long first text\n");
  ASSERT_TRUE(platform::replace_file_text(path.c_str(), "short\n"));
  ASSERT_TRUE(platform::read_file_text(path.c_str(), text));
  EXPECT_EQ(text, "short\n");  // nothing of the longer text behind it
  EXPECT_GE(platform::file_age_seconds(path.c_str()), 0);
  EXPECT_LE(platform::file_age_seconds(path.c_str()), 5);
  platform::remove_file(path.c_str());
  EXPECT_FALSE(platform::read_file_text(path.c_str(), text));
  EXPECT_EQ(platform::file_age_seconds(path.c_str()), -1);
  // Where the folder is gone nothing is created, and no file is said to be there.
  EXPECT_FALSE(platform::create_new_file(file("no/such").c_str(), "x", exists));
  EXPECT_FALSE(exists);
}

TEST_F(ShareCheck, AGlusterClientsViewOfItselfIsRead) {
  platform::GlusterClientView view;
  EXPECT_FALSE(platform::gluster_client_view(dir_, view));  // no .meta: not a GlusterFS client
  const std::string meta = dir_ + "/.meta";
  std::filesystem::create_directories(meta + "/graphs/active/vol-client-0/options");
  std::filesystem::create_directories(meta + "/graphs/active/vol-write-behind");
  std::filesystem::create_directories(meta + "/graphs/active/vol-dht");
  bool exists = false;
  ASSERT_TRUE(platform::create_new_file((meta + "/cmdline").c_str(),
                                        "{ \n  \"Cmdlinestr\": \"/usr/sbin/glusterfs --direct-io-mode=enable /mnt\"\n}\n",
                                        exists));
  ASSERT_TRUE(platform::create_new_file((meta + "/graphs/active/vol-client-0/options/strict-locks").c_str(),
                                        "off\n", exists));
  ASSERT_TRUE(platform::gluster_client_view(dir_, view));
  EXPECT_EQ(view.command_line, "/usr/sbin/glusterfs --direct-io-mode=enable /mnt");
  EXPECT_EQ(view.strict_locks, "off");
  std::sort(view.translators.begin(), view.translators.end());
  EXPECT_EQ(view.translators, (std::vector<std::string>{"vol-client-0", "vol-dht", "vol-write-behind"}));
}

}  // namespace
