// `plebisco doctor` as a sysop runs it: two doctors with --peer at once on one folder check
// each other's locks and writes, and accounts that the modes keep out are named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "poll/data_files.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {
namespace {

struct DoctorRun {
  int status = -1;
  std::string output;
};

// The door's doctor with these words, behind `prefix` (setpriv for another account).
DoctorRun doctor(const std::string& words, const std::string& prefix = "") {
  DoctorRun run;
  FILE* pipe = ::popen((prefix + door_binary() + " doctor " + words + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// setpriv as nobody, or empty when this cannot be had.
std::string as_nobody() {
  if (::geteuid() != 0) return {};
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return {};
  return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

TEST(DoctorE2e, TwoPeersCheckEachOthersLocksAndWrites) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  DoctorRun first, second;
  std::thread other([&] { second = doctor(dir.path() + " --peer --timeout 20"); });
  first = doctor(dir.path() + " --peer --timeout 20");
  other.join();
  for (const DoctorRun* run : {&first, &second}) {
    EXPECT_EQ(run->status, 0) << run->output;
    EXPECT_EQ(count_of(run->output, "  ok   peer: a lock held on "), 2) << run->output;
    EXPECT_EQ(count_of(run->output, "  ok   peer: a write under the lock on "), 2) << run->output;
    EXPECT_NE(run->output.find("  warn peer: the other doctor runs on this machine too"), std::string::npos)
        << run->output;
    EXPECT_NE(run->output.find("nothing wrong found"), std::string::npos);
  }
  for (const char* name : {"PLEBISCO.DR1", "PLEBISCO.DR2", "PLEBISCO.DRT"})
    EXPECT_FALSE(dir.exists(name)) << name << " left behind";
}

TEST(DoctorE2e, AnAccountTheModesKeepOutIsNamed) {
  const std::string nobody = as_nobody();
  if (nobody.empty()) GTEST_SKIP() << "needs root and setpriv to run as a second account (nobody)";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.write(user_file_name, std::string(user_record_size, '\0'));
  ::chmod(dir.file(user_file_name).c_str(), 0644);

  const DoctorRun alone = doctor(dir.path(), nobody);
  EXPECT_EQ(alone.status, 1) << alone.output;
  EXPECT_NE(alone.output.find("FAIL folder: owner 0, group 0, mode 0755: this account (uid 65534, gid 65534) may not create files"),
            std::string::npos)
      << alone.output;
  EXPECT_NE(alone.output.find("FAIL PLEBISCO.USR: owner 0, group 0, mode 0644: this account (uid 65534, gid 65534) may not read and write it"),
            std::string::npos)
      << alone.output;

  // As peers, root learns of the other account: the folder lets it in now, the user file not.
  ::chmod(dir.path().c_str(), 0777);
  DoctorRun root, other;
  std::thread t([&] { other = doctor(dir.path() + " --peer --timeout 20", nobody); });
  root = doctor(dir.path() + " --peer --timeout 20");
  t.join();
  EXPECT_EQ(root.status, 1) << root.output;
  EXPECT_NE(root.output.find("FAIL PLEBISCO.USR: owner 0, group 0, mode 0644: the account on "), std::string::npos)
      << root.output;
  EXPECT_NE(root.output.find("(uid 65534, gid 65534) may not read and write it"), std::string::npos) << root.output;
  EXPECT_EQ(count_of(root.output, "  ok   peer: a lock held on "), 2) << root.output;
  EXPECT_EQ(other.status, 1) << other.output;  // its own account cannot write the user file
}

}  // namespace
}  // namespace e2e
