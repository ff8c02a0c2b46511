// What the benchmarks of the real binary share: a caller's line watched with the moment every
// byte arrived, snapshots of the caller's screen and the count of cells that differ, the data
// files and drop files they start from, and a running door's figures from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/data_records.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using e2e::Milliseconds;

double seconds_between(Clock::time_point from, Clock::time_point to);
double ms_between(Clock::time_point from, Clock::time_point to);

// ---- the caller's screen ----

struct Cell {
  char32_t character = ' ';
  std::uint8_t attribute = 0x07;
};
using Cells = std::vector<Cell>;  // rows 1 to 25, row by row

Cells snapshot(const e2e::Screen& screen);
// The screen of an ANSI BBS terminal that received these bytes from power-on.
Cells replay(std::string_view bytes);
// Cells that look different: another glyph or colour; two blanks differ only by background.
int changed_cells(const Cells& before, const Cells& after);

// ---- the caller's line ----

class Line {
 public:
  explicit Line(e2e::DoorProcess& door);

  e2e::DoorProcess& door() { return door_; }
  const std::string& received() const;
  std::size_t size() const { return received().size(); }
  const e2e::Screen& screen() const;

  // Reads what arrives within `ms` (returns earlier once something came).
  void pump(int ms);
  // Waits for a text (UTF-8, looked for as code page 437 bytes) after the text found last, and
  // moves past it.
  bool expect(std::string_view utf8, Milliseconds timeout = Milliseconds(30000));
  // Offset of these bytes at or after `from`, once they have arrived; npos when not in time.
  std::size_t wait_for_bytes(std::string_view bytes, std::size_t from,
                             Milliseconds timeout = Milliseconds(30000));
  // Reads on until nothing has come for `quiet`; false when output never stopped within `limit`.
  bool settle(Milliseconds quiet, Milliseconds limit = Milliseconds(30000));
  // Sends bytes as one write (no typing pause); the moment they went.
  Clock::time_point send(std::string_view bytes);

  // When byte `offset` of received() arrived.
  Clock::time_point arrival(std::size_t offset) const;
  Clock::time_point last_arrival() const;
  std::size_t position() const { return from_; }
  void skip_to(std::size_t offset) { from_ = offset; }

 private:
  void note();
  e2e::DoorProcess& door_;
  std::size_t from_ = 0;
  // received().size() after each read that brought bytes, with its moment.
  std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;
};

// ---- data files and drop files ----

std::string background_bytes();  // the shipped PLEBISCO.ANS
void install_background(const e2e::TempDir& dir);

QuestionRecord make_question(const std::string& text, const std::vector<std::string>& answers,
                             const std::vector<int>& votes = {}, bool own_answers = false);
void write_questions(const e2e::TempDir& dir, const std::vector<QuestionRecord>& questions);
// Writes a data file one record a write, as doors add records to it. One write of a whole
// large file leaves it in the page cache in pieces of up to 2 MB (ext4 with large folios),
// and every later write of a record into such a piece costs the kernel 50 to 80 us on this
// machine, a state that no data file grown by a door is in.
void write_data_file(const e2e::TempDir& dir, const char* name, const std::string& records,
                     std::size_t record_size);

// A basic EXITINFO.BBS record (476 bytes) for the caller: ANSI, screen clearing allowed.
std::string exitinfo_record(const std::string& name, const std::string& location);

// A remote ANSI caller on node `node` with a 52-line DOOR.SYS in NODE<node> (and, when asked,
// EXITINFO.BBS beside it); keys go out without typing pauses.
e2e::DoorOptions caller_session(const e2e::TempDir& dir, const std::string& name, int node,
                                bool with_exitinfo = false);

// ---- a running door, from /proc ----

// Time on a processor: from /proc/<pid>/schedstat (nanoseconds), else utime + stime of
// /proc/<pid>/stat (clock ticks); -1 when unreadable.
double cpu_seconds(pid_t pid);
long context_switches(pid_t pid);        // voluntary + involuntary; -1 when unreadable
long status_kb(pid_t pid, const char* field);  // "VmRSS", "VmHWM"; -1 when unreadable

// ---- the machine ----

std::string cpu_model();

}  // namespace bench
