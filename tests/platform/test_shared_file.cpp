// Shared files: exclusive opens between two opens of this process and between processes,
// the errors of missing and read-only files, append creation and the fault injection.
#include "platform/shared_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::FileError;
using platform::open_shared_file;
using platform::SharedFile;
using platform::SharedMode;

class SharedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plebisco-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/DATA.DAT";
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }
  void TearDown() override {
    platform::shared_file_fail_open(0, FileError::none);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SharedFile open(SharedMode mode, FileError& error, const std::string& path = {}) {
    return open_shared_file((path.empty() ? path_ : path).c_str(), mode, error);
  }
  std::string dir_;
  std::string path_;
};

TEST_F(SharedFiles, ASecondOpenInTheSameProcessIsDeniedUntilTheFirstCloses) {
  struct Pair {
    SharedMode first, second;
    bool second_allowed;
  };
  const Pair pairs[] = {
      {SharedMode::read_write, SharedMode::read_write, false},
      {SharedMode::read_write, SharedMode::append, false},
      {SharedMode::append, SharedMode::read_only, false},
      {SharedMode::read_only, SharedMode::read_write, false},
      {SharedMode::read_only, SharedMode::read_only, true},  // readers share
  };
  for (const Pair& p : pairs) {
    FileError error = FileError::other;
    SharedFile first = open(p.first, error);
    ASSERT_TRUE(first.is_open());
    EXPECT_EQ(error, FileError::none);
    SharedFile second = open(p.second, error);
    EXPECT_EQ(second.is_open(), p.second_allowed);
    EXPECT_EQ(error, p.second_allowed ? FileError::none : FileError::access_denied);
    second.close();
    first.close();
    SharedFile third = open(p.second, error);
    EXPECT_TRUE(third.is_open()) << "the close released the lock";
  }
}

TEST_F(SharedFiles, MovingTheHandleKeepsTheLockAndTheLastOwnerReleasesIt) {
  FileError error;
  SharedFile moved;
  {
    SharedFile file = open(SharedMode::read_write, error);
    ASSERT_TRUE(file);
    moved = std::move(file);
    EXPECT_FALSE(file.is_open());
  }
  EXPECT_FALSE(open(SharedMode::read_write, error).is_open());
  EXPECT_EQ(error, FileError::access_denied);
  moved = SharedFile();
  EXPECT_TRUE(open(SharedMode::read_write, error).is_open());
}

TEST_F(SharedFiles, AnotherProcessHoldingTheFileDeniesTheOpen) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileError error;
    SharedFile held = open_shared_file(path_.c_str(), SharedMode::read_write, error);
    const char status = held.is_open() ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char go;
    (void)!::read(release[0], &go, 1);
    ::_exit(0);
  }
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  FileError error;
  EXPECT_FALSE(open(SharedMode::read_write, error).is_open());
  EXPECT_EQ(error, FileError::access_denied);
  EXPECT_FALSE(open(SharedMode::read_only, error).is_open());
  EXPECT_EQ(error, FileError::access_denied);
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int child_status = 0;
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  EXPECT_TRUE(open(SharedMode::read_write, error).is_open()) << "the child's exit released it";
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(SharedFiles, MissingReadOnlyAndDirectoryPaths) {
  const std::string read_only = dir_ + "/READONLY.DAT";
  std::ofstream(read_only) << "x";
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  struct Case {
    const char* what;
    std::string path;
    SharedMode mode;
    FileError error;
  };
  const Case cases[] = {
      {"missing file", dir_ + "/NONE.DAT", SharedMode::read_write, FileError::not_found},
      {"missing file, reading", dir_ + "/NONE.DAT", SharedMode::read_only, FileError::not_found},
      {"missing directory, even for append", dir_ + "/NODIR/NEW.DAT", SharedMode::append, FileError::not_found},
      {"read-only file for writing", read_only, SharedMode::read_write, FileError::access_denied},
      {"read-only file for appending", read_only, SharedMode::append, FileError::access_denied},
      {"a directory", dir_, SharedMode::read_write, FileError::access_denied},
      {"a directory, reading", dir_, SharedMode::read_only, FileError::access_denied},
      {"empty path", "", SharedMode::read_only, FileError::not_found},
  };
  for (const Case& c : cases) {
    FileError error = FileError::none;
    const SharedFile file = open_shared_file(c.path.c_str(), c.mode, error);
    EXPECT_FALSE(file.is_open()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  FileError error;
  EXPECT_TRUE(open(SharedMode::read_only, error, read_only).is_open()) << "reading it is fine";
}

// Permission bits stop only a user who is not root; the read-only case above covers root too.
TEST_F(SharedFiles, RefusedPermissionIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is not refused by permission bits";
  const std::string locked = dir_ + "/LOCKED.DAT";
  std::ofstream(locked) << "x";
  ASSERT_EQ(::chmod(locked.c_str(), 0200), 0);
  FileError error;
  EXPECT_FALSE(open(SharedMode::read_only, error, locked).is_open());
  EXPECT_EQ(error, FileError::access_denied);
}

TEST_F(SharedFiles, AppendCreatesTheFileAndWritesAtTheEnd) {
  const std::string fresh = dir_ + "/NEW.DAT";
  const mode_t old_mask = ::umask(022);
  FileError error;
  {
    SharedFile file = open(SharedMode::append, error, fresh);
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.size(), 0);
    EXPECT_TRUE(file.write_at(0, "abc", 3));
    EXPECT_TRUE(file.write_at(0, "de", 2));  // appended whatever the offset
    EXPECT_TRUE(file.sync());
    EXPECT_EQ(file.size(), 5);
  }
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(fresh, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcde");
}

TEST_F(SharedFiles, ReadsAndWritesAtOffsets) {
  FileError error;
  SharedFile file = open(SharedMode::read_write, error);
  ASSERT_TRUE(file);
  char buffer[8] = {};
  EXPECT_EQ(file.read_at(2, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "234");
  EXPECT_EQ(file.read_at(8, buffer, 8), 2);  // short at the end
  EXPECT_EQ(file.read_at(10, buffer, 8), 0);
  EXPECT_EQ(file.read_at(-1, buffer, 1), -1);
  EXPECT_TRUE(file.write_at(12, "XY", 2));  // past the end: the gap reads as zeros
  EXPECT_EQ(file.size(), 14);
  EXPECT_EQ(file.read_at(9, buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), std::string("9\0\0XY", 5));
  EXPECT_FALSE(file.write_at(-4, "Z", 1));

  SharedFile reader = open(SharedMode::read_only, error, dir_ + "/../" + std::filesystem::path(dir_).filename().string() + "/DATA.DAT");
  EXPECT_FALSE(reader.is_open()) << "the same file by another path is still the same file";
  file.close();
  EXPECT_EQ(file.size(), -1);
  EXPECT_EQ(file.read_at(0, buffer, 1), -1);
  EXPECT_FALSE(file.write_at(0, "a", 1));
  EXPECT_FALSE(file.sync());
}

TEST_F(SharedFiles, AWriteToAReadOnlyOpenFails) {
  FileError error;
  SharedFile file = open(SharedMode::read_only, error);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file.write_at(0, "no", 2));
  char c = 0;
  EXPECT_EQ(file.read_at(0, &c, 1), 1);
  EXPECT_EQ(c, '0');
}

TEST_F(SharedFiles, FaultInjectionFailsExactlyTheNthOpen) {
  platform::shared_file_fail_open(3, FileError::access_denied);
  FileError error;
  EXPECT_TRUE(open(SharedMode::read_only, error).is_open());
  EXPECT_TRUE(open(SharedMode::read_only, error).is_open());
  EXPECT_FALSE(open(SharedMode::read_only, error).is_open());
  EXPECT_EQ(error, FileError::access_denied);
  EXPECT_TRUE(open(SharedMode::read_only, error).is_open());
  EXPECT_EQ(error, FileError::none);

  platform::shared_file_fail_open(1, FileError::other);
  platform::shared_file_fail_open(0, FileError::other);  // cancelled
  EXPECT_TRUE(open(SharedMode::read_only, error).is_open());
}

}  // namespace
