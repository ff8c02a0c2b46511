// Benchmarks of the real binary through the end-to-end harness: bytes on the wire for an ANSI
// caller against the cells they change, a scripted session's system calls, CPU and TCP
// segments per screen (and its bytes against a recording), idle CPU, start-up time with and
// without answers to the probes, thirty-two nodes voting on a full question file, and vote
// cycles with the resident size of a session. Each figure that has a goal is held against it
// in a closing table. Prints each table as it is done and writes them all as Markdown to the
// file named by --markdown.
//
//   bench_door [--quick] [--only wire,session,idle,startup,contention,memory]
//              [--markdown FILE] [--dump DIR] [--record-wire] [--before FILE]
//
// --quick shortens the long waits (idle 60 s, repeated runs, vote counts) for a trial run; the
// published figures come from a run without it. --dump writes the bytes of every wire step to
// DIR/NN.bytes, for a look at where they go. --record-wire writes the scripted session's bytes
// to bench/wire-reference, the recording later runs are compared with. --before names the
// document of an earlier run, whose goal figures stand beside this run's.
#include <netinet/in.h>
#include <linux/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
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
#include "bench/syscall_count.h"
#include "platform/shared_file.h"
#include "tests/e2e/harness/keys.h"

namespace bench {
namespace {

// The options parse reads from the command line; main hands them as const to each benchmark. An
// empty path or directory means that the output or comparison was not asked for.
struct Settings {
  bool quick = false;
  std::set<std::string> only;
  std::string markdown_path;
  std::string dump_dir;  // where the wire steps' bytes go, one file a step
  bool record_wire = false;
  std::string before_path;  // an earlier run's document: its goal figures as a column
  // An empty set selects every benchmark, so a run without --only does them all; as soon as one
  // name is in the set, the others are left out.
  bool wants(const std::string& name) const { return only.empty() || only.count(name) > 0; }
};

// Failures of a benchmark's own steps end the whole run with a message: a figure taken from a
// run that went astray would be worse than none.
[[noreturn]] void fail(const std::string& what, e2e::DoorProcess* door = nullptr) {
  // The exit status 1 stands for a step that went wrong, where parse uses 2 for a bad command
  // line. The door's dump follows the message when the caller passes the door, and shows the state
  // it was in.
  std::fprintf(stderr, "bench_door: %s\n", what.c_str());
  if (door) std::fprintf(stderr, "%s\n", door->dump().c_str());
  std::exit(1);
}

// Unlike an assert, this is part of the normal flow: the condition passed in is mostly the step
// itself, such as waiting for a text or for the exit, so a call must never be compiled out. The
// message is built on each call, also when the step succeeds.
void need(bool ok, const std::string& what, e2e::DoorProcess* door = nullptr) {
  if (!ok) fail(what, door);
}

// The harness reports a failed start as a googletest result. There is no test framework running
// here to act on it, so it is turned into the end of the run.
void start(e2e::DoorProcess& door, const e2e::DoorOptions& options) {
  const ::testing::AssertionResult started = door.start(options);
  if (!started) fail(std::string("cannot start the door: ") + started.message());
}

// Key bytes depend on the terminal, and this helper fixes them to ANSI. Code that also serves the
// AVATAR caller, such as run_script, has to call e2e::key_bytes with its own type instead.
std::string key(e2e::Key k) { return e2e::key_bytes(k, e2e::TerminalType::ansi_bbs); }

// The last item of the main menu, after its hotkey letter (which has a colour of its own).
constexpr const char* main_menu_last_item = "schen einer Frage";
// How long the line must be silent before a screen counts as complete. The silence is not part of
// the time figures, because those end at the arrival time of the last byte and not when settle
// returns.
constexpr Milliseconds quiet(400);

// Works on its own copy, so the sort does not disturb the caller's order; run_startup relies on
// that when it pairs its figures by run. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The rank is rounded to the nearest sample, with no interpolation. With 640 latencies and p =
  // 0.99 this is 0.99 * 639 + 0.5 = 633.11, so index 633, and six slower samples lie above it.
  // With four values the median is index 2, the upper of the middle two.
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

long peak_of_wire_session_kb = -1;  // VmHWM of the door that the wire benchmark drove
// The benchmarks append here while they run, and main turns the list into the closing table. Only
// the main thread appends; the voter threads of the contention benchmark leave their figures in
// VoterResult.
std::vector<Goal> goals;            // every figure with a goal, in the order measured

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
  // A byte costs ten bits on the line. 441 bytes are 4410 bits, which take 1.84 s at 2400 bit/s
  // and 0.131 s at 33600. A step that changed no cell gets a dash, since there is nothing to
  // divide by.
  for (const WireRow& r : measured) {
    const double bits = static_cast<double>(r.bytes) * 10.0;
    t.rows.push_back({r.what, integer(r.bytes), integer(r.cells),
                      r.cells > 0 ? fixed(static_cast<double>(r.bytes) / r.cells, 2) : "-",
                      fixed(bits / 2400.0, 2) + " s", fixed(bits / 14400.0, 2) + " s",
                      fixed(bits / 33600.0, 3) + " s"});
  }
  return t;
}

// One session serves all rows. The received bytes form one growing buffer, and a row is a range of
// offsets in it together with the cells that differ between the screens at both ends. Each step
// starts from the screen the one before left behind, so steps can't be reordered or dropped on
// their own.
Table run_wire(const Settings& settings) {
  // Declared before the door so that it is destroyed after it: the directory has to outlive the
  // process that works in it. The other benchmarks keep the same order.
  e2e::TempDir dir;
  install_background(dir);
  write_questions(dir, wire_questions());
  e2e::DoorProcess door;
  start(door, caller_session(dir, "Hans Tester", 1));
  Line line(door);
  const std::string background = background_bytes();
  std::vector<WireRow> rows;
  // Takes the half-open range from `from` to `to`. The row is added first because the dump file
  // takes its number from the row count, so the first step goes to 01.bytes. The dump begins with
  // a line that names the step, then come the raw bytes.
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
    // The search starts at `mark` because the buffer already holds the background of earlier
    // screens, and an older copy would give a wrong split.
    const std::size_t at = line.wait_for_bytes(background, mark);
    need(at != std::string::npos, "no next screen after \"" + close_what + "\"", &door);
    // Moves the reading position to the start of the new screen, so that `next_text` is looked for
    // there and not in the restore before it.
    line.skip_to(at);
    need(line.expect(next_text), "\"" + std::string(next_text) + "\" did not come", &door);
    // The live screen can't show the state at the split, since later bytes may have reached it by
    // now. The bytes up to `at` are therefore played into a screen of their own.
    const Cells restored = replay(std::string_view(line.received()).substr(0, at));
    record(close_what, mark, at, changed_cells(before, restored));
    measure(next_what, at, restored);
  };

  need(line.expect(main_menu_last_item), "no main menu", &door);
  need(line.settle(quiet), "the main menu did not finish", &door);
  {
    // What the door sent before its background file, such as the terminal probe, belongs to
    // start-up and not to the first screen. The row starts at the background, and its old screen
    // is rebuilt from the bytes before it.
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
    // All five keys go out in one send, so the door can find several of them waiting at once. The
    // row stands next to the single move, which shows what a burst costs against five separate
    // moves.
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
    // Waiting for the page's text first makes sure the answer has begun. With settle alone, a
    // pause before the first byte could pass for the end of the output.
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
  // These steps only lead to the results screen and get no row. The list must still be complete
  // before the next mark is taken, or its last bytes would be counted as part of the results.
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
  // The door has to leave by its own menu and end with 0 before the rows are used, so a session
  // that broke near its end gives no table.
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
      "nothing measurable in the main menu (under 0.01 % of a core); under 0.05 % of a core "
      "while it waits for a data file that another process holds, giving up after 20 seconds.";
  t.columns = {"Wait", "Wall seconds", "CPU milliseconds", "Share of a core", "Wake-ups per second"};
  // Takes the CPU time in seconds and returns the share in percent, unrounded, so that the goal is
  // judged on the exact value and not on the printed one. 6 ms of CPU in 60 s are 0.01 %, which is
  // the limit of the main menu's goal.
  auto row = [&t](const std::string& what, double wall, double cpu, long switches) {
    t.rows.push_back({what, fixed(wall, 1), fixed(cpu * 1000.0, 2), fixed(100.0 * cpu / wall, 4) + " %",
                      fixed(static_cast<double>(switches) / wall, 1)});
    return 100.0 * cpu / wall;
  };

  {
    e2e::TempDir dir;
    install_background(dir);
    e2e::DoorProcess door;
    start(door, caller_session(dir, "Hans Tester", 1));
    Line line(door);
    need(line.expect(main_menu_last_item), "no main menu", &door);
    // A longer silence than elsewhere, so that what is left of the start-up work is over before
    // the counters are first read. The allowed share is so small that a few milliseconds of it
    // would spoil the figure.
    need(line.settle(Milliseconds(1000)), "the main menu did not finish", &door);
    const double cpu0 = cpu_seconds(door.pid());
    const long switches0 = context_switches(door.pid());
    const Clock::time_point t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(idle_seconds)) line.pump(25);
    const double wall = seconds_between(t0, Clock::now());
    const double share = row("Main menu, no key (" + std::to_string(idle_seconds) + " s)", wall,
                             cpu_seconds(door.pid()) - cpu0, context_switches(door.pid()) - switches0);
    goals.push_back({"Idle in the main menu, share of a core", "< 0.01 %", fixed(share, 4) + " %", share < 0.01});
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
    // This process takes the file once the menu is complete, so that the wait begins with the key
    // B below and not during start-up. `held` must stay open until the door has given up.
    platform::SharedFile held =
        platform::open_shared_file(dir.file(question_file_name).c_str(), platform::SharedMode::read_write, error);
    need(held.is_open(), "cannot hold the question file");
    const double cpu0 = cpu_seconds(door.pid());
    const long switches0 = context_switches(door.pid());
    // The time span starts when the key is sent and ends at the arrival of the message's last
    // byte, so the moment at which the harness notices the message plays no part.
    const Clock::time_point t0 = line.send("B");
    // The limit of 60 s is well above the expected 20 s: a door that gives up late is still
    // measured and misses the goal, where a tight limit would end the whole run. The file holds
    // twelve questions; the door shows the text for an empty file when it could not open it.
    need(line.expect("Es wurden bisher noch keine Fragen eingegeben!", Milliseconds(60000)),
         "the door did not give up on the held file", &door);
    const double wall = seconds_between(t0, line.last_arrival());
    const double share = row("Question file held by another process, until the door gives up", wall,
                             cpu_seconds(door.pid()) - cpu0, context_switches(door.pid()) - switches0);
    goals.push_back({"Waiting for a question file held for 20 s, share of a core", "< 0.05 %",
                     fixed(share, 4) + " %", share < 0.05});
    goals.push_back({"Waiting for a held question file: its message", "after 20 s (19.9 to 20.5 s)",
                     fixed(wall, 3) + " s", wall >= 19.9 && wall <= 20.5});
    // The file is given back before the message is answered, so the rest of the session runs
    // without a second wait.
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

// One way a caller meets the terminal probes.
struct StartupCase {
  const char* what;
  bool drop_file_sets_ansi;  // DOOR.SYS GR with EXITINFO.BBS: the ANSI probe is skipped
  bool answers_queries;      // the caller's terminal answers the ANSI probe
};

// `total` and `first_byte` get one entry for each measured run. The two wait lists get one only
// when the probe was found in the output with a byte after it, so they can be empty; run_startup
// leaves out rows that have no values.
struct StartupFigures {
  std::vector<double> total, first_byte, ansi_wait, rip_wait;
};

// Starts the door again and again in the same directory, takes times from the arrival of single
// bytes, and then leads each door to a regular exit before the next one starts.
StartupFigures time_startup(const Settings& settings, const StartupCase& c) {
  // An odd number gives the median a true middle: with 21 values it is index 10, with ten values
  // on each side.
  const int runs = settings.quick ? 3 : 21;
  e2e::TempDir dir;
  install_background(dir);
  write_questions(dir, wire_questions());
  e2e::DoorOptions options;
  if (c.drop_file_sets_ansi) {
    options = caller_session(dir, "Hans Tester", 1, true);
  } else {
    e2e::DoorSysCaller who;
    who.graphics = "NG";
    options = e2e::remote_session(dir, e2e::write_door_sys(dir, who));
    options.environment.push_back({"TASK", "1"});
    options.typing = e2e::typing_without_pauses(options.typing.seed);
  }
  options.answer_queries = c.answers_queries;
  // Only a caller without ANSI in the drop file and without an answer to the probe is asked. For
  // that caller the first screen is the question, so the timing ends at its text and not at the
  // main menu.
  const bool asks = !c.drop_file_sets_ansi && !c.answers_queries;
  const char* last_text = asks ? "Unterstützt Dein System ANSI-Grafiken [J/N]?" : main_menu_last_item;
  StartupFigures f;
  // The upper bound is included because run 0 is thrown away: 22 starts give 21 samples.
  for (int run = 0; run <= runs; ++run) {  // run 0 warms the caches and creates the user file
    // The door writes its findings back into DOOR.SYS: every run starts from the BBS's file.
    if (!c.drop_file_sets_ansi) {
      e2e::DoorSysCaller who;
      who.graphics = "NG";
      e2e::write_door_sys(dir, who);
    }
    e2e::DoorProcess door;
    // Taken before start, so the cost of creating the process is part of the figure.
    const Clock::time_point t0 = Clock::now();
    start(door, options);
    Line line(door);
    need(line.expect(last_text), std::string("no \"") + last_text + "\"", &door);
    need(line.settle(quiet), "the first screen did not finish", &door);
    // By now the line has been silent, so the last arrival is that of the first screen's final
    // byte. The keys sent further down would add to the buffer, so the figures have to be taken
    // here.
    const std::string& got = line.received();
    // The search finds the cursor position request at the start of the ANSI probe, which is taken
    // as ten bytes: its last byte lies at +9 and the next one at +10. The RIP probe is taken as
    // fifty, with +49 and +50. Each length is compared with the buffer's size before use, so no
    // arrival is asked for a byte that has not come. Where the terminal answers, the ANSI wait is
    // not recorded.
    const std::size_t ansi = got.find("\x1b[6n");
    const std::size_t rip = got.find("!|1K|");
    if (run > 0) {
      f.total.push_back(ms_between(t0, line.last_arrival()));
      f.first_byte.push_back(ms_between(t0, line.arrival(0)));
      // A probe's wait: from its last byte to the next byte the door sent.
      if (ansi != std::string::npos && !c.answers_queries && ansi + 10 < got.size())
        f.ansi_wait.push_back(ms_between(line.arrival(ansi + 9), line.arrival(ansi + 10)));
      if (rip != std::string::npos && rip + 50 < got.size())
        f.rip_wait.push_back(ms_between(line.arrival(rip + 49), line.arrival(rip + 50)));
    }
    // The timing is over at this point. The questions are answered only to reach the main menu,
    // from which the door can be closed with a normal exit.
    if (asks) {
      line.send("J");
      need(line.expect("Unterstützt Dein System RIP-Grafiken [J/N]?"), "no question for RIP", &door);
      line.send("N");
      need(line.expect(main_menu_last_item), "no main menu after the questions", &door);
      need(line.settle(quiet), "the main menu did not finish", &door);
    }
    line.send(key(e2e::Key::escape));
    need(door.wait_exit().exited_with(0), "the door did not end with 0", &door);
  }
  return f;
}

Table run_startup(const Settings& settings) {
  const StartupCase cases[] = {
      {"drop file sets ANSI", true, true},
      {"terminal answers the ANSI probe", false, true},
      {"terminal answers neither probe", false, false},
  };
  Table t;
  t.title = "Start-up";
  t.note = "From the fork and exec of the door to the last byte of its first screen, for a remote "
           "caller with a 52-line DOOR.SYS, a question file of 12 questions and a user file that "
           "holds the caller; " + std::to_string(settings.quick ? 3 : 21) +
           " runs after one warm-up run each. Three callers: one whose DOOR.SYS (GR) and "
           "EXITINFO.BBS set ANSI, so only the RIP probe is sent; one whose DOOR.SYS says NG and "
           "whose terminal answers the ANSI probe (the main screen follows the RIP probe's wait); "
           "one whose terminal answers neither probe (the first screen is the question for ANSI). "
           "A probe's wait runs from its last byte to the next byte the door sends; the rule is "
           "that it ends when the tick count passes the start + 12 ticks, 659 to 714 ms (12 ticks "
           "are 659.1 ms, 13 are 714.03 ms; the goal is held in whole milliseconds). The "
           "unanswered ANSI probe's next byte is the RIP probe, sent at once, so its figure is "
           "the wait itself; the RIP probe's next byte comes after the rest of the start-up "
           "(the user file, the first screen), so its figure is the wait and that work.";
  t.columns = {"Caller", "Figure", "Median", "Fastest", "Slowest"};
  // Gathers the ANSI waits of all callers for one goal. Only the caller who answers neither probe
  // adds to it, because time_startup records this wait for nobody else.
  std::vector<double> all_waits;
  for (const StartupCase& c : cases) {
    const StartupFigures f = time_startup(settings, c);
    auto row = [&](const std::string& what, const std::vector<double>& values) {
      if (values.empty()) return;
      t.rows.push_back({c.what, what, fixed(median(values), 1) + " ms",
                        fixed(*std::min_element(values.begin(), values.end()), 1) + " ms",
                        fixed(*std::max_element(values.begin(), values.end()), 1) + " ms"});
    };
    row("Exec to the last byte of the first screen", f.total);
    row("Exec to the first byte", f.first_byte);
    row("ANSI probe's wait for a reply", f.ansi_wait);
    row("RIP probe's wait for a reply", f.rip_wait);
    // Takes the waits off run by run, with index i standing for the same run in all lists. A total
    // of 1500 ms with waits of 690 and 680 ms leaves 130 ms. A caller without a recorded wait has
    // 0 taken off.
    std::vector<double> without;
    for (std::size_t i = 0; i < f.total.size(); ++i)
      without.push_back(f.total[i] - (i < f.rip_wait.size() ? f.rip_wait[i] : 0) -
                        (i < f.ansi_wait.size() ? f.ansi_wait[i] : 0));
    row("Start-up without the probes' waits", without);
    all_waits.insert(all_waits.end(), f.ansi_wait.begin(), f.ansi_wait.end());
  }
  // The slowest and the fastest run must both be in range, so one stray wait misses the goal.
  // Values are rounded to whole milliseconds first: 658.6 counts as 659 and passes, 714.5 becomes
  // 715 and fails.
  if (!all_waits.empty()) {
    const double low = *std::min_element(all_waits.begin(), all_waits.end());
    const double high = *std::max_element(all_waits.begin(), all_waits.end());
    goals.push_back({"Unanswered ANSI probe's wait, fastest to slowest of all runs", "659 to 714 ms",
                     fixed(low, 1) + " to " + fixed(high, 1) + " ms",
                     std::round(low) >= 659.0 && std::round(high) <= 714.0});
  }
  return t;
}

// ---- the big fixture: 200 questions, 30000 users ----

constexpr int big_questions = max_questions;  // 200
constexpr int big_users = max_users;          // 30000

// The user file and the drop files both take their names from here. They have to agree, because
// the door is meant to find the caller in the file of 30000 records and not to add a new one.
std::string voter_name(int n) { return "Anrufer " + std::to_string(n); }

// The callers 1 to `callers` are spread over the user file; every other record is a caller who
// voted on a few questions.
void write_big_fixture(const e2e::TempDir& dir, int callers) {
  install_background(dir);
  std::vector<QuestionRecord> questions;
  for (int q = 0; q < big_questions; ++q)
    questions.push_back(make_question("Frage " + std::to_string(q + 1) + ": Stimmst Du zu?",
                                      {"Ja", "Nein", "Vielleicht"}));
  write_questions(dir, questions);
  std::vector<int> slot_of(static_cast<std::size_t>(callers) + 1, -1);
  // Puts caller 1 at record 937, caller 2 at 1874 and caller 32 at 29984. 937 has no common factor
  // with 30000, so no two callers share a slot, even when the product passes the end and wraps:
  // caller 33 would land on 921.
  for (int n = 1; n <= callers; ++n) slot_of[static_cast<std::size_t>(n)] = (n * 937) % big_users;
  std::string all;
  all.reserve(static_cast<std::size_t>(big_users) * user_record_size);
  for (int i = 0; i < big_users; ++i) {
    // No vote is entered here for any record. run_contention adds up the flags of the whole file
    // and expects exactly the votes it cast, so a flag set in the fixture would make its count
    // wrong.
    UserRecord user;
    int caller = 0;
    for (int n = 1; n <= callers; ++n)
      if (slot_of[static_cast<std::size_t>(n)] == i) caller = n;
    set_text(user.name, caller ? voter_name(caller) : "Stammgast " + std::to_string(i + 1));
    UserBytes bytes{};
    encode_user(user, bytes);
    all.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  write_data_file(dir, user_file_name, all, user_record_size);
}

// ---- 4. contention ----

struct VoterResult {
  std::string failure;
  std::vector<double> latencies_ms;  // answer key to the last byte of the results screen
  Clock::time_point first_key{};
  Clock::time_point last_result{};
};

// The table's title and note state this number in words, so a change here has to be carried over
// to them.
constexpr int contention_doors = 32;

// The bytes that end a results screen (after "gestellt!"), as the scripted session saw them.
std::string results_tail;

// Runs on a thread of its own with a line and a result that no other thread touches. A failed step
// is noted and ends this voter only; the main thread reports it after all the others are done.
void vote_on(Line& line, int index, int votes, VoterResult& result) {
  auto step = [&](bool ok, const std::string& what) {
    // Keeps the first failure, which is the one nearest to the cause.
    if (!ok && result.failure.empty()) result.failure = what;
    return ok;
  };
  if (!step(line.expect(main_menu_last_item), "main menu")) return;
  line.send("B");
  for (int q = 0; q < votes; ++q) {
    if (!step(line.expect("[Seite 1]"), "picker before vote " + std::to_string(q + 1))) return;
    // The answer list offers what the caller has not voted on yet. A takes its first item, so vote
    // q falls on question q for every caller, and all doors compete for the same records.
    // run_contention's check of the counts builds on this.
    line.send("A");
    if (!step(line.expect(" Gebe Deine Antwort ein"), "answer screen " + std::to_string(q + 1))) return;
    // Shifts the choice by caller and by question: caller 0 answers A, B, C, A and so on, caller 1
    // starts with B. Votes from different nodes thus land on all three answers of a question, and
    // a lost update would show in their sum.
    const char answer = static_cast<char>('A' + (index + q) % 3);
    const Clock::time_point pressed = line.send(std::string(1, answer));
    if (q == 0) result.first_key = pressed;
    if (!step(line.expect("gestellt!"), "results " + std::to_string(q + 1))) return;
    // The search begins behind the text just matched, so the tail of the screen before can't be
    // found again. Moving past the tail then puts the last byte of this screen at position - 1,
    // and its arrival time ends the latency.
    const std::size_t end = line.wait_for_bytes(results_tail, line.position());
    if (!step(end != std::string::npos, "end of results " + std::to_string(q + 1))) return;
    line.skip_to(end + results_tail.size());
    const Clock::time_point ended = line.arrival(line.position() - 1);
    result.latencies_ms.push_back(ms_between(pressed, ended));
    result.last_result = ended;
    line.send("\r");
  }
  if (!step(line.expect("[Seite 1]"), "list after the last vote")) return;
  line.send(key(e2e::Key::escape));
  if (!step(line.expect(main_menu_last_item), "main menu at the end")) return;
  line.settle(quiet);
  line.send(key(e2e::Key::escape));
  if (!step(line.door().wait_exit().exited_with(0), "exit 0")) return;
}

// Declared ahead because the contention benchmark may need it, while the scripted session it runs
// stands further down.
void learn_results_tail();

Table run_contention(const Settings& settings) {
  // After the session benchmark the tail is already known. When contention runs without it, one
  // scripted session is run first to learn it.
  if (results_tail.empty()) learn_results_tail();
  const int votes_each = settings.quick ? 5 : 20;
  e2e::TempDir dir;
  write_big_fixture(dir, contention_doors);

  // Held by pointer so that a door stays at its address while the vector grows: each Line is built
  // on a reference to its door. The lines are declared after the doors and are therefore destroyed
  // before them.
  std::vector<std::unique_ptr<e2e::DoorProcess>> doors;
  std::vector<std::unique_ptr<Line>> lines;
  for (int n = 1; n <= contention_doors; ++n) {
    doors.push_back(std::make_unique<e2e::DoorProcess>());
    start(*doors.back(), caller_session(dir, voter_name(n), n));
    lines.push_back(std::make_unique<Line>(*doors.back()));
  }
  // Has its full size before the first thread starts, so the references the threads hold stay
  // valid. The threads take `i` by value, as the loop variable moves on while they run.
  std::vector<VoterResult> results(contention_doors);
  std::vector<std::thread> threads;
  for (int i = 0; i < contention_doors; ++i)
    threads.emplace_back([&, i] {
      vote_on(*lines[static_cast<std::size_t>(i)], i, votes_each, results[static_cast<std::size_t>(i)]);
    });
  // All voters are joined before a result is looked at, because fail ends the process and must not
  // do so with threads still at work.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < contention_doors; ++i)
    if (!results[static_cast<std::size_t>(i)].failure.empty())
      fail("caller " + std::to_string(i + 1) + ": " + results[static_cast<std::size_t>(i)].failure,
           doors[static_cast<std::size_t>(i)].get());

  std::vector<double> latencies;
  // The rate is taken over the time from the earliest first key to the latest results screen of
  // all callers, so that starting up and leaving the doors are not part of it.
  Clock::time_point first = results[0].first_key, last = results[0].last_result;
  for (const VoterResult& r : results) {
    latencies.insert(latencies.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    first = std::min(first, r.first_key);
    last = std::max(last, r.last_result);
  }
  const int votes = contention_doors * votes_each;

  // Every vote counted: the first `votes_each` questions have one vote from every caller, the
  // others none; every caller's record has exactly those flags.
  std::string counted = "yes";
  const std::vector<QuestionRecord> after = e2e::question_records(dir);
  int votes_on_file = 0;
  for (std::size_t q = 0; q < after.size(); ++q) {
    unsigned sum = 0;
    for (int a = 0; a < used_answers(after[q]); ++a) sum += after[q].votes[static_cast<std::size_t>(a)];
    votes_on_file += after[q].total_votes;
    // With 20 votes each, questions 1 to 20 must have 32 votes and the other 180 none, 640 in all.
    // The stored total and the sum of the answers are checked apart from each other, since one
    // could be right while the other lost a vote.
    const unsigned expected = static_cast<int>(q) < votes_each ? contention_doors : 0;
    if (after[q].total_votes != expected || sum != after[q].total_votes)
      counted = "no: question " + std::to_string(q + 1) + " has " + std::to_string(after[q].total_votes) +
                " votes, its answers " + std::to_string(sum);
  }
  const std::vector<UserRecord> users = e2e::user_records(dir);
  // The flags are the other half of a vote, kept in the user file. A vote counted in the question
  // file but not marked here makes this sum differ from `votes`; the number of records shows
  // whether callers were added instead of found.
  int flags = 0;
  for (const UserRecord& user : users)
    for (int q = 0; q < big_questions; ++q) flags += user.voted[static_cast<std::size_t>(q)];
  if (users.size() != static_cast<std::size_t>(big_users) || flags != votes)
    counted = "no: " + std::to_string(users.size()) + " user records with " + std::to_string(flags) + " flags";

  const double p50 = median(latencies), p99 = percentile(latencies, 0.99);
  const double longest = *std::max_element(latencies.begin(), latencies.end());
  Table t;
  t.title = "Contention: 32 nodes voting on one question file";
  t.note =
      "Thirty-two doors, each a different caller on its own node (TASK=1 to 32, own DOOR.SYS), "
      "all started at once on one question file of 200 questions and one user file of 30000 "
      "records (6.8 MB) in which every caller has a record. Each caller votes on " +
      std::to_string(votes_each) +
      " questions, typing each key the moment the door's prompt for it has arrived. The latency "
      "of a vote is from the answer key to the last byte of the results screen: the question "
      "file's open, read and write-back, the user file's write, every wait for a file that "
      "another node holds, and the whole results screen.";
  t.columns = {"Figure", "Value"};
  t.rows.push_back({"Votes", integer(votes)});
  t.rows.push_back({"Votes per second, first answer key to last results screen",
                    fixed(votes / seconds_between(first, last), 1)});
  t.rows.push_back({"Latency of a vote, median", fixed(p50, 1) + " ms"});
  t.rows.push_back({"Latency of a vote, 95th percentile", fixed(percentile(latencies, 0.95), 1) + " ms"});
  t.rows.push_back({"Latency of a vote, 99th percentile", fixed(p99, 1) + " ms"});
  t.rows.push_back({"Latency of a vote, longest", fixed(longest, 1) + " ms"});
  t.rows.push_back({"Votes in the question file", integer(votes_on_file)});
  t.rows.push_back({"Every vote counted (total_votes, answers' votes and every caller's flags)", counted});
  goals.push_back({"Contention: latency of a vote, 99th percentile", "≤ 10 ms", fixed(p99, 1) + " ms", p99 <= 10.0});
  goals.push_back({"Contention: longest latency of a vote", "≤ 20 ms", fixed(longest, 1) + " ms", longest <= 20.0});
  goals.push_back({"Contention: every vote counted", "yes", counted, counted == "yes"});
  return t;
}

// ---- 5. a scripted session: bytes, system calls, CPU, TCP segments ----

struct Step {
  std::string what;
  std::string keys;   // sent at once; empty for the start
  std::string until;  // text that ends the step (then the output settles)
};

constexpr Milliseconds step_quiet(150);

// The keys of a step act on the screen the step before ended with: the J of the second AVATAR step
// answers the question awaited in the first. Two runs of the same type give the same steps in the
// same order, which run_session needs to join their figures by index.
std::vector<Step> session_steps(e2e::TerminalType type) {
  const auto k = [type](e2e::Key which) { return e2e::key_bytes(which, type); };
  std::vector<Step> steps;
  if (type == e2e::TerminalType::avatar_bbs) {
    steps.push_back({"Question for ANSI", "", "Unterstützt Dein System ANSI-Grafiken [J/N]?"});
    steps.push_back({"Question for RIP", "J", "Unterstützt Dein System RIP-Grafiken [J/N]?"});
    steps.push_back({"Question for AVATAR", "J", "Unterstuetzt Dein System AVATAR-Grafiken [J/N]?"});
    steps.push_back({"Main screen, first draw", "J", main_menu_last_item});
  } else {
    steps.push_back({"Main screen, first draw", "", main_menu_last_item});
  }
  steps.push_back({"Main menu, one highlight move", k(e2e::Key::down), ""});
  steps.push_back({"Question list to answer", "B", "[Seite 1]"});
  steps.push_back({"Answer screen", "A", " Gebe Deine Antwort ein"});
  // run_script looks for this step by its exact name to learn the end of a results screen, so both
  // places must be renamed together.
  steps.push_back({"Vote and its results screen", "A", "gestellt!"});
  steps.push_back({"Question list again", "\r", "[Seite 1]"});
  steps.push_back({"Main screen again", k(e2e::Key::escape), main_menu_last_item});
  steps.push_back({"Results list", "A", "[Seite 1]"});
  steps.push_back({"Results list, next page", k(e2e::Key::right), "[Seite 2]"});
  steps.push_back({"Results of a question", "A", "gestellt!"});
  steps.push_back({"Results list again", "\r", "[Seite 2]"});
  steps.push_back({"Main screen once more", k(e2e::Key::escape), main_menu_last_item});
  return steps;
}

// The bytes and the CPU time are filled in each run, the system calls and segments only in a run
// of that kind. A segment figure of -1 means not measured.
struct StepFigures {
  std::string what;
  std::string bytes;      // what the caller received in the step
  double cpu_ms = 0;
  SyscallFigures syscalls;
  long segments = -1;     // TCP data segments that carried the step
  long fewest_segments = -1;
};

// The figures need separate runs because one disturbs the other: strace slows the process it
// watches, and counting segments needs a TCP connection in place of the usual link.
enum class Count { cpu, syscalls, segments };

// Asks the kernel for the data segments that arrived at the caller's end, a count over the life of
// the connection; callers take the difference of two readings. On failure it returns -1 and leaves
// `mss` as it was.
long data_segments_in(int fd, long* mss) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  if (mss) *mss = info.tcpi_snd_mss;  // the same both ways on one host
  return static_cast<long>(info.tcpi_data_segs_in);
}

// Runs the scripted session once; `count` says which figure each step takes.
std::vector<StepFigures> run_script(e2e::TerminalType type, Count count, std::string* all_bytes) {
  e2e::TempDir dir;
  install_background(dir);
  write_questions(dir, wire_questions());
  e2e::DoorOptions options;
  if (type == e2e::TerminalType::avatar_bbs) {
    e2e::DoorSysCaller who;
    who.graphics = "NG";
    options = e2e::remote_session(dir, e2e::write_door_sys(dir, who));
    options.answer_queries = false;
    options.caller_terminal = type;
    options.environment.push_back({"TASK", "1"});
    options.typing = e2e::typing_without_pauses(options.typing.seed);
  } else {
    options = caller_session(dir, "Hans Tester", 1);
  }
  // Segments exist only on a TCP connection, so this run puts the caller on a loopback socket,
  // which the door inherits and finds through DOOR_LINK.
  if (count == Count::segments) {
    options.caller = e2e::CallerLink::inherited_socket;
    options.socket_family = e2e::SocketFamily::tcp_loopback;
    options.environment.push_back({"DOOR_LINK", "fd:3"});
  }
  e2e::DoorProcess door;
  start(door, options);
  Line line(door);
  std::vector<StepFigures> figures;
  for (const Step& step : session_steps(type)) {
    StepFigures f;
    f.what = step.what;
    const std::size_t mark = line.size();
    const bool measured = !step.keys.empty();  // the start is not the door's steady state
    SyscallCount tracer;
    // The tracer has to be attached before the key goes out, or the first calls of the step would
    // be missed. The baselines for CPU and segments are read before the key for the same reason.
    if (measured && count == Count::syscalls) need(tracer.start(door.pid()), "strace did not attach");
    const double cpu0 = cpu_seconds(door.pid());
    long mss = 0;
    const long segments0 = count == Count::segments ? data_segments_in(door.caller()->descriptor(), &mss) : 0;
    if (measured) line.send(step.keys);
    if (!step.until.empty()) need(line.expect(step.until), "\"" + step.until + "\" did not come", &door);
    // Both ends of a step rest on this silence: what arrives afterwards would be counted in the
    // next step. The closing counters are read only after it.
    need(line.settle(step_quiet), "output of \"" + step.what + "\" did not stop", &door);
    f.cpu_ms = (cpu_seconds(door.pid()) - cpu0) * 1000.0;
    if (measured && count == Count::syscalls) f.syscalls = tracer.stop();
    f.bytes = line.received().substr(mark);
    if (measured && count == Count::segments) {
      f.segments = data_segments_in(door.caller()->descriptor(), &mss) - segments0;
      const long size = static_cast<long>(f.bytes.size());
      // Rounds up to whole segments. 3000 bytes at a segment size of 1448 give (3000 + 1447) /
      // 1448 = 3, and a step without output gives 0.
      f.fewest_segments = mss > 0 ? (size + mss - 1) / mss : -1;
    }
    // Keeps what follows the last "gestellt!", which is nine bytes long, up to the silence. Each
    // run overwrites the value, also the AVATAR one; run_session ends with an ANSI run, so the
    // voters, who are ANSI callers, get the tail that fits them.
    if (step.what == "Vote and its results screen") {
      const std::size_t at = f.bytes.rfind("gestellt!");
      if (at != std::string::npos) results_tail = f.bytes.substr(at + 9);
    }
    figures.push_back(f);
  }
  line.send(e2e::key_bytes(e2e::Key::escape, type));
  need(door.wait_exit().exited_with(0), "the scripted session did not end with 0", &door);
  // Bytes the door sent on its way out can still be waiting on the line after it has ended. They
  // are read before the copy is taken, so that the comparison covers the goodbye as well.
  for (int i = 0; i < 10; ++i) line.pump(0);
  if (all_bytes) *all_bytes = line.received();
  return figures;
}

// The returned figures are dropped; what counts is that the run sets `results_tail`.
void learn_results_tail() { run_script(e2e::TerminalType::ansi_bbs, Count::cpu, nullptr); }

// A file that can't be opened gives an empty string and not an error, which run_session shows as
// "no recording".
std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) fail("cannot write " + path);
}

// Runs the script several times and joins the figures by step index. The AVATAR run is there for
// its bytes alone, which are compared with their own recording.
Table run_session(const Settings& settings) {
  Table t;
  t.title = "A scripted session: system calls, CPU and TCP segments per screen";
  t.note =
      "One remote ANSI caller goes through a fixed script (the main screen, a highlight move, the "
      "answer list, a question, a vote and its results, back, the results list and its second "
      "page, a question's results, back, the main screen); each key goes out once the previous "
      "screen is complete and the line has been quiet for 150 ms. System calls are counted by "
      "`strace -c` attached to the door for the step (a run of its own), CPU time from "
      "`/proc/<pid>/schedstat` (a run without strace), TCP data segments from the caller's "
      "socket (`TCP_INFO`, a run with the caller on a loopback TCP connection, `DOOR_LINK=fd:3`); "
      "the fewest segments are the step's bytes over the connection's segment size.";
  t.columns = {"Step", "Bytes", "System calls", "Which", "CPU", "TCP segments", "Fewest"};
  std::string ansi_bytes, avatar_bytes;
  const std::vector<StepFigures> by_cpu = run_script(e2e::TerminalType::ansi_bbs, Count::cpu, &ansi_bytes);
  run_script(e2e::TerminalType::avatar_bbs, Count::cpu, &avatar_bytes);
  std::vector<StepFigures> by_calls;
  // Without strace the list stays empty: the column then shows dashes and the goal counts as
  // missed, while the other figures are still taken.
  if (SyscallCount::available()) by_calls = run_script(e2e::TerminalType::ansi_bbs, Count::syscalls, nullptr);
  const std::vector<StepFigures> by_segments = run_script(e2e::TerminalType::ansi_bbs, Count::segments, nullptr);

  long most_calls = -1;
  std::string most_calls_step;
  long excess_segments = 0;
  std::string excess_step;
  // Starts at 1 because the first step is the start of the door, which carries no key and is not
  // measured.
  for (std::size_t i = 1; i < by_cpu.size(); ++i) {
    const StepFigures& f = by_cpu[i];
    const SyscallFigures calls = i < by_calls.size() ? by_calls[i].syscalls : SyscallFigures{};
    const StepFigures& seg = by_segments[i];
    t.rows.push_back({f.what, integer(static_cast<long long>(f.bytes.size())),
                      calls.calls >= 0 ? integer(calls.calls) : "-", calls.breakdown,
                      fixed(f.cpu_ms, 3) + " ms", integer(seg.segments), integer(seg.fewest_segments)});
    // A tie keeps the earlier step, since only a higher count replaces it. The starting value of
    // -1 stays when nothing was counted.
    if (calls.calls > most_calls) {
      most_calls = calls.calls;
      most_calls_step = f.what;
    }
    // Starting from 0, a step is named only if it used more segments than its size needs.
    if (seg.segments - seg.fewest_segments > excess_segments) {
      excess_segments = seg.segments - seg.fewest_segments;
      excess_step = f.what;
    }
  }
  goals.push_back({"System calls per screen, most of any step of the session", "≤ 30",
                   most_calls >= 0 ? integer(most_calls) + " (" + most_calls_step + ")" : "not counted (no strace)",
                   most_calls >= 0 && most_calls <= 30});
  goals.push_back({"TCP segments of a screen change beyond the fewest its size needs, most of any step",
                   "0", integer(excess_segments) + (excess_step.empty() ? "" : " (" + excess_step + ")"),
                   excess_segments == 0});

  // What the caller receives, against the recorded sessions.
  const std::string reference = e2e::source_dir() + "/bench/wire-reference";
  // Written before the recording is read back below, so a run with --record-wire compares its
  // bytes with themselves and reports them as equal.
  if (settings.record_wire) {
    write_file_bytes(reference + "/ansi.bytes", ansi_bytes);
    write_file_bytes(reference + "/avatar.bytes", avatar_bytes);
  }
  const std::string ansi_before = read_file_bytes(reference + "/ansi.bytes");
  const std::string avatar_before = read_file_bytes(reference + "/avatar.bytes");
  auto compare = [](const std::string& before, const std::string& now) {
    if (before.empty()) return std::string("no recording");
    if (before == now) return "equal, " + std::to_string(now.size()) + " bytes";
    // Counts the equal bytes from the start, so the result is the offset of the first difference.
    // If one session is the beginning of the other, as with 10 and 12 bytes, it is the shorter
    // length, 10.
    std::size_t at = 0;
    while (at < before.size() && at < now.size() && before[at] == now[at]) ++at;
    return "differ from byte " + std::to_string(at) + " (" + std::to_string(before.size()) + " recorded, " +
           std::to_string(now.size()) + " now)";
  };
  const std::string ansi_result = compare(ansi_before, ansi_bytes);
  const std::string avatar_result = compare(avatar_before, avatar_bytes);
  t.footer = "The whole session's bytes against the recording in `bench/wire-reference` "
             "(`tools/run-bench --record-wire` makes it): ANSI caller " + ansi_result +
             "; AVATAR caller (the same script after three yes answers to the terminal questions) " +
             avatar_result + ".";
  // rfind with position 0 can match only at the very start, so it tests whether the text begins
  // with "equal". Both "differ from byte" and "no recording" miss the goal.
  goals.push_back({"Bytes the caller receives in the scripted session, ANSI and AVATAR, against the recording",
                   "equal", "ANSI " + ansi_result + "; AVATAR " + avatar_result,
                   ansi_result.rfind("equal", 0) == 0 && avatar_result.rfind("equal", 0) == 0});
  return t;
}

// ---- 6. vote cycles and memory ----

Table run_memory(const Settings& settings) {
  // Each cycle uses up one question for this caller, so the number of cycles can't be higher than
  // the 200 questions in the file.
  const int cycles = settings.quick ? 10 : 100;
  e2e::TempDir dir;
  write_big_fixture(dir, 1);
  e2e::DoorProcess door;
  start(door, caller_session(dir, voter_name(1), 1));
  Line line(door);
  need(line.expect(main_menu_last_item), "no main menu", &door);
  need(line.settle(quiet), "the main menu did not finish", &door);
  std::vector<double> cycle_cpu_ms;
  // One cycle: the answer list, a question, the vote and its results, the list again; back to
  // the main menu; the results list and one question's results; back to the main menu.
  auto cycle = [&](int n) {
    const std::string where = " in cycle " + std::to_string(n);
    line.send("B");
    need(line.expect("[Seite 1]"), "no answer list" + where, &door);
    need(line.settle(step_quiet), "the list did not finish" + where, &door);
    // Read after the list has fallen silent, so drawing the first list is not counted. The span
    // ends with the list after the vote; the results part of the cycle lies outside it but still
    // adds to the memory figures.
    const double cpu0 = cpu_seconds(door.pid());
    line.send("A");
    need(line.expect(" Gebe Deine Antwort ein"), "no answer screen" + where, &door);
    need(line.settle(step_quiet), "the answer screen did not finish" + where, &door);
    line.send("A");
    need(line.expect("gestellt!"), "no results" + where, &door);
    need(line.settle(step_quiet), "the results did not finish" + where, &door);
    line.send("\r");
    need(line.expect(n < big_questions ? "[Seite 1]" : "Du hast auf alle Fragen geantwortet!"),
         "no list after the vote" + where, &door);
    need(line.settle(step_quiet), "the list did not finish" + where, &door);
    cycle_cpu_ms.push_back((cpu_seconds(door.pid()) - cpu0) * 1000.0);
    line.send(n < big_questions ? key(e2e::Key::escape) : "\r");
    need(line.expect(main_menu_last_item), "no main menu" + where, &door);
    line.send("A");
    need(line.expect("[Seite 1]"), "no results list" + where, &door);
    line.send("A");
    need(line.expect("gestellt!"), "no results of a question" + where, &door);
    line.send("\r");
    need(line.expect("[Seite 1]"), "no results list again" + where, &door);
    line.send(key(e2e::Key::escape));
    need(line.expect(main_menu_last_item), "no main menu at the end" + where, &door);
    need(line.settle(step_quiet), "the main menu did not finish" + where, &door);
  };
  // The first cycle runs alone before the resident size is read, so that memory taken once on
  // first use is already in the base value and does not look like growth.
  cycle(1);
  const long after_one = status_kb(door.pid(), "VmRSS");
  for (int n = 2; n <= cycles; ++n) cycle(n);
  const long after_all = status_kb(door.pid(), "VmRSS");
  // Both sizes must be read while the door is alive, because its /proc entry goes away with it.
  const long peak = status_kb(door.pid(), "VmHWM");
  line.send(key(e2e::Key::escape));
  need(door.wait_exit().exited_with(0), "the door did not end with 0", &door);

  const double cpu_median = median(cycle_cpu_ms);
  Table t;
  t.title = "Vote cycles and memory";
  t.note = "One remote session on the question file of 200 questions and the user file of 30000 "
           "records. Each cycle votes on the first question of the answer list (the answer screen, "
           "the vote and its results screen, the list again), goes back to the main menu, shows "
           "one question's results from the results list and goes back to the main menu. CPU "
           "time of the vote (answer screen to list) from `/proc/<pid>/schedstat`; resident size "
           "(`VmRSS`) and peak (`VmHWM`) from `/proc/<pid>/status`, in kB.";
  t.columns = {"Figure", "Value"};
  t.rows.push_back({"Cycles", integer(cycles)});
  t.rows.push_back({"CPU of a vote cycle (answer screen, vote and results, list), median",
                    fixed(cpu_median, 3) + " ms"});
  t.rows.push_back({"CPU of a vote cycle, slowest", fixed(*std::max_element(cycle_cpu_ms.begin(), cycle_cpu_ms.end()), 3) + " ms"});
  t.rows.push_back({"Resident after the first cycle", integer(after_one) + " kB"});
  t.rows.push_back({"Resident after " + std::to_string(cycles) + " cycles", integer(after_all) + " kB"});
  t.rows.push_back({"Difference", integer(after_all - after_one) + " kB"});
  t.rows.push_back({"Peak resident of that session", integer(peak) + " kB"});
  goals.push_back({"CPU of a vote cycle (list, answer, results), median", "≤ 0.5 ms",
                   fixed(cpu_median, 3) + " ms", cpu_median <= 0.5});
  // Any growth misses the goal, be it a single page; a smaller size than after the first cycle
  // passes.
  goals.push_back({"Resident size after " + std::to_string(cycles) + " cycles against after one", "no growth",
                   integer(after_all - after_one) + " kB", after_all - after_one <= 0});
  return t;
}

// An option that takes a value is accepted only with another argument behind it. As the last word,
// --dump or --only falls through to the usage text and status 2, the same as an unknown option.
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
    } else if (a == "--before" && i + 1 < argc) {
      s.before_path = argv[++i];
    } else if (a == "--record-wire") {
      s.record_wire = true;
    } else if (a == "--only" && i + 1 < argc) {
      // Splits the value at the commas: "wire,idle" adds two names. Giving --only twice adds up,
      // as the names go into one set.
      std::stringstream names(argv[++i]);
      std::string name;
      while (std::getline(names, name, ',')) s.only.insert(name);
    } else {
      std::fprintf(stderr,
                   "usage: bench_door [--quick] [--only wire,session,idle,startup,contention,memory] "
                   "[--markdown FILE] [--dump DIR] [--record-wire] [--before FILE]\n");
      std::exit(2);
    }
  }
  return s;
}

}  // namespace
}  // namespace bench

// Parses the options, runs the chosen benchmarks in a fixed order and closes with the goals. The
// session comes before contention, which can then use the results tail it learned. SIGPIPE is
// ignored before the first door starts, so a write to a link that has closed returns an error and
// does not kill the program.
int main(int argc, char** argv) {
  using namespace bench;
  const Settings settings = parse(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  std::string all;
  // Each table is printed and flushed as soon as it is done, so it stays visible if a later
  // benchmark ends the run. The copy in `all` is written to the Markdown file only at the end, so
  // a run that fails leaves no half document.
  auto done = [&all](const Table& table) {
    const std::string text = markdown(table);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    all += text;
  };
  if (settings.wants("wire")) done(run_wire(settings));
  // A recording is made from the session's bytes, so --record-wire brings this benchmark in even
  // if --only leaves it out.
  if (settings.wants("session") || settings.record_wire) done(run_session(settings));
  if (settings.wants("idle")) done(run_idle(settings));
  if (settings.wants("startup")) done(run_startup(settings));
  if (settings.wants("contention")) done(run_contention(settings));
  if (settings.wants("memory")) done(run_memory(settings));
  // Comes last because the benchmarks above fill the list; a run that added no goal prints no
  // closing table.
  if (!goals.empty()) done(goals_table(goals, read_file_bytes(settings.before_path)));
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
