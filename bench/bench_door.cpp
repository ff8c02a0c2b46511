// Benchmarks of the real binary through the end-to-end harness: bytes on the wire for an ANSI
// caller against the cells they change, idle CPU, start-up time, sixteen nodes voting on one
// question file, and the resident size of a session. Prints each table as it is done and
// writes them all as Markdown to the file named by --markdown.
//
//   bench_door [--quick] [--only wire,idle,startup,contention,memory] [--markdown FILE]
//              [--dump DIR]
//
// --quick shortens the long waits (idle 60 s, repeated runs, 1000 menus) for a trial run; the
// published figures come from a run without it. --dump writes the bytes of every wire step to
// DIR/NN.bytes, for a look at where they go.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/door_driver.h"
#include "bench/report.h"
#include "platform/shared_file.h"
#include "tests/e2e/harness/keys.h"

namespace bench {
namespace {

struct Settings {
  bool quick = false;
  std::set<std::string> only;
  std::string markdown_path;
  std::string dump_dir;  // where the wire steps' bytes go, one file a step
  bool wants(const std::string& name) const { return only.empty() || only.count(name) > 0; }
};

// Failures of a benchmark's own steps end the whole run with a message: a figure taken from a
// run that went astray would be worse than none.
[[noreturn]] void fail(const std::string& what, e2e::DoorProcess* door = nullptr) {
  std::fprintf(stderr, "bench_door: %s\n", what.c_str());
  if (door) std::fprintf(stderr, "%s\n", door->dump().c_str());
  std::exit(1);
}

void need(bool ok, const std::string& what, e2e::DoorProcess* door = nullptr) {
  if (!ok) fail(what, door);
}

void start(e2e::DoorProcess& door, const e2e::DoorOptions& options) {
  const ::testing::AssertionResult started = door.start(options);
  if (!started) fail(std::string("cannot start the door: ") + started.message());
}

std::string key(e2e::Key k) { return e2e::key_bytes(k, e2e::TerminalType::ansi_bbs); }

// The last item of the main menu, after its hotkey letter (which has a colour of its own).
constexpr const char* main_menu_last_item = "schen einer Frage";
constexpr Milliseconds quiet(400);

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

long peak_of_wire_session_kb = -1;  // VmHWM of the door that the wire benchmark drove

// ---- 1. bytes on the wire ----

std::vector<QuestionRecord> wire_questions() {
  std::vector<QuestionRecord> questions;
  questions.push_back(make_question(
      "Welches Modem benutzt Du für Deine Anrufe in dieser Mailbox?",
      {"2400 bit/s ohne Fehlerkorrektur", "2400 bit/s mit MNP 5", "9600 bit/s V.32",
       "14400 bit/s V.32bis", "16800 bit/s HST", "19200 bit/s V.32terbo", "28800 bit/s V.34",
       "33600 bit/s V.34+", "ISDN mit 64000 bit/s", "Akustikkoppler"},
      {7, 3, 12, 0, 5, 1, 9, 2, 4, 6}));
  const char* texts[] = {
      "Wie oft rufst Du diese Mailbox in der Woche an?",
      "Welches Terminalprogramm benutzt Du am liebsten?",
      "Sollen die Nachrichtenbretter länger aufgehoben werden?",
      "Welches Betriebssystem läuft auf Deinem Rechner?",
      "Wie findest Du das neue Dateiverzeichnis?",
      "Soll es einen zweiten Node geben?",
      "Welche Spiele-Door soll als nächste kommen?",
      "Wie lange bleibst Du im Schnitt pro Anruf?",
      "Liest Du die Bulletins beim Einloggen?",
      "Welches Packprogramm benutzt Du?",
      "Wie bist Du auf diese Mailbox gekommen?",
  };
  for (const char* text : texts)
    questions.push_back(make_question(text, {"Ja", "Nein", "Weiss nicht"}, {4, 2, 1}));
  return questions;
}

struct WireRow {
  std::string what;
  long long bytes;
  int cells;
};

Table wire_table(const std::vector<WireRow>& measured) {
  Table t;
  t.title = "Bytes on the wire for an ANSI caller";
  t.note =
      "One remote ANSI caller (DOOR.SYS, `DOOR_LINK=stdio` on a socket pair) with the shipped "
      "background `assets/PLEBISCO.ANS` (441 bytes, sent byte for byte before every poll screen). "
      "Bytes are everything the door sent for the step; changed cells are the cells of the "
      "caller's 80 x 25 screen (libvterm, code page 437) that differ before and after the step "
      "(glyph or colour; two blanks differ only by their background). Seconds assume 10 bits a "
      "byte (8N1) and a line that carries nothing else. Where a menu closes into the next screen "
      "the restore is cut off at the first byte of that screen's background file.";
  t.columns = {"Step", "Bytes", "Changed cells", "Bytes per changed cell", "2400 bit/s",
               "14400 bit/s", "33600 bit/s"};
  for (const WireRow& r : measured) {
    const double bits = static_cast<double>(r.bytes) * 10.0;
    t.rows.push_back({r.what, integer(r.bytes), integer(r.cells),
                      r.cells > 0 ? fixed(static_cast<double>(r.bytes) / r.cells, 2) : "-",
                      fixed(bits / 2400.0, 2) + " s", fixed(bits / 14400.0, 2) + " s",
                      fixed(bits / 33600.0, 3) + " s"});
  }
  return t;
}

Table run_wire(const Settings& settings) {
  e2e::TempDir dir;
  install_background(dir);
  write_questions(dir, wire_questions());
  e2e::DoorProcess door;
  start(door, caller_session(dir, "Hans Tester", 1));
  Line line(door);
  const std::string background = background_bytes();
  std::vector<WireRow> rows;
  auto record = [&](const std::string& what, std::size_t from, std::size_t to, int cells) {
    rows.push_back({what, static_cast<long long>(to - from), cells});
    if (settings.dump_dir.empty()) return;
    char name[16];
    std::snprintf(name, sizeof name, "/%02zu.bytes", rows.size());
    std::ofstream out(settings.dump_dir + name, std::ios::binary | std::ios::trunc);
    out << what << "\n" << line.received().substr(from, to - from);
  };

  // A step from `mark` to the quiet end of the output, against the screen `before`.
  auto measure = [&](const std::string& what, std::size_t mark, const Cells& before) {
    need(line.settle(quiet), "output of \"" + what + "\" did not stop", &door);
    record(what, mark, line.size(), changed_cells(before, snapshot(line.screen())));
  };
  // A menu closed by a key, up to the background file of the next screen; then that screen.
  auto measure_close = [&](const std::string& close_what, const std::string& next_what,
                           const std::string& keys, const char* next_text) {
    const std::size_t mark = line.size();
    const Cells before = snapshot(line.screen());
    line.send(keys);
    const std::size_t at = line.wait_for_bytes(background, mark);
    need(at != std::string::npos, "no next screen after \"" + close_what + "\"", &door);
    line.skip_to(at);
    need(line.expect(next_text), "\"" + std::string(next_text) + "\" did not come", &door);
    const Cells restored = replay(std::string_view(line.received()).substr(0, at));
    record(close_what, mark, at, changed_cells(before, restored));
    measure(next_what, at, restored);
  };

  need(line.expect(main_menu_last_item), "no main menu", &door);
  need(line.settle(quiet), "the main menu did not finish", &door);
  {
    const std::size_t at = line.received().find(background);
    need(at != std::string::npos, "the background file was not sent", &door);
    const Cells before = replay(std::string_view(line.received()).substr(0, at));
    record("Main screen, first draw (background, banners, status, menu)", at, line.size(),
           changed_cells(before, snapshot(line.screen())));
  }
  {
    const std::size_t mark = line.size();
    const Cells before = snapshot(line.screen());
    line.send(key(e2e::Key::down));
    measure("One highlight move (cursor down in the main menu)", mark, before);
  }
  {
    const std::size_t mark = line.size();
    const Cells before = snapshot(line.screen());
    std::string burst;
    for (int i = 0; i < 5; ++i) burst += key(e2e::Key::down);
    line.send(burst);
    measure("Five highlight moves sent at once", mark, before);
  }
  measure_close("Closing the main menu (restore)", "Question list, first page (frame, hint, ten items)",
                "B", "[Seite 1]");
  {
    const std::size_t mark = line.size();
    const Cells before = snapshot(line.screen());
    line.send(key(e2e::Key::right));
    need(line.expect("[Seite 2]"), "no second page", &door);
    measure("Question list, next page (hint, menu restore, two items)", mark, before);
  }
  {
    const std::size_t mark = line.size();
    const Cells before = snapshot(line.screen());
    line.send(key(e2e::Key::left));
    need(line.expect("[Seite 1]"), "no first page again", &door);
    measure("Question list, previous page (hint, ten items)", mark, before);
  }
  measure_close("Closing a ten-item question list (restore)", "Main screen, drawn again after an operation",
                key(e2e::Key::escape), main_menu_last_item);
  line.send("A");
  need(line.expect("[Seite 1]"), "no results list", &door);
  need(line.settle(quiet), "the results list did not finish", &door);
  {
    const std::size_t mark = line.size();
    const Cells before = snapshot(line.screen());
    line.send("A");
    need(line.expect("gestellt!"), "no results screen", &door);
    measure("Results of a ten-answer question (whole screen)", mark, before);
  }
  peak_of_wire_session_kb = status_kb(door.pid(), "VmHWM");
  line.send("\r");
  need(line.expect("[Seite 1]"), "no list after the results", &door);
  need(line.settle(quiet), "the list did not finish", &door);
  line.send(key(e2e::Key::escape));
  need(line.expect(main_menu_last_item), "no main menu at the end", &door);
  need(line.settle(quiet), "the main menu did not finish", &door);
  line.send(key(e2e::Key::escape));
  need(door.wait_exit().exited_with(0), "the door did not end with 0", &door);
  return wire_table(rows);
}

// ---- 2. idle CPU ----

Table run_idle(const Settings& settings) {
  Table t;
  t.title = "Idle CPU";
  const int idle_seconds = settings.quick ? 5 : 60;
  t.note =
      "Time on a processor (the scheduler's count in `/proc/<pid>/schedstat`, in nanoseconds) "
      "and wake-ups (voluntary and involuntary context switches, `/proc/<pid>/status`) of one "
      "door while it waits. Goals: "
      "nothing measurable in the main menu; under 1 % of a core while it waits for a data file "
      "that another process holds (the door gives up after 20 seconds, as `open_shared` does).";
  t.columns = {"Wait", "Wall seconds", "CPU milliseconds", "Share of a core", "Wake-ups per second"};
  auto row = [&t](const std::string& what, double wall, double cpu, long switches) {
    t.rows.push_back({what, fixed(wall, 1), fixed(cpu * 1000.0, 2), fixed(100.0 * cpu / wall, 4) + " %",
                      fixed(static_cast<double>(switches) / wall, 1)});
  };

  {
    e2e::TempDir dir;
    install_background(dir);
    e2e::DoorProcess door;
    start(door, caller_session(dir, "Hans Tester", 1));
    Line line(door);
    need(line.expect(main_menu_last_item), "no main menu", &door);
    need(line.settle(Milliseconds(1000)), "the main menu did not finish", &door);
    const double cpu0 = cpu_seconds(door.pid());
    const long switches0 = context_switches(door.pid());
    const Clock::time_point t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(idle_seconds)) line.pump(25);
    const double wall = seconds_between(t0, Clock::now());
    row("Main menu, no key (" + std::to_string(idle_seconds) + " s)", wall,
        cpu_seconds(door.pid()) - cpu0, context_switches(door.pid()) - switches0);
    line.send(key(e2e::Key::escape));
    need(door.wait_exit().exited_with(0), "the idle door did not end with 0", &door);
  }
  {
    e2e::TempDir dir;
    install_background(dir);
    write_questions(dir, wire_questions());
    e2e::DoorProcess door;
    start(door, caller_session(dir, "Hans Tester", 1));
    Line line(door);
    need(line.expect(main_menu_last_item), "no main menu", &door);
    need(line.settle(quiet), "the main menu did not finish", &door);
    platform::FileError error = platform::FileError::none;
    platform::SharedFile held =
        platform::open_shared_file(dir.file(question_file_name).c_str(), platform::SharedMode::read_write, error);
    need(held.is_open(), "cannot hold the question file");
    const double cpu0 = cpu_seconds(door.pid());
    const long switches0 = context_switches(door.pid());
    const Clock::time_point t0 = line.send("B");
    need(line.expect("Es wurden bisher noch keine Fragen eingegeben!", Milliseconds(60000)),
         "the door did not give up on the held file", &door);
    const double wall = seconds_between(t0, line.last_arrival());
    row("Question file held by another process, until the door gives up", wall,
        cpu_seconds(door.pid()) - cpu0, context_switches(door.pid()) - switches0);
    held.close();
    line.send("\r");
    need(line.expect(main_menu_last_item), "no main menu after the message", &door);
    need(line.settle(quiet), "the main menu did not finish", &door);
    line.send(key(e2e::Key::escape));
    need(door.wait_exit().exited_with(0), "the waiting door did not end with 0", &door);
  }
  return t;
}

// ---- 3. start-up ----

Table run_startup(const Settings& settings) {
  const int runs = settings.quick ? 3 : 21;
  e2e::TempDir dir;
  install_background(dir);
  write_questions(dir, wire_questions());
  const e2e::DoorOptions options = caller_session(dir, "Hans Tester", 1, true);
  std::vector<double> total, first_byte, probe_wait;
  for (int run = 0; run <= runs; ++run) {  // run 0 warms the caches and creates the user file
    e2e::DoorProcess door;
    const Clock::time_point t0 = Clock::now();
    start(door, options);
    Line line(door);
    need(line.expect(main_menu_last_item), "no main menu", &door);
    need(line.settle(quiet), "the main menu did not finish", &door);
    const std::size_t probe = line.received().find("!|1K|");
    if (run > 0) {
      total.push_back(ms_between(t0, line.last_arrival()));
      first_byte.push_back(ms_between(t0, line.arrival(0)));
      if (probe != std::string::npos)
        probe_wait.push_back(ms_between(line.arrival(probe), line.arrival(probe + 50)));
    }
    line.send(key(e2e::Key::escape));
    need(door.wait_exit().exited_with(0), "the door did not end with 0", &door);
  }
  Table t;
  t.title = "Start-up";
  t.note = "From the fork and exec of the door to the last byte of its first main screen, for a "
           "remote ANSI caller with a 52-line DOOR.SYS and a 476-byte EXITINFO.BBS beside it, a "
           "question file of 12 questions and a user file that holds the caller; " +
           std::to_string(runs) +
           " runs after one warm-up run. The RIP probe is sent to every remote caller whose drop "
           "file does not set RIP, and an ANSI terminal that is not a RIP terminal never answers "
           "it, so the door waits its 12 clock ticks (about 0.66 s).";
  t.columns = {"Figure", "Median", "Fastest", "Slowest"};
  auto row = [&t](const std::string& what, const std::vector<double>& values) {
    if (values.empty()) return;
    t.rows.push_back({what, fixed(median(values), 1) + " ms",
                      fixed(*std::min_element(values.begin(), values.end()), 1) + " ms",
                      fixed(*std::max_element(values.begin(), values.end()), 1) + " ms"});
  };
  row("Exec to the last byte of the first main screen", total);
  row("Exec to the first byte", first_byte);
  row("of which the RIP probe waits for a reply", probe_wait);
  std::vector<double> without_probe;
  for (std::size_t i = 0; i < total.size() && i < probe_wait.size(); ++i)
    without_probe.push_back(total[i] - probe_wait[i]);
  row("Start-up without the RIP probe's wait", without_probe);
  return t;
}

// ---- 4. contention ----

struct VoterResult {
  std::string failure;
  std::vector<double> latencies_ms;  // answer key to the first byte of the results screen
  std::vector<double> cycles_ms;     // end of one results screen to the end of the next
  Clock::time_point first_key{};
  Clock::time_point last_result{};
};

constexpr int contention_doors = 16;
constexpr int contention_questions = 12;

void vote_on_all(Line& line, int index, VoterResult& result) {
  const std::string background = background_bytes();
  auto step = [&](bool ok, const std::string& what) {
    if (!ok && result.failure.empty()) result.failure = what;
    return ok;
  };
  if (!step(line.expect(main_menu_last_item), "main menu")) return;
  line.send("B");
  for (int q = 0; q < contention_questions; ++q) {
    if (!step(line.expect("[Seite 1]"), "picker before vote " + std::to_string(q + 1))) return;
    line.send("A");
    if (!step(line.expect(" Gebe Deine Antwort ein"), "answer screen " + std::to_string(q + 1))) return;
    const char answer = static_cast<char>('A' + (index + q) % 3);
    const Clock::time_point pressed = line.send(std::string(1, answer));
    if (q == 0) result.first_key = pressed;
    const std::size_t at = line.wait_for_bytes(background, line.position());
    if (!step(at != std::string::npos, "results " + std::to_string(q + 1))) return;
    line.skip_to(at);
    result.latencies_ms.push_back(ms_between(pressed, line.arrival(at)));
    if (!step(line.expect("gestellt!"), "end of results " + std::to_string(q + 1))) return;
    const Clock::time_point ended = line.arrival(line.position() - 1);
    if (q > 0) result.cycles_ms.push_back(ms_between(result.last_result, ended));
    result.last_result = ended;
    line.send("\r");
  }
  if (!step(line.expect("Du hast auf alle Fragen geantwortet!"), "all answered")) return;
  line.send("\r");
  if (!step(line.expect(main_menu_last_item), "main menu at the end")) return;
  line.settle(quiet);
  line.send(key(e2e::Key::escape));
  if (!step(line.door().wait_exit().exited_with(0), "exit 0")) return;
}

Table run_contention() {
  e2e::TempDir dir;
  install_background(dir);
  std::vector<QuestionRecord> questions;
  for (int q = 0; q < contention_questions; ++q)
    questions.push_back(make_question("Frage " + std::to_string(q + 1) + ": Stimmst Du zu?",
                                      {"Ja", "Nein", "Vielleicht"}));
  write_questions(dir, questions);

  std::vector<std::unique_ptr<e2e::DoorProcess>> doors;
  std::vector<std::unique_ptr<Line>> lines;
  for (int n = 1; n <= contention_doors; ++n) {
    doors.push_back(std::make_unique<e2e::DoorProcess>());
    start(*doors.back(), caller_session(dir, "Anrufer " + std::to_string(n), n));
    lines.push_back(std::make_unique<Line>(*doors.back()));
  }
  std::vector<VoterResult> results(contention_doors);
  std::vector<std::thread> threads;
  for (int i = 0; i < contention_doors; ++i)
    threads.emplace_back([&, i] {
      vote_on_all(*lines[static_cast<std::size_t>(i)], i, results[static_cast<std::size_t>(i)]);
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < contention_doors; ++i)
    if (!results[static_cast<std::size_t>(i)].failure.empty())
      fail("caller " + std::to_string(i + 1) + ": " + results[static_cast<std::size_t>(i)].failure,
           doors[static_cast<std::size_t>(i)].get());

  std::vector<double> latencies, cycles;
  Clock::time_point first = results[0].first_key, last = results[0].last_result;
  for (const VoterResult& r : results) {
    latencies.insert(latencies.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    cycles.insert(cycles.end(), r.cycles_ms.begin(), r.cycles_ms.end());
    first = std::min(first, r.first_key);
    last = std::max(last, r.last_result);
  }
  const int votes = contention_doors * contention_questions;

  // Every vote counted: in the question file and in every caller's flags.
  std::string counted = "yes";
  const std::vector<QuestionRecord> after = read_questions(dir);
  const std::vector<UserRecord> users = read_users(dir);
  int votes_on_file = 0;
  for (std::size_t q = 0; q < after.size(); ++q) {
    unsigned sum = 0;
    for (int a = 0; a < used_answers(after[q]); ++a) sum += after[q].votes[static_cast<std::size_t>(a)];
    votes_on_file += after[q].total_votes;
    if (after[q].total_votes != contention_doors || sum != after[q].total_votes)
      counted = "no: question " + std::to_string(q + 1) + " has " + std::to_string(after[q].total_votes) +
                " votes, its answers " + std::to_string(sum);
  }
  int flags = 0;
  for (const UserRecord& user : users)
    for (int q = 0; q < contention_questions; ++q) flags += user.voted[static_cast<std::size_t>(q)];
  if (users.size() != static_cast<std::size_t>(contention_doors) || flags != votes)
    counted = "no: " + std::to_string(users.size()) + " user records with " + std::to_string(flags) + " flags";

  Table t;
  t.title = "Contention: 16 nodes voting on one question file";
  t.note =
      "Sixteen doors, each a different caller on its own node (TASK=1 to 16, own DOOR.SYS), all "
      "started at once on one question file of 12 questions and one user file. Each caller "
      "votes on all 12 questions, typing each key the moment the door's prompt for it has "
      "arrived. The time a door waits for a file is not visible from outside; the latency here "
      "is from the answer key to the first byte of the results screen, which covers the "
      "question file's open, read and write-back and the user file's read and write, with every "
      "retry of `open_shared` among them.";
  t.columns = {"Figure", "Value"};
  t.rows.push_back({"Votes", integer(votes)});
  t.rows.push_back({"Votes per second, first answer key to last results screen",
                    fixed(votes / seconds_between(first, last), 1)});
  t.rows.push_back({"Latency of a vote, median", fixed(median(latencies), 1) + " ms"});
  t.rows.push_back({"Latency of a vote, 95th percentile", fixed(percentile(latencies, 0.95), 1) + " ms"});
  t.rows.push_back({"Latency of a vote, longest (the longest wait for a file)",
                    fixed(*std::max_element(latencies.begin(), latencies.end()), 1) + " ms"});
  t.rows.push_back({"Whole cycle per vote (one results screen to the next: list, answer screen, vote), median", fixed(median(cycles), 1) + " ms"});
  t.rows.push_back({"Votes in the question file", integer(votes_on_file)});
  t.rows.push_back({"Every vote counted (total_votes, answers' votes and every caller's flags)", counted});
  return t;
}

// ---- 6. memory ----

Table run_memory(const Settings& settings) {
  const int cycles = settings.quick ? 100 : 1000;
  e2e::TempDir dir;
  install_background(dir);
  e2e::DoorProcess door;
  start(door, caller_session(dir, "Hans Tester", 1));
  Line line(door);
  need(line.expect(main_menu_last_item), "no main menu", &door);
  need(line.settle(quiet), "the main menu did not finish", &door);
  // One open and close of the main menu: "Anzeigen" without a question file gives a message at
  // once; its key brings the main menu back.
  auto cycle = [&](int n) {
    line.send("A");
    need(line.expect("Es wurden bisher noch keine Fragen eingegeben!"), "no message in cycle " + std::to_string(n), &door);
    line.send("\r");
    need(line.expect(main_menu_last_item), "no main menu in cycle " + std::to_string(n), &door);
  };
  cycle(1);
  need(line.settle(quiet), "the main menu did not finish", &door);
  const long after_one = status_kb(door.pid(), "VmRSS");
  for (int n = 2; n <= cycles; ++n) cycle(n);
  need(line.settle(quiet), "the main menu did not finish", &door);
  const long after_all = status_kb(door.pid(), "VmRSS");
  const long peak = status_kb(door.pid(), "VmHWM");
  line.send(key(e2e::Key::escape));
  need(door.wait_exit().exited_with(0), "the door did not end with 0", &door);

  Table t;
  t.title = "Memory";
  t.note = "Resident size (`VmRSS`) and peak resident size (`VmHWM`) from `/proc/<pid>/status` of a "
           "remote session, in kB. Each open and close of the main menu is the item \"Anzeigen der "
           "Antworten\" without a question file (its message, a key) and the main screen drawn again.";
  t.columns = {"Figure", "kB"};
  t.rows.push_back({"Resident after the main menu opened and closed once", integer(after_one)});
  t.rows.push_back({"Resident after " + std::to_string(cycles) + " times", integer(after_all)});
  t.rows.push_back({"Difference", integer(after_all - after_one)});
  t.rows.push_back({"Peak resident of that session", integer(peak)});
  if (peak_of_wire_session_kb >= 0)
    t.rows.push_back({"Peak resident of the session that browsed lists and results (bytes on the wire)",
                      integer(peak_of_wire_session_kb)});
  return t;
}

Settings parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      s.quick = true;
    } else if (a == "--markdown" && i + 1 < argc) {
      s.markdown_path = argv[++i];
    } else if (a == "--dump" && i + 1 < argc) {
      s.dump_dir = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      std::stringstream names(argv[++i]);
      std::string name;
      while (std::getline(names, name, ',')) s.only.insert(name);
    } else {
      std::fprintf(stderr,
                   "usage: bench_door [--quick] [--only wire,idle,startup,contention,memory] "
                   "[--markdown FILE] [--dump DIR]\n");
      std::exit(2);
    }
  }
  return s;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  const Settings settings = parse(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  std::string all;
  auto done = [&all](const Table& table) {
    const std::string text = markdown(table);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    all += text;
  };
  if (settings.wants("wire")) done(run_wire(settings));
  if (settings.wants("idle")) done(run_idle(settings));
  if (settings.wants("startup")) done(run_startup(settings));
  if (settings.wants("contention")) done(run_contention());
  if (settings.wants("memory")) done(run_memory(settings));
  if (!settings.markdown_path.empty()) {
    std::ofstream out(settings.markdown_path, std::ios::binary | std::ios::trunc);
    out << all;
    if (!out) {
      std::fprintf(stderr, "bench_door: cannot write %s\n", settings.markdown_path.c_str());
      return 1;
    }
  }
  return 0;
}
