// The presence sentinel: shared takes beside each other and the exclusive one against them,
// planted links, the mode and owner of a sentinel it creates, and the unlock before the close.
#include "platform/presence_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::FileError;
using platform::PresenceMode;
using platform::take_presence_lock;

class PresenceLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plebisco-presence-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/PLEBISCO.RUN";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  unsigned mode_of(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  }
  std::string dir_;
  std::string path_;
};

TEST_F(PresenceLocks, DoorsShareItAndAToolTakesItOnlyAlone) {
  FileError error = FileError::none;
  platform::PresenceLock first = take_presence_lock(path_.c_str(), PresenceMode::shared, error);
  ASSERT_TRUE(first);
  platform::PresenceLock second = take_presence_lock(path_.c_str(), PresenceMode::shared, error);
  EXPECT_TRUE(second);
  EXPECT_FALSE(take_presence_lock(path_.c_str(), PresenceMode::exclusive, error));
  EXPECT_EQ(error, FileError::access_denied);
  first.release();
  second.release();
  platform::PresenceLock tool = take_presence_lock(path_.c_str(), PresenceMode::exclusive, error);
  EXPECT_TRUE(tool);
  EXPECT_FALSE(take_presence_lock(path_.c_str(), PresenceMode::shared, error));
  EXPECT_EQ(error, FileError::access_denied);
}

// Whatever the umask, every node's account can read the sentinel, which is all a shared lock
// needs; the umask still takes write permission away.
TEST_F(PresenceLocks, ACreatedSentinelIsReadableByEveryone) {
  const struct {
    mode_t umask;
    unsigned mode;
  } cases[] = {{022, 0644}, {002, 0664}, {077, 0644}, {027, 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    ::unlink(path_.c_str());
    const mode_t old_mask = ::umask(c.umask);
    FileError error = FileError::none;
    platform::PresenceLock lock = take_presence_lock(path_.c_str(), PresenceMode::shared, error);
    ::umask(old_mask);
    ASSERT_TRUE(lock);
    EXPECT_EQ(mode_of(path_), c.mode);
  }
}

// A link there, to a file or dangling, is refused in both modes, and nothing is created
// through it: a door run as root could otherwise create a file anywhere.
TEST_F(PresenceLocks, APlantedLinkIsRefusedAndCreatesNothing) {
  const std::string target = dir_ + "/elsewhere";
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  for (PresenceMode mode : {PresenceMode::shared, PresenceMode::exclusive}) {
    FileError error = FileError::none;
    platform::OpenRefusal refusal;
    EXPECT_FALSE(take_presence_lock(path_.c_str(), mode, error, nullptr, &refusal));
    EXPECT_EQ(error, FileError::symbolic_link);
    char text[200];
    platform::describe_refusal(path_.c_str(), error, refusal, text, sizeof text);
    EXPECT_STREQ(text, "it is a symbolic link, which is not followed");
  }
  EXPECT_NE(::access(target.c_str(), F_OK), 0);
  std::ofstream(target) << "x";
  FileError error = FileError::none;
  EXPECT_FALSE(take_presence_lock(path_.c_str(), PresenceMode::shared, error));
  EXPECT_EQ(error, FileError::symbolic_link);
}

TEST_F(PresenceLocks, ReleaseUnlocksEvenWhileADuplicateDescriptorLives) {
  FileError error = FileError::none;
  platform::PresenceLock tool = take_presence_lock(path_.c_str(), PresenceMode::exclusive, error);
  ASSERT_TRUE(tool);
  // The descriptor is private to the lock; a forked child's copy stands for any duplicate.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)!::write(ready[1], "r", 1);
    char go;
    (void)!::read(done[0], &go, 1);
    ::_exit(0);
  }
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  tool.release();
  EXPECT_TRUE(take_presence_lock(path_.c_str(), PresenceMode::shared, error))
      << "the child's inherited copy kept the lock";
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// Run as root (a sysop tool, a door on a careless install), a sentinel it creates goes to the
// owner and group of the data file, or of the folder when there is none yet.
TEST_F(PresenceLocks, ACreatedSentinelTakesTheDataFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  const std::string data = dir_ + "/PLEBISCO.USR";
  std::ofstream(data) << "";
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  FileError error = FileError::none;
  {
    platform::PresenceLock lock =
        take_presence_lock(path_.c_str(), PresenceMode::exclusive, error, data.c_str());
    ASSERT_TRUE(lock);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);

  ::unlink(path_.c_str());
  ::unlink(data.c_str());
  ASSERT_EQ(::chown(dir_.c_str(), 1, 65534), 0);
  {
    platform::PresenceLock lock =
        take_presence_lock(path_.c_str(), PresenceMode::shared, error, data.c_str());
    ASSERT_TRUE(lock);
  }
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_gid, 65534u);
}

// Another account that may only read the sentinel still takes its shared lock.
TEST_F(PresenceLocks, AnAccountThatMayOnlyReadItTakesTheSharedLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const mode_t old_mask = ::umask(022);
  FileError error = FileError::none;
  take_presence_lock(path_.c_str(), PresenceMode::shared, error);  // created by root, 0644
  ::umask(old_mask);
  ASSERT_EQ(mode_of(path_), 0644u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    FileError child_error = FileError::none;
    const bool shared = take_presence_lock(path_.c_str(), PresenceMode::shared, child_error).is_held();
    const bool exclusive =
        take_presence_lock(path_.c_str(), PresenceMode::exclusive, child_error).is_held();
    ::_exit(shared && !exclusive ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "cannot become uid 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
