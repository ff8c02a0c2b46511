// Shared files: exclusive opens between two opens of this process and between processes,
// the errors of missing and read-only files and of symbolic links, append creation, waiting in
// the lock's queue, an open locked only later, the unlock before the close, the words of a
// refusal and the fault injection.
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/link.h"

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
    platform::shared_file_fail_reads(nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SharedFile open(SharedMode mode, FileError& error, const std::string& path = {}) {
    return open_shared_file((path.empty() ? path_ : path).c_str(), mode, error);
  }
  // Descriptors of this process open on the test's file.
  int descriptors() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ignored;
      if (std::filesystem::read_symlink(entry.path(), ignored) == path_) ++count;
    }
    return count;
  }
  std::string dir_;
  std::string path_;
};

// Another process that opens the file in `mode` and holds it until release(); `after_release`
// runs in it then, before it exits (an exit closes whatever it still holds).
class Holder {
 public:
  using AfterRelease = void (*)(SharedFile& held);
  Holder(const std::string& path, SharedMode mode, AfterRelease after_release = nullptr) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) return;
    FileError error;
    SharedFile held = open_shared_file(path.c_str(), mode, error);
    (void)!::write(ready_[1], held.is_open() ? "y" : "n", 1);
    char go;
    if (::read(release_[0], &go, 1) == 1 && after_release) after_release(held);
    ::_exit(0);
  }
  ~Holder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {ready_[0], ready_[1], release_[0], release_[1]})
      if (fd >= 0) ::close(fd);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // True once the other process has opened the file.
  bool holding() {
    char status = 0;
    return pid_ > 0 && ::read(ready_[0], &status, 1) == 1 && status == 'y';
  }
  void release() { (void)!::write(release_[1], "x", 1); }
  // Releases the file and waits for the process to end.
  bool finish() {
    release();
    const bool ended = pid_ > 0 && ::waitpid(pid_, nullptr, 0) == pid_;
    pid_ = -1;
    return ended;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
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
      {SharedMode::read_write_shared, SharedMode::read_only, true},
      {SharedMode::read_write_shared, SharedMode::read_write_shared, true},
      {SharedMode::read_write_shared, SharedMode::read_write, false},
      {SharedMode::read_write, SharedMode::read_write_shared, false},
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
  Holder holder(path_, SharedMode::read_write);
  ASSERT_TRUE(holder.holding());
  FileError error;
  EXPECT_FALSE(open(SharedMode::read_write, error).is_open());
  EXPECT_EQ(error, FileError::access_denied);
  EXPECT_FALSE(open(SharedMode::read_only, error).is_open());
  EXPECT_EQ(error, FileError::access_denied);
  ASSERT_TRUE(holder.finish());
  EXPECT_TRUE(open(SharedMode::read_write, error).is_open()) << "the child's exit released it";
}

// An open without the lock: it conflicts with nobody until lock(), which takes the mode's
// lock (refused as held while another open has the file, the file staying open); unlock()
// lets it go while the file stays open for another lock later.
TEST_F(SharedFiles, AnUnlockedOpenHoldsNothingUntilItLocks) {
  const struct {
    SharedMode mode;
    bool shares_with_readers;
  } cases[] = {
      {SharedMode::read_write, false},
      {SharedMode::read_write_shared, true},
      {SharedMode::read_only, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    FileError error = FileError::other;
    SharedFile holder = open(SharedMode::read_write, error);
    ASSERT_TRUE(holder);
    platform::OpenRefusal refusal;
    SharedFile file = platform::open_shared_file_unlocked(path_.c_str(), c.mode, error, &refusal);
    ASSERT_TRUE(file.is_open()) << "the holder does not stop an open without the lock";
    EXPECT_EQ(error, FileError::none);
    EXPECT_FALSE(file.locked());
    EXPECT_FALSE(file.lock(0, error, &refusal));
    EXPECT_EQ(error, FileError::access_denied);
    EXPECT_TRUE(refusal.held);
    EXPECT_TRUE(file.is_open()) << "a refused lock leaves the file open";
    holder.close();

    ASSERT_TRUE(file.lock(0, error, &refusal));
    EXPECT_EQ(error, FileError::none);
    EXPECT_TRUE(file.locked());
    EXPECT_FALSE(open(SharedMode::read_write, error).is_open()) << "locked: writers kept out";
    EXPECT_EQ(open(SharedMode::read_only, error).is_open(), c.shares_with_readers);

    file.unlock();
    EXPECT_FALSE(file.locked());
    char byte = 0;
    EXPECT_EQ(file.read_at(0, &byte, 1), 1) << "unlocked, the file is still open";
    EXPECT_EQ(byte, '0');
    SharedFile other = open(SharedMode::read_write, error);
    EXPECT_TRUE(other.is_open()) << "the unlock let the file go";
    other.close();
    EXPECT_TRUE(file.lock(0, error, &refusal)) << "and it can be locked again";
  }
  // The checks of an open still apply without the lock.
  FileError error = FileError::none;
  EXPECT_FALSE(platform::open_shared_file_unlocked(dir_.c_str(), SharedMode::read_only, error));
  EXPECT_EQ(error, FileError::access_denied);
  const std::string missing = dir_ + "/MISSING.DAT";
  EXPECT_FALSE(platform::open_shared_file_unlocked(missing.c_str(), SharedMode::read_write, error));
  EXPECT_EQ(error, FileError::not_found);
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
      {"read-only file for a reading step of r+b", read_only, SharedMode::read_write_shared, FileError::access_denied},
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
// Run as root, the check runs in a child that has become uid 65534.
TEST_F(SharedFiles, RefusedPermissionIsAccessDenied) {
  const std::string locked = dir_ + "/LOCKED.DAT";
  std::ofstream(locked) << "x";
  ASSERT_EQ(::chmod(locked.c_str(), 0200), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const auto refused = [&] {
    FileError error = FileError::none;
    platform::OpenRefusal refusal;
    const bool opened =
        open_shared_file(locked.c_str(), SharedMode::read_only, error, &refusal).is_open();
    return !opened && error == FileError::access_denied && !refusal.held &&
           refusal.os_error == EACCES;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(refused());
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    ::_exit(refused() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become uid 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SharedFiles, AppendCreatesTheFileWithMode0666LessTheUmaskAndWritesAtTheEnd) {
  const struct {
    mode_t umask;
    unsigned mode;
  } cases[] = {{022, 0644}, {002, 0664}, {000, 0666}, {077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string fresh = dir_ + "/NEW.DAT";
    ::unlink(fresh.c_str());
    const mode_t old_mask = ::umask(c.umask);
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
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    std::ifstream in(fresh, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcde");
  }
}

// A link planted where a data file belongs is refused in every mode, whether it leads to a
// file or nowhere, and append mode does not create the file it points to.
TEST_F(SharedFiles, ASymbolicLinkIsNeverFollowed) {
  const std::string outside = dir_ + "/OUTSIDE.DAT";
  std::ofstream(outside) << "secret";
  const std::string to_file = dir_ + "/LINKED.DAT";
  const std::string dangling = dir_ + "/DANGLING.DAT";
  const std::string target = dir_ + "/CREATED.DAT";
  ASSERT_EQ(::symlink(outside.c_str(), to_file.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
  for (const std::string* link : {&to_file, &dangling}) {
    for (SharedMode mode : {SharedMode::read_write, SharedMode::append, SharedMode::read_only}) {
      SCOPED_TRACE(*link + " mode " + std::to_string(static_cast<int>(mode)));
      FileError error = FileError::none;
      platform::OpenRefusal refusal;
      EXPECT_FALSE(open_shared_file(link->c_str(), mode, error, &refusal).is_open());
      EXPECT_EQ(error, FileError::symbolic_link);
      char text[200];
      platform::describe_refusal(link->c_str(), error, refusal, text, sizeof text);
      EXPECT_STREQ(text, "it is a symbolic link, which is not followed");
    }
  }
  EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the dangling link's target was created";
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
}

// A lock left to close() is not released while another descriptor of the same open file
// description lives (and on FUSE it lingers after the close); the close unlocks it first.
TEST_F(SharedFiles, CloseReleasesTheLockEvenWhileADuplicateDescriptorLives) {
  for (SharedMode mode : {SharedMode::read_write, SharedMode::read_only}) {
    FileError error;
    SharedFile file = open(mode, error);
    ASSERT_TRUE(file);
    const int duplicate = ::dup(file.fd());
    ASSERT_GE(duplicate, 0);
    file.close();
    EXPECT_TRUE(open(SharedMode::read_write, error).is_open()) << static_cast<int>(mode);
    ::close(duplicate);
  }
}

// Across processes, on the real clock: a child holds the file, writes its last byte and lets
// go while this process waits in the lock's queue; one call with a long enough wait gets it.
// Both ways of waiting in the kernel's queue: interrupted by a timer, and in a thread of its
// own (FUSE file systems).
class SharedFileWaits : public SharedFiles, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SharedFiles::SetUp();
    platform::shared_file_wait_as_on_fuse(GetParam());
  }
  void TearDown() override {
    platform::shared_file_wait_as_on_fuse(false);
    SharedFiles::TearDown();
  }
};
INSTANTIATE_TEST_SUITE_P(Ways, SharedFileWaits, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "in_a_thread" : "in_the_queue"; });

TEST_P(SharedFileWaits, AWaitingOpenGetsTheFileWhenTheHolderLetsGo) {
  Holder holder(path_, SharedMode::read_write, [](SharedFile& held) {
    ::usleep(100 * 1000);  // the parent is in the queue by now
    held.write_at(0, "W", 1);
    held.close();
    ::usleep(1000 * 1000);  // still alive: only the unlock let go
  });
  ASSERT_TRUE(holder.holding());
  holder.release();
  FileError error = FileError::none;
  platform::OpenRefusal refusal;
  SharedFile file = open_shared_file(path_.c_str(), SharedMode::read_write, error, &refusal, 20000);
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(error, FileError::none);
  char byte = 0;
  EXPECT_EQ(file.read_at(0, &byte, 1), 1);
  EXPECT_EQ(byte, 'W');
  file.close();
  EXPECT_TRUE(holder.finish());
}

// A wait that the holder does not end comes back refused, as held, and leaves no timer behind
// that could interrupt a later call.
TEST_P(SharedFileWaits, AWaitThatRunsOutIsRefusedAsHeld) {
  Holder holder(path_, SharedMode::read_only);
  ASSERT_TRUE(holder.holding());
  for (int round = 0; round < 2; ++round) {
    FileError error = FileError::none;
    platform::OpenRefusal refusal;
    EXPECT_FALSE(open_shared_file(path_.c_str(), SharedMode::read_write, error, &refusal, 50).is_open());
    EXPECT_EQ(error, FileError::access_denied);
    EXPECT_TRUE(refusal.held);
    // readers share the lock: no wait at all
    EXPECT_TRUE(open_shared_file(path_.c_str(), SharedMode::read_only, error, &refusal, 50).is_open());
  }
  // A blocking call after the waits is not cut short by a stray timer signal.
  EXPECT_EQ(::poll(nullptr, 0, 30), 0);
}

// A wait cut into slices: the file is taken on a later slice once the holder lets go, and
// neither a wait given up nor one that got the file leaves a lock or a descriptor behind.
TEST_P(SharedFileWaits, SlicesOfAWaitEndInTheLockAndLeaveNothingBehind) {
  {
    Holder holder(path_, SharedMode::read_write);
    ASSERT_TRUE(holder.holding());
    FileError error = FileError::none;
    SharedFile given_up = platform::open_shared_file_unlocked(path_.c_str(), SharedMode::read_write, error);
    ASSERT_TRUE(given_up.is_open());
    EXPECT_FALSE(given_up.lock(30, error));
    given_up.close();
    SharedFile file = platform::open_shared_file_unlocked(path_.c_str(), SharedMode::read_write, error);
    ASSERT_TRUE(file.is_open());
    EXPECT_FALSE(file.lock(30, error));
    EXPECT_EQ(error, FileError::access_denied);
    EXPECT_FALSE(file.lock(30, error)) << "still held";
    ASSERT_TRUE(holder.finish());
    EXPECT_TRUE(file.lock(5000, error));
    EXPECT_TRUE(file.locked());
    EXPECT_FALSE(open(SharedMode::read_only, error).is_open()) << "the lock is the file's";
    file.close();
  }
  FileError error = FileError::none;
  EXPECT_TRUE(open_shared_file(path_.c_str(), SharedMode::read_write, error, nullptr, 5000).is_open());
  platform::shared_files_close_kept();  // the descriptor a closed file keeps for its next open
  // The given-up wait's thread lets go of its duplicate once it has had the file.
  for (int i = 0; i < 100 && descriptors() != 0; ++i) ::usleep(10 * 1000);
  EXPECT_EQ(descriptors(), 0);
}

// A closed file keeps its descriptor for the next open of its name, which takes it only while the
// name still leads to that file: whatever took the name's place is opened, or refused, as it is.
TEST_F(SharedFiles, TheNextOpenFindsWhatTheNameLeadsToNow) {
  const std::string other = dir_ + "/NEW.DAT";
  struct Case {
    const char* change;
    std::function<void()> make;
    FileError error;
    const char* first_bytes;
  };
  const Case cases[] = {
      {"nothing", [] {}, FileError::none, "0123"},
      {"rewritten in place", [this] { std::ofstream(path_, std::ios::binary) << "abcdefghij"; }, FileError::none, "abcd"},
      {"replaced by another file",
       [&] {
         std::ofstream(other, std::ios::binary) << "ABCDEFGHIJ";
         ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
       },
       FileError::none, "ABCD"},
      {"made read-only", [this] { ASSERT_EQ(::chmod(path_.c_str(), 0444), 0); }, FileError::access_denied, ""},
      {"removed", [this] { ASSERT_EQ(std::remove(path_.c_str()), 0); }, FileError::not_found, ""},
      {"a link in its place",
       [&] {
         std::ofstream(other, std::ios::binary) << "ABCDEFGHIJ";
         ASSERT_EQ(std::remove(path_.c_str()), 0);
         ASSERT_EQ(::symlink(other.c_str(), path_.c_str()), 0);
       },
       FileError::symbolic_link, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::ofstream(path_, std::ios::binary) << "0123456789";
    FileError error = FileError::none;
    SharedFile file = open(SharedMode::read_write, error);
    ASSERT_TRUE(file);
    file.close();
    EXPECT_EQ(descriptors(), 1) << "kept";
    c.make();
    file = open(SharedMode::read_write, error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(file.is_open(), c.error == FileError::none);
    if (!file) continue;
    char bytes[4] = {};
    ASSERT_EQ(file.read_at(0, bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), c.first_bytes);
    // While it is open, another open of the name is another description, which its lock stops.
    FileError second_error = FileError::none;
    EXPECT_FALSE(open(SharedMode::read_write, second_error).is_open());
    EXPECT_EQ(second_error, FileError::access_denied);
  }
  platform::shared_files_close_kept();
  EXPECT_EQ(descriptors(), 0);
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

TEST_F(SharedFiles, FaultInjectionFailsReadsThatReachTheOffset) {
  platform::shared_file_fail_reads(path_.c_str(), 4);
  FileError error;
  SharedFile file = open(SharedMode::read_only, error);
  ASSERT_TRUE(file);
  char buffer[8] = {};
  EXPECT_EQ(file.read_at(0, buffer, 4), 4);
  EXPECT_EQ(file.read_at(2, buffer, 3), -1);
  EXPECT_EQ(file.read_at(6, buffer, 1), -1);
  const std::string other = dir_ + "/OTHER.DAT";
  std::ofstream(other) << "0123456789";
  EXPECT_EQ(open(SharedMode::read_only, error, other).read_at(0, buffer, 8), 8) << "only that file";
  platform::shared_file_fail_reads(nullptr, 0);
  EXPECT_EQ(file.read_at(0, buffer, 8), -1) << "an open file keeps its fault";
  EXPECT_EQ(open(SharedMode::read_only, error).read_at(0, buffer, 8), 8);
}

// Each refusal in words, naming the cause; a refused permission tells both sides of it.
TEST_F(SharedFiles, ARefusalIsDescribedByItsCause) {
  const std::string read_only = dir_ + "/READONLY.DAT";
  std::ofstream(read_only) << "x";
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  FileError error = FileError::none;
  platform::OpenRefusal refusal;
  char text[240];

  EXPECT_FALSE(open_shared_file(read_only.c_str(), SharedMode::read_write, error, &refusal));
  platform::describe_refusal(read_only.c_str(), error, refusal, text, sizeof text);
  EXPECT_STREQ(text, "read-only: no write permission bit is set (mode 0444)");

  EXPECT_FALSE(open_shared_file(dir_.c_str(), SharedMode::read_write, error, &refusal));
  platform::describe_refusal(dir_.c_str(), error, refusal, text, sizeof text);
  EXPECT_STREQ(text, "it is a folder, not a file");

  SharedFile holder = open(SharedMode::read_write, error);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(open_shared_file(path_.c_str(), SharedMode::read_write, error, &refusal));
  EXPECT_TRUE(refusal.held);
  platform::describe_refusal(path_.c_str(), error, refusal, text, sizeof text);
  EXPECT_STREQ(text, "another process holds it");
  holder.close();

  if (::geteuid() != 0) return;  // the permission case needs an account that is refused
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    FileError child_error = FileError::none;
    platform::OpenRefusal why;
    const bool opened = open_shared_file(path_.c_str(), SharedMode::read_write, child_error, &why).is_open();
    char words[240];
    platform::describe_refusal(path_.c_str(), child_error, why, words, sizeof words);
    const std::string line = std::string(opened ? "opened" : child_error == FileError::access_denied ? "denied" : "other") + ": " + words;
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char chunk[256];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) line.append(chunk, static_cast<std::size_t>(n));
  ::close(report[0]);
  int child_status = 0;
  ::waitpid(child, &child_status, 0);
  ASSERT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << "cannot become uid 65534";
  EXPECT_EQ(line,
            "denied: permission denied (the file: owner 0, group 0, mode 0644; this process runs "
            "as uid 65534, gid 65534)");
}

// A report goes to standard error, but never onto the caller's line: a host that hands the
// caller over on descriptors 0 to 2 would show it to the caller.
TEST(StandardErrorReport, GoesToStandardErrorUnlessThatIsTheCallersLine) {
  for (const bool errors_on_the_line : {false, true}) {
    SCOPED_TRACE(errors_on_the_line ? "standard error is the line" : "standard error apart");
    int line[2], apart[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, apart), 0);
    platform::LinkSettings settings;
    settings.baud_rate = 38400;
    ASSERT_EQ(platform::link_open(settings, "fd:" + std::to_string(line[0])),
              platform::LinkOpenResult::ok);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(errors_on_the_line ? line[0] : apart[0], STDERR_FILENO);
    platform::report_on_standard_error("Cannot open PLEBISCO.USR: permission denied");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    platform::link_close();
    for (const int fd : {line[1], apart[1]}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buffer[128];
    const ssize_t on_line = ::read(line[1], buffer, sizeof buffer);
    const ssize_t on_apart = ::read(apart[1], buffer, sizeof buffer);
    if (errors_on_the_line) {
      EXPECT_LE(on_line, 0);
    } else {
      ASSERT_GT(on_apart, 0);
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(on_apart)),
                "plebisco: Cannot open PLEBISCO.USR: permission denied\n");
    }
    for (const int fd : {line[0], line[1], apart[0], apart[1]}) ::close(fd);
  }
}

}  // namespace
