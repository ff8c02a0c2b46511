// The data-folder doctor on this machine's folder: what it finds in a sound folder, a read-only
// data file, a lone --peer that no other doctor answers (also over a stale handshake of an
// earlier run), and its command line.
#include "poll/doctor.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "poll/data_files.h"
#include "tests/support/door_fixture.h"

namespace {

class Doctor : public DoorFixture {};

std::string failures_of(const DoctorReport& report) {
  std::string all;
  for (const DoctorLine& line : report.lines)
    if (line.verdict == Verdict::fail) all += line.text + "\n";
  return all;
}

bool has_line(const DoctorReport& report, Verdict verdict, const std::string& start) {
  for (const DoctorLine& line : report.lines)
    if (line.verdict == verdict && line.text.rfind(start, 0) == 0) return true;
  return false;
}

TEST_F(Doctor, ASoundFolderPassesEveryCheckAndIsLeftAsItWas) {
  write_file(question_file_name, std::string(question_record_size, '\0'));
  DoctorReport report;
  check_folder(".", report);
  EXPECT_EQ(report.failures(), 0) << failures_of(report);
  EXPECT_TRUE(has_line(report, Verdict::ok, "file system: "));
  EXPECT_TRUE(has_line(report, Verdict::ok, "locks: a whole-file lock held by one process is refused"));
  EXPECT_TRUE(has_line(report, Verdict::ok, "hand-over: "));
  EXPECT_TRUE(has_line(report, Verdict::ok, "PLEBISCO.QST: "));
  EXPECT_TRUE(has_line(report, Verdict::ok, "PLEBISCO.USR: not there yet"));
  // Only the data file is left: no test file of the checks.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    ++entries;
    EXPECT_EQ(entry.path().filename().string(), question_file_name);
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(Doctor, ADataFileWithoutAnyWriteBitFails) {
  write_file(user_file_name, std::string(user_record_size, '\0'));
  ::chmod(user_file_name, 0444);
  DoctorReport report;
  check_folder(".", report);
  EXPECT_EQ(report.failures(), 1) << failures_of(report);
  EXPECT_TRUE(has_line(report, Verdict::fail, "PLEBISCO.USR: owner "));
  EXPECT_NE(failures_of(report).find("no write bit at all"), std::string::npos);
}

TEST_F(Doctor, AFolderThatIsNotThereFails) {
  DoctorReport report;
  check_folder("missing", report);
  EXPECT_GE(report.failures(), 1);
  EXPECT_TRUE(has_line(report, Verdict::fail, "file system: cannot look at missing"));
}

TEST_F(Doctor, ALonePeerGivesUpAndLeavesNoHandshakeFiles) {
  DoctorReport report;
  check_with_peer(".", 1, report);
  EXPECT_EQ(report.failures(), 1);
  EXPECT_NE(failures_of(report).find("no hello from the other doctor within 1 s: start `plebisco "
                                     "doctor --peer` on the other machine"),
            std::string::npos)
      << failures_of(report);
  EXPECT_FALSE(std::filesystem::exists(doctor_first_file));
  EXPECT_FALSE(std::filesystem::exists(doctor_second_file));
}

TEST_F(Doctor, AStaleHandshakeOfAnEarlierRunIsTakenOver) {
  // An earlier doctor that died left its file; one older than the timeout does not count.
  write_file(doctor_first_file, "plebisco-doctor old hello elsewhere 1 0 0 -\n");
  write_file(doctor_second_file, "plebisco-doctor older hello elsewhere 2 0 0 -\n");
  struct utimbuf old {};
  old.actime = old.modtime = ::time(nullptr) - 600;
  ::utime(doctor_first_file, &old);
  DoctorReport report;
  check_with_peer(".", 2, report);  // 600 s is stale for a timeout of 2 s
  // It led (a second doctor would have answered the old one) and, with no answer, cleaned up.
  EXPECT_NE(failures_of(report).find("no hello from the other doctor"), std::string::npos)
      << failures_of(report);
  EXPECT_FALSE(std::filesystem::exists(doctor_first_file));
  EXPECT_FALSE(std::filesystem::exists(doctor_second_file));
}

TEST_F(Doctor, CommandLine) {
  struct Case {
    std::vector<std::string> words;
    int status;
  };
  const Case cases[] = {
      {{"doctor", "--help"}, 0},
      {{"doctor", "--bogus"}, 2},
      {{"doctor", "--timeout", "0"}, 2},
      {{"doctor", "--timeout", "x"}, 2},
      {{"doctor", ".", "second"}, 2},
      {{"doctor", "."}, 0},
      {{"doctor", "missing"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    std::vector<std::string> words = c.words;
    for (std::string& w : words) argv.push_back(w.data());
    EXPECT_EQ(run_doctor(static_cast<int>(argv.size()), argv.data()), c.status) << c.words.back();
  }
}

}  // namespace
