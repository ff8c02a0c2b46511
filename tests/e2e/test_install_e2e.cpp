// The installed door: `cmake --install --strip` (what `make install` and the Debian package do,
// stripping included) into a scratch DESTDIR puts the programs, the background screen, the
// manual pages and the README where the prefix says; the installed, stripped program still
// passes its seal check and serves a caller, and a damaged copy of it is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/program_seal.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {
namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool is_main_screen(const Screen& s) {
  return s.text_at(3, 36, 9) == "Hauptmenu" && s.contains("ESC für zurück zur BBS");
}

class Installed : public ::testing::Test {
 protected:
  // Installs the build tree once for the whole group: the install is the slow part.
  static void SetUpTestSuite() {
    root_ = new TempDir;
    DoorOptions options;
    options.program = PLEBISCO_CMAKE_COMMAND;
    options.arguments = {"--install", PLEBISCO_BUILD_DIR, "--strip"};
    options.environment = {{"DESTDIR", root_->path()}};
    DoorProcess install;
    installed_ = install.start(options) && install.exits_with(0);
    install_output_ = install.stdout_text() + install.stderr_text();
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << install_output_; }

  // A path under the installation prefix, inside the scratch DESTDIR.
  static std::string under_prefix(const std::string& relative) {
    return root_->path() + PLEBISCO_INSTALL_PREFIX + "/" + relative;
  }
  static std::string door() { return under_prefix(PLEBISCO_INSTALL_BINDIR "/plebisco"); }

  static TempDir* root_;
  static bool installed_;
  static std::string install_output_;
};

TempDir* Installed::root_ = nullptr;
bool Installed::installed_ = false;
std::string Installed::install_output_;

TEST_F(Installed, PutsEveryFileWhereThePrefixSays) {
  struct Expected {
    std::string relative;
    bool executable;
    std::string same_as;  // a file of the source tree it must equal, or empty
  };
  const std::string source = source_dir();
  const std::vector<Expected> files = {
      {PLEBISCO_INSTALL_BINDIR "/plebisco", true, ""},
      {PLEBISCO_INSTALL_BINDIR "/plebisco-host", true, ""},
      {PLEBISCO_INSTALL_DATADIR "/plebisco/PLEBISCO.ANS", false, source + "/assets/PLEBISCO.ANS"},
      {PLEBISCO_INSTALL_MANDIR "/man1/plebisco.1", false, source + "/docs/plebisco.1"},
      {PLEBISCO_INSTALL_MANDIR "/man1/plebisco-host.1", false, source + "/docs/plebisco-host.1"},
      {PLEBISCO_INSTALL_DOCDIR "/README.md", false, source + "/README.md"},
  };
  for (const Expected& f : files) {
    SCOPED_TRACE(f.relative);
    struct stat info {};
    ASSERT_EQ(::stat(under_prefix(f.relative).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, f.executable);
    EXPECT_EQ(info.st_mode & S_IWOTH, 0u);
    if (!f.same_as.empty()) {
      EXPECT_EQ(file_bytes(under_prefix(f.relative)), file_bytes(f.same_as));
    }
  }
  // The door's fallback background, compiled in from the prefix, is the installed screen.
  EXPECT_EQ(std::string(PLEBISCO_DATA_DIR),
            std::string(PLEBISCO_INSTALL_PREFIX) + "/" + PLEBISCO_INSTALL_DATADIR "/plebisco");
  EXPECT_EQ(file_bytes(root_->path() + PLEBISCO_DATA_DIR + "/PLEBISCO.ANS"),
            file_bytes(source + "/assets/PLEBISCO.ANS"));
}

// Stripping rewrote the program file; the install sealed it again afterwards.
TEST_F(Installed, StrippedProgramKeepsASoundSeal) {
  const std::string installed = file_bytes(door());
  ASSERT_FALSE(installed.empty());
  EXPECT_LT(installed.size(), file_bytes(door_binary()).size()) << "not stripped";
  EXPECT_EQ(platform::check_program_seal(door().c_str()), platform::SealCheck::sound);
}

TEST_F(Installed, ProgramServesACallerAndTheHostStarts) {
  TempDir dir;
  DoorOptions options = remote_session(dir, write_door_sys(dir));
  options.program = door();
  DoorProcess session;
  ASSERT_TRUE(session.start(options));
  Terminal& caller = *session.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen"));
  caller.press(Key::escape);
  EXPECT_TRUE(session.exits_with(0));

  DoorOptions help;
  help.program = under_prefix(PLEBISCO_INSTALL_BINDIR "/plebisco-host");
  help.arguments = {"--help"};
  DoorProcess host;
  ASSERT_TRUE(host.start(help));
  EXPECT_TRUE(host.exits_with(0));
  EXPECT_NE(host.stdout_text().find("usage: plebisco-host"), std::string::npos);
}

// The seal is really checked on the installed program: a copy whose seal no longer matches its
// content (one bit of the checksum changed; the code itself stays runnable) does not run.
TEST_F(Installed, DamagedCopyIsRefused) {
  TempDir dir;
  std::string bytes = file_bytes(door());
  ASSERT_GT(bytes.size(), 4096u);
  const std::size_t checksum = bytes.size() - 12;  // trailer: magic (8), checksum (4), length (8)
  bytes[checksum] = static_cast<char>(bytes[checksum] ^ 0x01);
  dir.write("plebisco", bytes);
  ASSERT_EQ(::chmod(dir.file("plebisco").c_str(), 0755), 0);
  DoorOptions options = remote_session(dir, write_door_sys(dir));
  options.program = dir.file("plebisco");
  DoorProcess session;
  ASSERT_TRUE(session.start(options));
  EXPECT_NE(session.wait_exit().how, ExitStatus::How::running);
  EXPECT_NE(session.stderr_text().find("Program file is damaged"), std::string::npos)
      << session.dump();
  EXPECT_FALSE(session.caller()->screen().contains("Hauptmenu"));
}

}  // namespace
}  // namespace e2e
