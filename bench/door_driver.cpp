// The benchmarks' driver of the real binary: the watched caller line, screen snapshots, the
// starting files and the /proc figures of a running door.
#include "bench/door_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- the caller's screen ----

Cells snapshot(const e2e::Screen& screen) {
  // Row by row from 1-based screen positions: with 80 columns, row 2 column 1 lands at index 80.
  Cells cells;
  cells.reserve(static_cast<std::size_t>(screen.rows() * screen.columns()));
  for (int row = 1; row <= screen.rows(); ++row)
    for (int column = 1; column <= screen.columns(); ++column)
      cells.push_back(Cell{screen.character(row, column), screen.attribute(row, column)});
  return cells;
}

Cells replay(std::string_view bytes) {
  // Each replay starts from a new screen, so the result depends on these bytes alone and can be
  // compared with another snapshot.
  e2e::Screen screen(e2e::TerminalType::ansi_bbs);
  screen.feed(bytes);
  return snapshot(screen);
}

namespace {

bool blank(char32_t c) { return c == ' ' || c == 0; }

}  // namespace

int changed_cells(const Cells& before, const Cells& after) {
  int changed = 0;
  // Only positions present in both snapshots are compared; extra cells of the longer one are not
  // counted.
  const std::size_t n = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Cell& a = before[i];
    const Cell& b = after[i];
    if (blank(a.character) && blank(b.character)) {
      // The mask keeps the background bits. Blanks with 0x07 and 0x0F count as equal, while 0x07
      // and 0x17 differ.
      if ((a.attribute & 0x70) != (b.attribute & 0x70)) ++changed;
    } else if (a.character != b.character || a.attribute != b.attribute) {
      ++changed;
    }
  }
  return changed;
}

// ---- the caller's line ----

Line::Line(e2e::DoorProcess& door) : door_(door) { note(); }

const std::string& Line::received() const { return door_.caller()->received(); }

const e2e::Screen& Line::screen() const { return door_.caller()->screen(); }

// Adds an entry only when the size has changed. The constructor calls this once, so arrivals_ is
// never empty and back() is valid in the methods below. The moment is that of the read, so bytes
// read together share one.
void Line::note() {
  const std::size_t now_size = received().size();
  if (arrivals_.empty() || arrivals_.back().first != now_size)
    arrivals_.emplace_back(now_size, Clock::now());
}

void Line::pump(int ms) {
  door_.pump(Milliseconds(ms));
  note();
}

std::size_t Line::wait_for_bytes(std::string_view bytes, std::size_t from, Milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Searches from the same offset each round, so a text split over two reads is still found.
    const std::size_t at = received().find(bytes, from);
    if (at != std::string::npos) return at;
    if (!door_.running()) {
      // The door may have written just before it ended, so what is left on the line is read
      // without waiting before the last search.
      for (int i = 0; i < 10; ++i) pump(0);
      const std::size_t late = received().find(bytes, from);
      return late;
    }
    // Tested after the search, so bytes already received are found even with a timeout of zero.
    if (Clock::now() >= deadline) return std::string::npos;
    pump(5);
  }
}

bool Line::expect(std::string_view utf8, Milliseconds timeout) {
  // Converted first because the line carries code page 437, where a character is one byte; offsets
  // and lengths then count received bytes.
  const std::string bytes = e2e::utf8_to_cp437(utf8);
  const std::size_t at = wait_for_bytes(bytes, from_, timeout);
  if (at == std::string::npos) return false;
  // Moves only on success: a 5-byte text found at 120 sets the position to 125, while a timeout
  // leaves it for another try.
  from_ = at + bytes.size();
  return true;
}

bool Line::settle(Milliseconds quiet, Milliseconds limit) {
  const Clock::time_point start = Clock::now();
  std::size_t seen = size();
  // Counting quiet from the start lets a line that never says anything settle too.
  Clock::time_point last = start;
  for (;;) {
    pump(5);
    const Clock::time_point now = Clock::now();
    if (size() != seen) {
      seen = size();
      last = now;
    }
    // Tested before the limit, so quiet reached in the same round as the limit or the door's end
    // still counts. With 200 ms of quiet and a 1000 ms limit, output every 100 ms ends in false.
    if (now - last >= quiet) return true;
    if (now - start >= limit || !door_.running()) return false;
  }
}

Clock::time_point Line::send(std::string_view bytes) {
  // Taken before the write, so a response time measured from here includes the sending itself.
  const Clock::time_point at = Clock::now();
  door_.caller()->send(bytes);
  note();
  return at;
}

Clock::time_point Line::arrival(std::size_t offset) const {
  // Byte `offset` is there once the size exceeds it, so the first larger size is wanted. With
  // sizes 0, 10 and 25, byte 9 came with the read that reached 10, and byte 10 with the one that
  // reached 25.
  const auto it = std::upper_bound(
      arrivals_.begin(), arrivals_.end(), offset,
      [](std::size_t value, const std::pair<std::size_t, Clock::time_point>& entry) {
        return value < entry.first;
      });
  // An offset not yet received gets the moment of the latest entry.
  return it == arrivals_.end() ? arrivals_.back().second : it->second;
}

Clock::time_point Line::last_arrival() const { return arrivals_.back().second; }

// ---- data files and drop files ----

std::string background_bytes() {
  std::ifstream in(e2e::source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void install_background(const e2e::TempDir& dir) { dir.write("PLEBISCO.ANS", background_bytes()); }

QuestionRecord make_question(const std::string& text, const std::vector<std::string>& answers,
                             const std::vector<int>& votes, bool own_answers) {
  QuestionRecord q;
  set_text(q.text, e2e::utf8_to_cp437(text));
  // Answers beyond max_answers are dropped, and so are their votes.
  const std::size_t count = std::min<std::size_t>(answers.size(), max_answers);
  for (std::size_t i = 0; i < count; ++i) set_text(q.answers[i], e2e::utf8_to_cp437(answers[i]));
  q.answer_count = static_cast<std::int16_t>(count);
  unsigned total = 0;
  // The vote list may be shorter than the answers; the rest keep the record's initial value. Three
  // answers with votes 5 and 2 give a total of 7.
  for (std::size_t i = 0; i < count && i < votes.size(); ++i) {
    q.votes[i] = static_cast<std::uint16_t>(votes[i]);
    total += static_cast<unsigned>(votes[i]);
  }
  q.total_votes = static_cast<std::uint16_t>(total);
  q.own_answers = own_answers ? 1 : 0;
  set_text(q.author, "Sven Sysop");
  // A fixed time keeps the record the same from one run to the next.
  q.created = 757382400;
  return q;
}

void write_questions(const e2e::TempDir& dir, const std::vector<QuestionRecord>& questions) {
  std::string all;
  for (const QuestionRecord& q : questions) {
    QuestionBytes bytes{};
    encode_question(q, bytes);
    all.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The records are joined without separators, so the record size passed here is what splits them
  // again.
  write_data_file(dir, question_file_name, all, question_record_size);
}

void write_data_file(const e2e::TempDir& dir, const char* name, const std::string& records,
                     std::size_t record_size) {
  // O_TRUNC drops an earlier file of this name, so no old records remain behind a shorter new set.
  const int fd = ::open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "bench: cannot create %s\n", name);
    std::exit(1);
  }
  for (std::size_t at = 0; at < records.size(); at += record_size) {
    // The last write is shorter when the data is no multiple of the record size: 500 bytes at 236
    // go out as 236, 236 and 28.
    const std::size_t n = std::min(record_size, records.size() - at);
    // A short write counts as a failure too, since it would leave a partial record and shift those
    // after it.
    if (::write(fd, records.data() + at, n) != static_cast<ssize_t>(n)) {
      std::fprintf(stderr, "bench: cannot write %s\n", name);
      std::exit(1);
    }
  }
  ::close(fd);
}

std::string exitinfo_record(const std::string& name, const std::string& location) {
  // Starts as zeros, so fields not set below read as zero or as empty text.
  std::string record(476, '\0');
  // Replaces as many bytes as it puts in, which keeps the record at 476 bytes as long as the field
  // fits.
  auto put = [&record](std::size_t at, std::string_view bytes) { record.replace(at, bytes.size(), bytes); };
  // A length byte, then the characters: "19:30" becomes 5 and five bytes. The length is taken
  // after conversion, and must fit in one byte.
  auto text = [](const std::string& value) {
    const std::string cp = e2e::utf8_to_cp437(value);
    return std::string(1, static_cast<char>(cp.size())) + cp;
  };
  // Numbers are stored low byte first: 00 96 is 0x9600, or 38400. The explicit length is needed
  // because a plain literal would end at the zero byte.
  put(0, std::string("\x00\x96", 2));  // 38400 bit/s
  put(241, text(name));
  put(277, text(location));
  put(303, text("GEHEIM"));
  put(319, text("040 1234567"));
  put(345, text("19:30"));
  put(351, text("01/15/94"));
  put(360, "\x0A");                       // ANSI and screen clearing
  put(373, std::string("\x64\x00", 2));   // security 100
  put(375, std::string("\x11\x00", 2));   // times on 17
  put(389, std::string("\x19\x00", 2));   // 25 lines
  put(400, text("04:00"));
  put(420, text("20:15"));
  put(435, std::string("\x3C\x00", 2));   // 60 minutes
  return record;
}

e2e::DoorOptions caller_session(const e2e::TempDir& dir, const std::string& name, int node,
                                bool with_exitinfo) {
  e2e::DoorSysCaller who;
  who.name = name;
  who.node = node;
  who.lines = 52;
  const std::string drop = e2e::write_door_sys(dir, who);
  // Uses the location from the same caller data as DOOR.SYS, so both drop files agree.
  if (with_exitinfo)
    dir.write("NODE" + std::to_string(node) + "/EXITINFO.BBS", exitinfo_record(name, who.location));
  e2e::DoorOptions options = e2e::remote_session(dir, drop);
  // The node number here matches the one in the drop files and in the NODE directory.
  options.environment.push_back({"TASK", std::to_string(node)});
  options.typing = e2e::typing_without_pauses(static_cast<unsigned>(node));
  return options;
}

// ---- a running door, from /proc ----

namespace {

// A file that cannot be opened gives an empty string, which the readers below turn into their own
// fallback or -1.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

long status_value(const std::string& status, const char* field) {
  // The leading line break ties the match to the start of a line; without it
  // "voluntary_ctxt_switches" would also match inside "nonvoluntary_ctxt_switches".
  const std::string key = std::string("\n") + field + ":";
  const std::size_t at = ("\n" + status).find(key);
  if (at == std::string::npos) return -1;
  // The position was found in a copy one character longer, hence the -1. For "VmRSS:" at the very
  // start, 0 + 7 - 1 = 6 is just past the colon; strtol skips the blanks and stops before "kB".
  return std::strtol(status.c_str() + at + key.size() - 1, nullptr, 10);
}

}  // namespace

double cpu_seconds(pid_t pid) {
  // The scheduler's own count, in nanoseconds, where the kernel keeps it.
  std::istringstream schedstat(read_text("/proc/" + std::to_string(pid) + "/schedstat"));
  unsigned long long on_cpu_ns = 0;
  if (schedstat >> on_cpu_ns) return static_cast<double>(on_cpu_ns) / 1e9;
  // Otherwise user and system time, in clock ticks.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a closing one, so fields
  // are counted from the last ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the space after it, so the first field read is the state.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  // After the command name: field 3 (state) first; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::atoll(field.c_str());
    if (number == 15) stime = std::atoll(field.c_str());
  }
  // Still -1 when the line ended before both fields were read.
  if (utime < 0 || stime < 0) return -1;
  // Ticks to seconds: 150 + 50 ticks at 100 a second make 2.0.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long context_switches(pid_t pid) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const long voluntary = status_value(status, "voluntary_ctxt_switches");
  const long forced = status_value(status, "nonvoluntary_ctxt_switches");
  // One missing count makes the sum meaningless, so no partial figure is returned.
  if (voluntary < 0 || forced < 0) return -1;
  return voluntary + forced;
}

long status_kb(pid_t pid, const char* field) {
  return status_value(read_text("/proc/" + std::to_string(pid) + "/status"), field);
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The first matching line decides, so on a machine with several processors the first one
    // listed is named.
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      // Skips the colon and the space behind it.
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown";
}

}  // namespace bench
