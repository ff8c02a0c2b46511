// Replacing a file by name: owner, group and mode kept whichever way the bytes go in, links
// never followed, read-only and foreign files never written, no new file left behind; and
// the append-only file of the log. Cases that need a second account run a child process as
// `nobody` and are skipped where the suite does not run as root.
#include "platform/file_replace.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::ReplaceError;
using platform::ReplaceOptions;
using platform::ReplaceWay;

// A file that cannot be opened reads as an empty string, so a result of "" does not show that the
// file exists.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Uses lstat, so a link is reported as the link itself; the new-file test relies on this to show
// that a link has become a regular file.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The second account, or none.
bool nobody_account(uid_t& uid, gid_t& gid) {
  const passwd* account = ::getpwnam("nobody");
  // An account with uid 0 passes permission checks as root does, so acting as it would prove
  // nothing.
  if (!account || account->pw_uid == 0) return false;
  uid = account->pw_uid;
  gid = account->pw_gid;
  return true;
}

// What a replacement did, packed into a child's exit status.
struct Outcome {
  bool ok = false;
  ReplaceError error = ReplaceError::none;
  ReplaceWay way = ReplaceWay::rename;
  // Bit 64 says ok, bit 32 says in place and the low five bits hold the error, so an error value
  // must stay below 32. A success in place with error value 0 gives 64 + 32 = 96. The status 127
  // is kept by as_nobody for a failed change of account.
  int packed() const {
    return (ok ? 64 : 0) | (way == ReplaceWay::in_place ? 32 : 0) | static_cast<int>(error);
  }
  static Outcome unpacked(int status) {
    return {(status & 64) != 0, static_cast<ReplaceError>(status & 31),
            (status & 32) ? ReplaceWay::in_place : ReplaceWay::rename};
  }
};

// `way` starts as rename, so a refused call that never sets it still shows rename; look at `way`
// only when ok is true.
Outcome replace(const std::string& path, const std::string& bytes, bool create = false) {
  Outcome outcome;
  ReplaceOptions options;
  options.create = create;
  outcome.ok = platform::replace_file(path.c_str(), bytes, options, outcome.error, &outcome.way);
  return outcome;
}

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plebisco-replace-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array. The
    // folder comes with mode 0700, hence the chmod below.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // the second account may pass through
  }
  void TearDown() override {
    // The step is not part of the fixture object, so a test that stops early would otherwise leave
    // it set for the next one.
    platform::file_replace_fail_step(0);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  // Every name in the folder, sorted: shows that no new file stayed behind.
  std::string listing(const std::string& folder = {}) const {
    std::string names;
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? dir_ : folder))
      all.push_back(entry.path().filename().string());
    // The iterator gives names in no fixed order. Sorting by byte value puts capitals first, as in
    // "QST.bak USR.bak outside ".
    std::sort(all.begin(), all.end());
    for (const auto& name : all) names += name + " ";
    return names;
  }
  // Runs `body` as `nobody` in a child process; its outcome.
  Outcome as_nobody(const std::function<Outcome()>& body) {
    // The child works on a copy of the memory, so changes that `body` makes to variables are lost
    // and only the exit status comes back. It leaves by _exit, so that exit handlers and buffered
    // output inherited from the parent are not run or written twice.
    const pid_t child = ::fork();
    if (child == 0) {
      // The groups go before the uid, because after setuid the process is no longer root and may
      // not change them. Clearing the supplementary groups keeps root's own groups from granting
      // access that `nobody` would not have.
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_gid_) != 0 ||
          ::setuid(nobody_uid_) != 0)
        ::_exit(127);
      ::_exit(body().packed());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 127) << "cannot become nobody";
    return Outcome::unpacked(WEXITSTATUS(status));
  }
  // Also fills in nobody_uid_ and nobody_gid_, so a test must call this, by way of the macro
  // below, before it uses them.
  bool second_account() {
    return ::geteuid() == 0 && nobody_account(nobody_uid_, nobody_gid_);
  }
  std::string dir_;
  uid_t nobody_uid_ = 0;
  gid_t nobody_gid_ = 0;
};

// A macro because GTEST_SKIP returns from the function it stands in; from a helper function the
// test itself would go on.
#define NEED_SECOND_ACCOUNT()                                                            \
  if (!second_account())                                                                 \
  GTEST_SKIP() << "needs root and the account nobody to act as a second account"

void expect_kept(const struct stat& before, const std::string& path) {
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_uid, before.st_uid) << path;
  EXPECT_EQ(after.st_gid, before.st_gid) << path;
  EXPECT_EQ(after.st_mode, before.st_mode) << path;
}

TEST_F(FileReplace, AnOwnFileIsReplacedWholeThroughARename) {
  const std::string path = at("DOOR.SYS");
  write_all(path, "old contents, longer than the new");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const struct stat before = stat_of(path);
  const Outcome outcome = replace(path, "new");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.way, ReplaceWay::rename);
  EXPECT_EQ(read_all(path), "new");
  EXPECT_NE(stat_of(path).st_ino, before.st_ino);  // a new file took the name
  expect_kept(before, path);
  EXPECT_EQ(listing(), "DOOR.SYS ");
}

// A rename would give DOOR.SYS a new inode and leave node1.sys with the old bytes. The unchanged
// inode number and the new text under both names show that they are still one file.
TEST_F(FileReplace, AFileWithASecondNameIsRewrittenInPlace) {
  const std::string path = at("DOOR.SYS");
  // Written in place without being cut to length, the file would read "new contents, longer than
  // the new".
  write_all(path, "old contents, longer than the new");
  fs::create_hard_link(path, at("node1.sys"));
  const struct stat before = stat_of(path);
  const Outcome outcome = replace(path, "new");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.way, ReplaceWay::in_place);
  EXPECT_EQ(read_all(path), "new");
  EXPECT_EQ(read_all(at("node1.sys")), "new");
  EXPECT_EQ(stat_of(path).st_ino, before.st_ino);
  expect_kept(before, path);
}

struct RefusalCase {
  const char* name;
  std::function<void(const std::string& dir)> plant;  // sets up "FILE" in the folder
  // True for the dangling link and the directory: leave to create a file must not lead through the
  // link or replace the folder.
  bool create;
  ReplaceError error;
};

TEST_F(FileReplace, LinksReadOnlyFilesAndOtherKindsAreNeverWritten) {
  const RefusalCase cases[] = {
      {"link to a file",
       [](const std::string& d) {
         write_all(d + "/outside", "outside");
         fs::create_symlink(d + "/outside", d + "/FILE");
       },
       false, ReplaceError::link},
      {"dangling link, to be created",
       [](const std::string& d) { fs::create_symlink(d + "/outside", d + "/FILE"); }, true,
       ReplaceError::link},
      {"0444", [](const std::string& d) {
         // Root may write to a file whatever its mode, so when the suite runs as root this refusal
         // has to come from looking at the mode bits, not from a failed open.
         write_all(d + "/FILE", "kept");
         ::chmod((d + "/FILE").c_str(), 0444);
       },
       false, ReplaceError::read_only},
      {"0400", [](const std::string& d) {
         write_all(d + "/FILE", "kept");
         ::chmod((d + "/FILE").c_str(), 0400);
       },
       false, ReplaceError::read_only},
      {"directory", [](const std::string& d) { fs::create_directory(d + "/FILE"); }, true,
       ReplaceError::not_regular},
      {"pipe", [](const std::string& d) { ::mkfifo((d + "/FILE").c_str(), 0666); }, false,
       ReplaceError::not_regular},
      {"missing", [](const std::string&) {}, false, ReplaceError::not_found},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path(), ignored);
    c.plant(dir_);
    const std::string before = listing();
    // is_regular_file follows links, so for the link to a file this reads "outside" through it.
    // For the pipe it is false, which matters because opening a pipe for reading would block
    // without a writer.
    const std::string kept = fs::is_regular_file(at("FILE")) ? read_all(at("FILE")) : "";
    const Outcome outcome = replace(at("FILE"), "new", c.create);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
    // For the dangling link this is the check that "outside" was not created through it.
    EXPECT_EQ(listing(), before);
    if (fs::exists(at("outside"))) {
      EXPECT_EQ(read_all(at("outside")), "outside");
    }
    if (fs::is_regular_file(at("FILE"))) {
      EXPECT_EQ(read_all(at("FILE")), kept);
    }
  }
}

TEST_F(FileReplace, AMissingFileIsCreatedWithTheUmasksModeOrLikeAnother) {
  // 0666 without the bits of 027 is 0640, the mode expected below. The umask belongs to the whole
  // process, so it is put back before the checks.
  const mode_t old_mask = ::umask(027);
  const Outcome created = replace(at("NEW"), "made", true);
  ::umask(old_mask);
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(read_all(at("NEW")), "made");
  EXPECT_EQ(stat_of(at("NEW")).st_mode & 07777, 0640u);

  // 0604 gives the group less than others, which a usual umask would not produce from 0666 (022
  // gives 0644), so the mode can be traced to `like`.
  platform::FileOwnership like{static_cast<std::uint32_t>(::geteuid()),
                               static_cast<std::uint32_t>(::getegid()), 0604};
  ReplaceOptions options;
  options.create = true;
  options.like = &like;
  ReplaceError error = ReplaceError::none;
  ASSERT_TRUE(platform::replace_file(at("COPY").c_str(), "copy", options, error));
  EXPECT_EQ(stat_of(at("COPY")).st_mode & 07777, 0604u);
  EXPECT_EQ(listing(), "COPY NEW ");

  EXPECT_FALSE(platform::replace_file(at("no-such-folder/NEW").c_str(), "x", options, error));
  EXPECT_EQ(error, ReplaceError::not_found);
}

// A copy takes a new file at its name whatever stood there: a link (dangling or not) is
// replaced as a name, never followed, and the copy has the owner, group and mode it copies.
TEST_F(FileReplace, ANewFileReplacesWhateverHeldItsNameWithoutFollowingIt) {
  write_all(at("outside"), "outside");
  fs::create_symlink(at("outside"), at("QST.bak"));
  fs::create_symlink(at("nowhere"), at("USR.bak"));
  const platform::FileOwnership like{static_cast<std::uint32_t>(::geteuid()),
                                     static_cast<std::uint32_t>(::getegid()), 0640};
  ReplaceOptions options;
  options.like = &like;
  options.new_file = true;
  for (const char* name : {"QST.bak", "USR.bak"}) {
    SCOPED_TRACE(name);
    ReplaceError error = ReplaceError::none;
    ASSERT_TRUE(platform::replace_file(at(name).c_str(), "copy", options, error));
    const struct stat st = stat_of(at(name));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_all(at(name)), "copy");
  }
  EXPECT_EQ(read_all(at("outside")), "outside");
  // "nowhere" is absent, so the dangling link's target was not created on the way.
  EXPECT_EQ(listing(), "QST.bak USR.bak outside ");
}

TEST_F(FileReplace, AnAbandonedOrFailedReplacementLeavesTheOldFileAndNothingElse) {
  const std::string path = at("EXITINFO.BBS");
  write_all(path, "old");
  {
    ReplaceError error = ReplaceError::none;
    // The braces around this part end the object's life without a commit, which is how a
    // replacement is abandoned. The function needs no namespace prefix because the type of `error`
    // lets the compiler find it in `platform`.
    platform::FileReplacement replacement = prepare_replace(path.c_str(), {}, error);
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement.write("new", 3));
    EXPECT_EQ(read_all(path), "old");  // nothing reaches the file before the commit
  }
  EXPECT_EQ(read_all(path), "old");
  EXPECT_EQ(listing(), "EXITINFO.BBS ");
  for (int step = 1; step <= 2; ++step) {  // the new file's creation, then the commit
    SCOPED_TRACE(step);
    platform::file_replace_fail_step(step);
    const Outcome outcome = replace(path, "new");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, ReplaceError::io_error);
    EXPECT_EQ(read_all(path), "old");
    EXPECT_EQ(listing(), "EXITINFO.BBS ");
  }
  // No reset comes between the last forced failure and this call, so the test also expects an
  // armed step to be used up by the replacement it stops.
  EXPECT_TRUE(replace(path, "new").ok);
}

TEST_F(FileReplace, RootKeepsAnotherAccountsOwnerGroupAndMode) {
  NEED_SECOND_ACCOUNT();
  const std::string path = at("DOOR.SYS");
  write_all(path, "old");
  // A file newly created by root would belong to root, so the owner can survive the rename only if
  // it is set on the new file.
  ASSERT_EQ(::chown(path.c_str(), nobody_uid_, nobody_gid_), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
  const struct stat before = stat_of(path);
  const Outcome outcome = replace(path, "new");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.way, ReplaceWay::rename);
  EXPECT_EQ(read_all(path), "new");
  expect_kept(before, path);
}

// Another account's view: each case is a folder and a file as the BBS may leave them.
struct AccountCase {
  const char* name;
  mode_t folder_mode;  // the folder is root's
  bool file_is_nobodys;
  mode_t file_mode;
  bool ok;
  // Compared only when ok is true; in the refused rows the value has no effect.
  ReplaceWay way;
  ReplaceError error;
};

TEST_F(FileReplace, AnotherAccountKeepsOwnershipWhereItCanAndWritesInPlaceWhereItCannot) {
  NEED_SECOND_ACCOUNT();
  // In the first row `nobody` can create a file with the right owner, so a rename works. The
  // second folder lets it create nothing. In the third a new file would belong to `nobody` instead
  // of root, so only writing in place keeps the owner. The last two must fail, one for lack of
  // permission and one because the owner's own write bit is off.
  const AccountCase cases[] = {
      {"own file, writable folder", 0777, true, 0640, true, ReplaceWay::rename,
       ReplaceError::none},
      {"own file, folder not writable", 0755, true, 0640, true, ReplaceWay::in_place,
       ReplaceError::none},
      {"root's group-writable file", 0777, false, 0664, true, ReplaceWay::in_place,
       ReplaceError::none},
      {"root's file, no write permission", 0777, false, 0644, false, ReplaceWay::in_place,
       ReplaceError::no_permission},
      {"own read-only file", 0777, true, 0444, false, ReplaceWay::in_place,
       ReplaceError::read_only},
  };
  int n = 0;
  for (const AccountCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = at("node" + std::to_string(++n));
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const std::string path = folder + "/DOOR.SYS";
    write_all(path, "old contents");
    // The group is that of `nobody` in each row, so for root's files the group bits decide: 0664
    // lets the child write, 0644 does not.
    ASSERT_EQ(::chown(path.c_str(), c.file_is_nobodys ? nobody_uid_ : 0, nobody_gid_), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
    const struct stat before = stat_of(path);
    const Outcome outcome = as_nobody([&] { return replace(path, "new"); });
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.error, c.error);
    if (c.ok) {
      EXPECT_EQ(outcome.way, c.way);
    }
    EXPECT_EQ(read_all(path), c.ok ? "new" : "old contents");
    expect_kept(before, path);
    EXPECT_EQ(listing(folder), "DOOR.SYS ");
  }
}

TEST_F(FileReplace, AppendFileCreatesWithTheUmasksModeAndAppendsWholeWrites) {
  const std::string path = at("DOOR.LOG");
  // The mode is settled when the file is created, so the mask has to be in force during the open:
  // 0666 without 002 gives 0664.
  const mode_t old_mask = ::umask(002);
  ReplaceError error = ReplaceError::none;
  platform::AppendFile log = platform::open_append_file(path.c_str(), error);
  ::umask(old_mask);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log.write("one\r\n"));
  log.close();
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0664u);
  log = platform::open_append_file(path.c_str(), error);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log.write("two\r\n"));
  // The log is still open here, so a write has to reach the file by itself and not wait in a
  // buffer for the close.
  EXPECT_EQ(read_all(path), "one\r\ntwo\r\n");
}

TEST_F(FileReplace, AppendFileNeverGoesThroughALinkNorIntoAPipe) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    ReplaceError error;
  };
  // A plain open for writing on a pipe without a reader blocks, so following the usual path would
  // hang the test there. The dangling link would let an append create "outside", which the listing
  // comparison would show.
  const Case cases[] = {
      {"link", [](const std::string& d) {
         write_all(d + "/outside", "outside");
         fs::create_symlink(d + "/outside", d + "/DOOR.LOG");
       }, ReplaceError::link},
      {"dangling link", [](const std::string& d) {
         fs::create_symlink(d + "/outside", d + "/DOOR.LOG");
       }, ReplaceError::link},
      {"pipe without a reader", [](const std::string& d) {
         ::mkfifo((d + "/DOOR.LOG").c_str(), 0666);
       }, ReplaceError::not_regular},
      {"read-only", [](const std::string& d) {
         write_all(d + "/DOOR.LOG", "kept");
         ::chmod((d + "/DOOR.LOG").c_str(), 0444);
       }, ReplaceError::read_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path(), ignored);
    c.plant(dir_);
    const std::string before = listing();
    ReplaceError error = ReplaceError::none;
    EXPECT_FALSE(platform::open_append_file(at("DOOR.LOG").c_str(), error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(listing(), before);
    if (fs::exists(at("outside"))) {
      EXPECT_EQ(read_all(at("outside")), "outside");
    }
  }
  EXPECT_STREQ(platform::replace_error_text(ReplaceError::link), "is a symbolic link");
}

}  // namespace
