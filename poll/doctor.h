// `plebisco doctor [DIR] [--peer] [--timeout SECONDS]`: checks a data folder for what the door
// needs of it and says plainly what is wrong. On its own: the file system (a network file
// system whose locks stay on one machine is named), that a whole-file lock held by one process
// is refused to another, that a write under the lock is what the next holder reads, and that
// the owners and modes of the folder and the data files let this account in. With --peer, run
// on two machines at once against the same folder: the two doctors meet through small files in
// the folder, each takes the lock while the other tries it, each writes under the lock what the
// other then reads, and each checks the data files against the other's account.
#pragma once

#include <string>
#include <vector>

enum class Verdict { ok, warn, fail };

struct DoctorLine {
  Verdict verdict = Verdict::ok;
  std::string text;
};

struct DoctorReport {
  std::vector<DoctorLine> lines;
  int failures() const;
  void add(Verdict verdict, std::string text);
};

// The checks of one folder on this machine.
void check_folder(const char* directory, DoctorReport& report);
// The checks with a doctor on another machine, through the folder; gives up after
// `timeout_seconds` without an answer.
void check_with_peer(const char* directory, int timeout_seconds, DoctorReport& report);

// Handshake files in the folder (removed at the end).
inline constexpr const char* doctor_first_file = "PLEBISCO.DR1";
inline constexpr const char* doctor_second_file = "PLEBISCO.DR2";
inline constexpr const char* doctor_test_file = "PLEBISCO.DRT";

// `plebisco doctor ...` with argv[0] the word "doctor"; 0 when nothing is wrong, 1 when a
// check failed, 2 for a usage error.
int run_doctor(int argc, char** argv);
