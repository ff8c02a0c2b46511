// Nodes on two machines sharing the door's folder over GlusterFS, both machines on this one:
// tools/gluster-rig mounts one volume twice, mount B's client in a network namespace of its
// own, and the doors of machine B run inside that namespace (ip netns exec). The real binary
// throughout. Skips with the rig's reason where it cannot be had (root, /dev/fuse, the GlusterFS
// packages).
//
// The cut-off case takes about two minutes (the share gives a lost client's lock up after some
// 40 seconds) and runs only with PLEBISCO_LONG_TESTS=1, which the CI's GlusterFS stage sets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/data_records.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/poll/question_files.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// ---- the rig ----

struct Rig {
  bool up = false;
  bool aborted = false;  // the mounts were aborted after a failure: set up anew before the next test
  std::string why_not;  // the skip reason when not up
  std::string mount_a, mount_b, netns;
};
Rig rig;

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string output;
};

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) result.output += buffer.data();
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string rig_command(const char* word) { return source_dir() + "/tools/gluster-rig " + word; }

class RigEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const CommandResult up = run_command(rig_command("up"));
    if (up.status == 77) {
      rig.why_not = "no GlusterFS rig on this machine: " + up.output;
      return;
    }
    if (up.status != 0) {
      rig.why_not = "tools/gluster-rig up failed: " + up.output;
      failed_ = true;
      return;
    }
    for (const std::string& line : lines_of(up.output)) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "PLEBISCO_GLUSTER_A") rig.mount_a = value;
      if (key == "PLEBISCO_GLUSTER_B") rig.mount_b = value;
      if (key == "PLEBISCO_GLUSTER_NETNS") rig.netns = value;
    }
    rig.up = !rig.mount_a.empty() && !rig.mount_b.empty() && !rig.netns.empty();
    started_ = true;
  }
  void TearDown() override {
    if (started_) run_command(rig_command("down"));
  }
  bool failed_ = false;

 private:
  bool started_ = false;
};

RigEnvironment* environment = nullptr;

// A rig whose mounts were aborted is set up anew.
void renew_rig() {
  if (!rig.aborted) return;
  rig.aborted = false;
  environment->TearDown();
  rig = Rig{};
  environment->SetUp();
}

#define NEED_RIG()                                                             \
  do {                                                                         \
    renew_rig();                                                               \
    if (environment && environment->failed_) FAIL() << rig.why_not;            \
    if (!rig.up) GTEST_SKIP() << rig.why_not;                                  \
  } while (0)

// Declared after a test's doors, so that it goes first: after a failure, a door may be waiting
// on the share in the kernel where not even SIGKILL reaches it; aborting the FUSE connections
// fails such waits, so the doors can be killed and reaped.
struct AbortOnFailure {
  ~AbortOnFailure() {
    if (!::testing::Test::HasFailure() || !rig.up) return;
    run_command(rig_command("abort"));
    rig.aborted = true;
  }
};

enum class Machine { a, b };
const char* machine_name(Machine m) { return m == Machine::a ? "A" : "B"; }

// A fresh folder on the share, seen by machine A under mount A and by B under mount B.
class ShareDir {
 public:
  ShareDir() {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", rig.mount_a.c_str(), 1);
    dir_ = std::make_unique<TempDir>();
    if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
    ::chmod(dir_->path().c_str(), 0777);
  }
  const TempDir& dir() const { return *dir_; }
  // The same path as machine `m` sees it.
  std::string on(Machine m, const std::string& path_on_a) const {
    if (m == Machine::a) return path_on_a;
    return rig.mount_b + path_on_a.substr(rig.mount_a.size());
  }
  std::string path(Machine m) const { return on(m, dir_->path()); }

 private:
  std::unique_ptr<TempDir> dir_;
};

std::string background() {
  std::ifstream in(source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The door for caller `name` on node `node` of machine `m`, typing without pauses.
DoorOptions call_on(Machine m, const ShareDir& share, const std::string& name, int node) {
  DoorSysCaller who;
  who.name = name;
  who.node = node;
  write_door_sys(share.dir(), who);
  // Relative to the folder, which each machine mounts at a path of its own.
  const std::string drop = "NODE" + std::to_string(node) + "/DOOR.SYS";
  DoorOptions options = remote_session(share.dir(), drop);
  options.working_directory = share.path(m);
  if (m == Machine::b) {
    options.program = "ip";
    options.arguments = {"netns", "exec", rig.netns, door_binary(), drop};
  }
  options.environment.push_back({"TASK", std::to_string(node)});
  options.typing = typing_without_pauses(static_cast<unsigned>(node));
  return options;
}

// `plebisco ARGS` run in the share's folder on machine `m`.
CommandResult tool_on(Machine m, const ShareDir& share, const std::string& args) {
  std::string command = "cd '" + share.path(m) + "' && ";
  if (m == Machine::b) command += "ip netns exec " + rig.netns + " ";
  return run_command(command + door_binary() + " " + args);
}

// ---- a caller on the line ----

// Texts looked for one after the other on a door's line, with the moment each arrived. Reads
// block in poll() (the harness's pump), never spin.
class Line {
 public:
  explicit Line(DoorProcess& door) : door_(door) {}
  DoorProcess& door() { return door_; }
  const std::string& all() { return door_.caller()->received(); }
  void send(std::string_view bytes) { door_.caller()->send(bytes); }

  // Waits for either text after the one found last; 0 or 1, -1 when neither came in time.
  int expect_either(std::string_view first, std::string_view second,
                    Milliseconds timeout = patience()) {
    return expect_bytes(utf8_to_cp437(first), utf8_to_cp437(second), timeout);
  }
  bool expect(std::string_view text, Milliseconds timeout = patience()) {
    return expect_either(text, text, timeout) == 0;
  }
  // The same for bytes as sent (the background screen).
  int expect_bytes(const std::string& a, const std::string& b, Milliseconds timeout = patience()) {
    const Clock::time_point give_up = Clock::now() + timeout;
    for (;;) {
      const std::size_t at_a = all().find(a, from_), at_b = all().find(b, from_);
      if (at_a != std::string::npos || at_b != std::string::npos) {
        arrived_ = Clock::now();
        const int which = at_a <= at_b ? 0 : 1;
        from_ = which == 0 ? at_a + a.size() : at_b + b.size();
        return which;
      }
      if (Clock::now() > give_up || !door_.running()) return -1;
      door_.pump(Milliseconds(100));
    }
  }
  Clock::time_point arrived() const { return arrived_; }

 private:
  DoorProcess& door_;
  std::size_t from_ = 0;
  Clock::time_point arrived_{};
};

constexpr const char* main_menu_item = "schen einer Frage";  // the last item of the main menu

// ---- the files, read back ----

// Both files hold whole records, each question's total is the sum of its answers' votes and
// no question has fewer votes than callers flagged on it. The flags per question.
std::vector<int> expect_whole(const ShareDir& share) {
  const std::string q = share.dir().read(question_file_name);
  const std::string u = share.dir().read(user_file_name);
  EXPECT_EQ(q.size() % question_record_size, 0u) << "a torn question record";
  EXPECT_EQ(u.size() % user_record_size, 0u) << "a torn user record";
  const std::vector<QuestionRecord> questions = e2e::question_records(share.dir());
  std::vector<int> flagged(questions.size(), 0);
  std::set<std::string> names;
  for (const UserRecord& user : e2e::user_records(share.dir())) {
    EXPECT_TRUE(names.insert(std::string(text_of(user.name))).second)
        << "\"" << text_of(user.name) << "\" has two records";
    for (std::size_t n = 0; n < user.voted.size(); ++n) {
      if (!user.voted[n]) continue;
      EXPECT_LT(n, questions.size()) << text_of(user.name) << " flagged on a missing question";
      if (n < questions.size()) ++flagged[n];
    }
  }
  for (std::size_t n = 0; n < questions.size(); ++n) {
    const QuestionRecord& record = questions[n];
    SCOPED_TRACE("question " + std::to_string(n));
    EXPECT_GE(record.answer_count, 1);
    EXPECT_LE(record.answer_count, max_answers);
    unsigned sum = 0;
    for (int a = 0; a < used_answers(record); ++a) sum += record.votes[static_cast<std::size_t>(a)];
    EXPECT_EQ(record.total_votes, sum);
    EXPECT_GE(record.total_votes, flagged[n]);
  }
  return flagged;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---- 16 doors on two machines ----

constexpr int doors_per_machine = 8;
constexpr int votes_per_door = 8;
constexpr int folder_questions = 200;
constexpr int folder_users = 30000;

struct VoteRun {
  std::string failure;
  std::vector<double> latencies_ms;  // answer key to the first byte of the results screen
};

// Votes on the first listed question `votes` times, then leaves.
void vote_and_leave(Line& line, int index, int votes, const std::string& bg, VoteRun& run) {
  auto step = [&](bool ok, const std::string& what) {
    if (!ok && run.failure.empty()) run.failure = what;
    return ok;
  };
  if (!step(line.expect(main_menu_item), "main menu")) return;
  line.send("B");
  for (int v = 0; v < votes; ++v) {
    if (!step(line.expect("[Seite 1]"), "picker before vote " + std::to_string(v + 1))) return;
    line.send("A");
    if (!step(line.expect(" Gebe Deine Antwort ein"), "answer screen " + std::to_string(v + 1))) return;
    if (!step(line.expect("ESC"), "answer hint " + std::to_string(v + 1))) return;
    const Clock::time_point pressed = Clock::now();
    line.send(std::string(1, static_cast<char>('A' + (index + v) % 2)));
    if (!step(line.expect_bytes(bg, bg) == 0, "results " + std::to_string(v + 1))) return;
    run.latencies_ms.push_back(
        std::chrono::duration<double, std::milli>(line.arrived() - pressed).count());
    if (!step(line.expect("gestellt!"), "end of results " + std::to_string(v + 1))) return;
    line.send("\r");
  }
  if (!step(line.expect("[Seite 1]"), "picker at the end")) return;
  line.send("\x1b");
  if (!step(line.expect(main_menu_item), "main menu at the end")) return;
  line.send("\x1b");
  if (!step(line.door().wait_exit().exited_with(0), "exit 0")) return;
}

std::string caller_name(int index) { return "Anrufer " + std::to_string(index + 1); }
Machine machine_of(int index) { return index % 2 == 0 ? Machine::a : Machine::b; }

TEST(TwoMachines, SixteenDoorsOnBothMachinesCountEveryVote) {
  NEED_RIG();
  ShareDir share;
  const std::string bg = background();
  share.dir().write("PLEBISCO.ANS", bg);
  std::string questions;
  for (int q = 0; q < folder_questions; ++q)
    questions += poll_test::bytes_of(poll_test::make_question("Frage " + std::to_string(q + 1) + "?", {"Ja", "Nein"}));
  share.dir().write(question_file_name, questions);
  // 30000 callers; the sixteen of this test are the last ones, so every start reads the whole
  // user file.
  const int doors = 2 * doors_per_machine;
  std::string users;
  users.reserve(static_cast<std::size_t>(folder_users) * user_record_size);
  for (int u = 0; u < folder_users; ++u) {
    const int mine = u - (folder_users - doors);
    users += poll_test::bytes_of(poll_test::make_user(mine >= 0 ? caller_name(mine) : "Stammgast " + std::to_string(u)));
  }
  share.dir().write(user_file_name, users);

  std::vector<std::unique_ptr<DoorProcess>> procs;
  std::vector<std::unique_ptr<Line>> lines;
  for (int i = 0; i < doors; ++i) {
    procs.push_back(std::make_unique<DoorProcess>());
    ASSERT_TRUE(procs.back()->start(call_on(machine_of(i), share, caller_name(i), i + 1)));
    lines.push_back(std::make_unique<Line>(*procs.back()));
  }
  const AbortOnFailure guard;
  std::vector<VoteRun> runs(static_cast<std::size_t>(doors));
  std::vector<std::thread> threads;
  for (int i = 0; i < doors; ++i)
    threads.emplace_back([&, i] {
      vote_and_leave(*lines[static_cast<std::size_t>(i)], i, votes_per_door, bg, runs[static_cast<std::size_t>(i)]);
    });
  for (std::thread& t : threads) t.join();
  std::vector<double> all, on_a, on_b;
  for (int i = 0; i < doors; ++i) {
    const VoteRun& run = runs[static_cast<std::size_t>(i)];
    EXPECT_EQ(run.failure, "") << "door " << i + 1 << " on machine " << machine_name(machine_of(i))
                               << "\n" << procs[static_cast<std::size_t>(i)]->dump();
    all.insert(all.end(), run.latencies_ms.begin(), run.latencies_ms.end());
    auto& mine = machine_of(i) == Machine::a ? on_a : on_b;
    mine.insert(mine.end(), run.latencies_ms.begin(), run.latencies_ms.end());
  }

  // Every vote counted: each door voted on questions 1 to 8.
  const std::vector<int> flagged = expect_whole(share);
  const std::vector<QuestionRecord> after = e2e::question_records(share.dir());
  ASSERT_EQ(after.size(), static_cast<std::size_t>(folder_questions));
  int counted = 0;
  for (int q = 0; q < folder_questions; ++q) {
    const int expected = q < votes_per_door ? doors : 0;
    EXPECT_EQ(after[static_cast<std::size_t>(q)].total_votes, expected) << "question " << q + 1;
    EXPECT_EQ(flagged[static_cast<std::size_t>(q)], expected) << "question " << q + 1;
    counted += after[static_cast<std::size_t>(q)].total_votes;
  }
  EXPECT_EQ(e2e::user_records(share.dir()).size(), static_cast<std::size_t>(folder_users));

  const double longest = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  std::printf("two machines: %d doors, %zu votes cast, %d counted; vote median %.1f ms, longest %.1f ms "
              "(machine A median %.1f ms, machine B median %.1f ms)\n",
              doors, all.size(), counted, median_of(all), longest, median_of(on_a), median_of(on_b));
  RecordProperty("votes_cast", static_cast<int>(all.size()));
  RecordProperty("votes_counted", counted);
  RecordProperty("vote_median_us", static_cast<int>(median_of(all) * 1000));
  RecordProperty("vote_longest_us", static_cast<int>(longest * 1000));
}

// ---- votes, added questions, kills and compaction ----

struct Plan {
  bool adds = false;          // adds a question first
  int kill_after_ms = -1;     // SIGKILL this long after the main menu; -1: never
};

struct Tally {
  std::string failure;
  bool killed = false;
  int votes = 0;               // results screens seen
  std::vector<std::string> added;  // questions saved (back at the main menu after the save)
};

void add_then_vote(Line& line, const std::string& name, const Plan& plan, Tally& tally) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point kill_at = plan.kill_after_ms < 0
                                        ? Clock::time_point::max()
                                        : start + Milliseconds(plan.kill_after_ms);
  auto left = [&] {
    const Clock::time_point now = Clock::now();
    return kill_at == Clock::time_point::max() ? patience()
                                               : std::max(Milliseconds(0), std::chrono::duration_cast<Milliseconds>(kill_at - now));
  };
  // false: stop (killed as planned, or a failure noted)
  auto step = [&](std::string_view text) {
    if (line.expect(text, left())) return true;
    if (kill_at != Clock::time_point::max() && line.door().running()) {
      line.door().send_signal(SIGKILL);
      line.door().wait_exit();
      tally.killed = true;
    } else if (tally.failure.empty()) {
      tally.failure = "waiting for " + std::string(text) + "\n" + line.door().dump();
    }
    return false;
  };
  if (!step(main_menu_item)) return;
  if (plan.adds) {
    const std::string text = "Neu von " + name;
    line.send("N");
    if (!step("Eingabe der Frage:")) return;
    line.send(text + "\r");
    if (!step("(Leerzeile=Ende)")) return;
    line.send("Eins\r");
    line.send("Zwei\r");
    line.send("\r");
    if (!step("eigene Antworten")) return;
    line.send("N");
    if (!step("Frage speichern")) return;
    line.send("J");
    if (!step(main_menu_item)) return;
    tally.added.push_back(text);
  }
  line.send("B");
  for (;;) {
    if (!step("[Seite ")) return;
    line.send("A");
    if (!step(" Gebe Deine Antwort ein")) return;
    if (!step("ESC")) return;
    line.send("A");
    if (!step("gestellt!")) return;
    ++tally.votes;
    line.send("\r");
    if (tally.votes == 6) break;
  }
  if (!step("[Seite ")) return;
  line.send("\x1b");
  if (!step(main_menu_item)) return;
  line.send("\x1b");
  if (!line.door().wait_exit().exited_with(0) && tally.failure.empty()) tally.failure = "no exit 0";
}

class TwoMachinesTools : public ::testing::Test {
 protected:
  void SetUp() override {
    renew_rig();
    if (!rig.up) return;
    share_ = std::make_unique<ShareDir>();
    bg_ = background();
    share_->dir().write("PLEBISCO.ANS", bg_);
    std::string questions;
    for (int q = 0; q < 30; ++q) {
      QuestionRecord record = poll_test::make_question("Frage " + std::to_string(q + 1) + "?", {"Ja", "Nein"});
      record.deleted = q % 3 == 1 ? 1 : 0;  // ten deleted ones for the compaction
      questions += poll_test::bytes_of(record);
    }
    share_->dir().write(question_file_name, questions);
  }
  std::unique_ptr<ShareDir> share_;
  std::string bg_;
};

int total_votes(const std::vector<QuestionRecord>& questions, bool live_only = false) {
  int sum = 0;
  for (const QuestionRecord& q : questions)
    if (!live_only || q.deleted == 0) sum += q.total_votes;
  return sum;
}

TEST_F(TwoMachinesTools, VotesAndAddedQuestionsSurviveKillsAndCompactionFromEitherMachine) {
  NEED_RIG();
  const ShareDir& share = *share_;
  std::minstd_rand rng(2026);
  std::set<std::string> added;
  int completed = 0, killed = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    const int before = total_votes(e2e::question_records(share.dir()));
    constexpr int doors = 8;
    std::vector<std::unique_ptr<DoorProcess>> procs;
    std::vector<std::unique_ptr<Line>> lines;
    std::vector<Plan> plans(doors);
    std::vector<std::string> names;
    for (int i = 0; i < doors; ++i) {
      plans[static_cast<std::size_t>(i)].adds = rng() % 3 == 0;
      if (rng() % 2 == 0) plans[static_cast<std::size_t>(i)].kill_after_ms = 200 + static_cast<int>(rng() % 2500);
      names.push_back("Runde " + std::to_string(round + 1) + " Anrufer " + std::to_string(i + 1));
      procs.push_back(std::make_unique<DoorProcess>());
      ASSERT_TRUE(procs.back()->start(call_on(machine_of(i), share, names.back(), i + 1)));
      lines.push_back(std::make_unique<Line>(*procs.back()));
    }
    const AbortOnFailure guard;
    std::vector<Tally> tallies(doors);
    std::vector<std::thread> threads;
    for (int i = 0; i < doors; ++i)
      threads.emplace_back([&, i] {
        const auto k = static_cast<std::size_t>(i);
        add_then_vote(*lines[k], names[k], plans[k], tallies[k]);
      });
    for (std::thread& t : threads) t.join();
    int seen = 0, kills = 0;
    for (int i = 0; i < doors; ++i) {
      const Tally& t = tallies[static_cast<std::size_t>(i)];
      EXPECT_EQ(t.failure, "") << "door " << i + 1 << " on machine " << machine_name(machine_of(i));
      seen += t.votes;
      kills += t.killed ? 1 : 0;
      added.insert(t.added.begin(), t.added.end());
    }
    lines.clear();
    procs.clear();
    completed += seen;
    killed += kills;

    expect_whole(share);
    const std::vector<QuestionRecord> after = e2e::question_records(share.dir());
    // Every vote that showed its results is counted; a killed door adds at most the one vote it
    // was recording.
    const int gained = total_votes(after) - before;
    EXPECT_GE(gained, seen);
    EXPECT_LE(gained, seen + kills);
    std::set<std::string> on_file;
    for (const QuestionRecord& q : after) on_file.insert(std::string(text_of(q.text)));
    for (const std::string& text : added) EXPECT_TRUE(on_file.count(text)) << "lost: " << text;

    // Compaction refused while a door runs on the other machine, then run from this round's
    // machine.
    const Machine tool = round % 2 == 0 ? Machine::b : Machine::a;
    const Machine other = tool == Machine::a ? Machine::b : Machine::a;
    {
      DoorProcess idle;
      ASSERT_TRUE(idle.start(call_on(other, share, "Wartender", 20)));
      Line line(idle);
      ASSERT_TRUE(line.expect(main_menu_item)) << idle.dump();
      const CommandResult refused = tool_on(tool, share, "compact");
      EXPECT_EQ(refused.status, 1) << refused.output;
      EXPECT_NE(refused.output.find("a door session is running"), std::string::npos) << refused.output;
      line.send("\x1b");
      ASSERT_TRUE(idle.wait_exit().exited_with(0)) << idle.dump();
    }
    // The live questions' votes go with them; the deleted ones' go.
    const int total_before = total_votes(e2e::question_records(share.dir()), true);
    const CommandResult compacted = tool_on(tool, share, "compact");
    EXPECT_EQ(compacted.status, 0) << compacted.output;
    expect_whole(share);
    const std::vector<QuestionRecord> compact = e2e::question_records(share.dir());
    for (const QuestionRecord& q : compact) EXPECT_EQ(q.deleted, 0);
    EXPECT_EQ(total_votes(compact), total_before);
    // Some live questions are deleted for the next round's compaction.
    std::string bytes = share.dir().read(question_file_name);
    for (std::size_t n = 0; n < compact.size(); n += 4)
      if (text_of(compact[n].text).rfind("Frage ", 0) == 0)
        bytes[n * question_record_size + static_cast<std::size_t>(question_field::deleted)] = 1;
    share.dir().write(question_file_name, bytes);
  }
  EXPECT_GT(completed, 0);
  EXPECT_GT(killed, 0) << "no door was killed as planned";
  std::printf("kills and compaction: %d votes shown, %d doors killed, %zu questions added\n",
              completed, killed, added.size());
}

// ---- the doctor on both machines ----

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// `plebisco doctor --peer` on both machines at once: each sees the other's locks refused and
// its writes whole through the share; on its own each names GlusterFS.
TEST(TwoMachines, DoctorsOnBothMachinesCheckEachOtherThroughTheShare) {
  NEED_RIG();
  ShareDir share;
  CommandResult on_a, on_b;
  std::thread b([&] { on_b = tool_on(Machine::b, share, "doctor . --peer --timeout 30"); });
  on_a = tool_on(Machine::a, share, "doctor . --peer --timeout 30");
  b.join();
  for (const CommandResult* run : {&on_a, &on_b}) {
    EXPECT_EQ(run->status, 0) << run->output;
    EXPECT_NE(run->output.find("  ok   file system: GlusterFS (type fuse.glusterfs"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("  ok   GlusterFS: no caching translator in the client"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("  ok   GlusterFS: mounted with direct I/O"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("  ok   GlusterFS: client.strict-locks on"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("  ok   hand-over: "), std::string::npos) << run->output;
    EXPECT_EQ(count_of(run->output, "  ok   peer: a lock held on "), 2) << run->output;
    EXPECT_EQ(count_of(run->output, "  ok   peer: a write under the lock on "), 2) << run->output;
  }
  for (const char* name : {"PLEBISCO.DR1", "PLEBISCO.DR2", "PLEBISCO.DRT"})
    EXPECT_FALSE(share.dir().exists(name)) << name << " left behind";
}

// The same two doctors on a volume left at GlusterFS's defaults (caching on, plain mounts): one
// of them reads its own older bytes where the other wrote under the lock, and says so.
TEST(TwoMachines, DoctorsNameAVolumeThatCaches) {
  NEED_RIG();
  environment->TearDown();
  ::setenv("PLEBISCO_GLUSTER_CACHING", "1", 1);
  rig = Rig{};
  environment->SetUp();
  ::unsetenv("PLEBISCO_GLUSTER_CACHING");
  rig.aborted = true;  // the next test gets the rig as it should be
  ASSERT_TRUE(rig.up) << rig.why_not;
  ShareDir share;
  CommandResult on_a, on_b;
  std::thread b([&] { on_b = tool_on(Machine::b, share, "doctor . --peer --timeout 30"); });
  on_a = tool_on(Machine::a, share, "doctor . --peer --timeout 30");
  b.join();
  EXPECT_EQ(on_a.status, 1) << on_a.output;
  EXPECT_EQ(on_b.status, 1) << on_b.output;
  for (const CommandResult* run : {&on_a, &on_b}) {
    // Named on its own, from the client's view of itself, and shown by the exchange.
    EXPECT_NE(run->output.find("  FAIL GlusterFS: the client caches (performance.write-behind"), std::string::npos)
        << run->output;
    EXPECT_NE(run->output.find("  FAIL GlusterFS: mounted without direct-io-mode=enable,attribute-timeout=0"),
              std::string::npos)
        << run->output;
    EXPECT_NE(run->output.find("  warn GlusterFS: client.strict-locks is off"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find(" wrote under the lock"), std::string::npos) << run->output;
  }
  EXPECT_GE(count_of(on_a.output, "  FAIL peer: "), 1) << on_a.output;
}

// ---- a machine cut off ----

bool long_tests() {
  const char* value = std::getenv("PLEBISCO_LONG_TESTS");
  return value && std::string(value) == "1";
}

// The type of a lock that someone holds on the whole of the file at `path` (F_UNLCK: none).
int held_lock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return F_UNLCK;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const int result = ::fcntl(fd, F_OFD_GETLK, &lock);
  ::close(fd);
  return result == 0 ? lock.l_type : F_UNLCK;
}

std::string record_bytes(const ShareDir& share, const char* name, std::int64_t offset, int size) {
  const std::string all = share.dir().read(name);
  if (offset + size > static_cast<std::int64_t>(all.size())) return {};
  return all.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

double seconds_since(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Machine B's link goes down while its door holds a lock of a data file in the middle of a vote:
// the door is stopped (SIGSTOP) at random moments of its votes until one falls while it holds a
// lock and before its vote has reached the question file; then the link goes down and the door
// goes on. The share gives the lock up once it takes B's client for gone; machine A's door,
// voting meanwhile, gets through then. B's door reports the failed step and changes nothing.
TEST(TwoMachines, CutOffMachineLosesItsLockAndChangesNothing) {
  NEED_RIG();
  if (!long_tests())
    GTEST_SKIP() << "long (about two minutes): runs with PLEBISCO_LONG_TESTS=1, as the CI's "
                    "GlusterFS stage sets it";
  ShareDir share;
  const std::string bg = background();
  share.dir().write("PLEBISCO.ANS", bg);
  constexpr int questions = 60;
  std::string file;
  for (int q = 0; q < questions; ++q)
    file += poll_test::bytes_of(poll_test::make_question("Frage " + std::to_string(q + 1) + "?", {"Ja", "Nein"}));
  share.dir().write(question_file_name, file);
  const std::string qst_on_a = share.dir().file(question_file_name);
  const std::string usr_on_a = share.dir().file(user_file_name);

  // Machine A's caller waits in the main menu.
  DoorProcess neighbour;
  ASSERT_TRUE(neighbour.start(call_on(Machine::a, share, "Nachbar", 1)));
  Line a(neighbour);
  ASSERT_TRUE(a.expect(main_menu_item)) << neighbour.dump();

  DoorProcess cut_off;
  ASSERT_TRUE(cut_off.start(call_on(Machine::b, share, "Abgeschnitten", 2)));
  Line b(cut_off);
  const AbortOnFailure guard;
  ASSERT_TRUE(b.expect(main_menu_item)) << cut_off.dump();
  b.send("B");

  // B votes question after question; a stop at a random moment of each vote.
  std::minstd_rand rng(77);
  int number = -1;  // the question B was voting on when it was stopped holding a lock
  std::string before;  // that question's record then
  for (int q = 0; q < questions - 1 && number < 0; ++q) {
    ASSERT_TRUE(b.expect("[Seite 1]")) << cut_off.dump();
    b.send("A");  // the first listed: question q
    ASSERT_TRUE(b.expect(" Gebe Deine Antwort ein")) << cut_off.dump();
    ASSERT_TRUE(b.expect("ESC")) << cut_off.dump();
    const std::string record = record_bytes(share, question_file_name, question_offset(q), question_record_size);
    b.send("A");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 12000));
    cut_off.send_signal(SIGSTOP);
    std::this_thread::sleep_for(Milliseconds(20));  // the stop takes effect at the next return to user space
    const bool holds = held_lock(qst_on_a) != F_UNLCK || held_lock(usr_on_a) != F_UNLCK;
    if (holds && record_bytes(share, question_file_name, question_offset(q), question_record_size) == record) {
      number = q;
      before = record;
      break;
    }
    cut_off.send_signal(SIGCONT);
    ASSERT_TRUE(b.expect("gestellt!")) << cut_off.dump();
    b.send("\r");
  }
  ASSERT_GE(number, 0) << "no stop fell inside a vote's lock";
  const std::string users_before = share.dir().read(user_file_name);

  ASSERT_EQ(run_command(rig_command("cut")).status, 0);
  const Clock::time_point cut = Clock::now();
  cut_off.send_signal(SIGCONT);

  // A votes on its first question; while the share still counts B's lock, A's waits run out
  // with the messages of the step that waited, and A tries again.
  auto vote_a = [&]() -> int {  // 0: counted, 1: a wait ran out, -1: astray
    const Milliseconds wait(60000);
    a.send("B");
    int came = a.expect_either("[Seite 1]", "keine Fragen eingegeben!", wait);
    if (came != 0) return came;
    a.send("A");
    came = a.expect_either(" Gebe Deine Antwort ein", "nicht lesen!", wait);
    if (came != 0) return came;
    if (!a.expect("ESC")) return -1;
    a.send("A");
    return a.expect_either("gestellt!", "im Zugriff!", wait);
  };
  int busy = 0;
  double through_after = -1;
  while (seconds_since(cut) < 180) {
    const int came = vote_a();
    ASSERT_GE(came, 0) << neighbour.dump();
    if (came == 0) {
      through_after = seconds_since(cut);
      break;
    }
    ++busy;
    a.send("\r");
    ASSERT_TRUE(a.expect(main_menu_item)) << neighbour.dump();
  }
  ASSERT_GE(through_after, 0) << "machine A never got through";

  // B reports the failed step of its vote.
  const std::vector<std::string> messages = {"Kann Antwort nicht schreiben!", "Kann Question nicht lesen!",
                                             "Question File im Zugriff!", "User File im Zugriff!",
                                             "Kann User File nicht schreiben!"};
  std::string reported;
  double reported_after = -1;
  const Clock::time_point give_up = cut + std::chrono::seconds(180);
  while (reported.empty() && Clock::now() < give_up && cut_off.running()) {
    for (const std::string& m : messages)
      if (b.all().find(utf8_to_cp437(m)) != std::string::npos) reported = m;
    if (reported.empty()) cut_off.pump(Milliseconds(200));
  }
  if (!reported.empty()) reported_after = seconds_since(cut);
  EXPECT_FALSE(reported.empty()) << cut_off.dump();
  EXPECT_EQ(b.all().find(utf8_to_cp437("gestellt!"), b.all().rfind(utf8_to_cp437(" Gebe Deine Antwort ein"))),
            std::string::npos)
      << "the cut-off door showed results";

  // Nothing of B's vote is on the share; every record whole; A's vote counted.
  expect_whole(share);
  EXPECT_EQ(record_bytes(share, question_file_name, question_offset(number), question_record_size), before)
      << "question " << number + 1 << " changed by the cut-off door";
  for (const UserRecord& user : e2e::user_records(share.dir()))
    if (text_of(user.name) == "Abgeschnitten") {
      EXPECT_EQ(user.voted[static_cast<std::size_t>(number)], 0);
    }
  EXPECT_EQ(e2e::question_records(share.dir())[0].total_votes, number > 0 ? 2 : 1) << "A's vote, and B's before the cut";

  std::printf("cut-off: B stopped holding a lock in its vote on question %d; after the cut machine A "
              "got through after %.1f s (%d busy messages), B reported \"%s\" after %.1f s\n",
              number + 1, through_after, busy, reported.c_str(), reported_after);
  RecordProperty("other_machine_through_after_ms", static_cast<int>(through_after * 1000));
  RecordProperty("cut_off_reported_after_ms", static_cast<int>(reported_after * 1000));

  ASSERT_EQ(run_command(rig_command("mend")).status, 0);
  // Mount B comes back by itself once its client reconnects; where it does not, the rig is set
  // up anew for the next test.
  const Clock::time_point mended = Clock::now();
  const std::string probe = share.on(Machine::b, qst_on_a);
  double back_after = -1;
  while (seconds_since(mended) < 60) {
    if (::access(probe.c_str(), R_OK) == 0) {
      back_after = seconds_since(mended);
      break;
    }
    std::this_thread::sleep_for(Milliseconds(250));
  }
  if (back_after < 0) rig.aborted = true;
  std::printf("cut-off: mount B %s\n",
              back_after < 0 ? "not back within 60 s of the link coming up"
                             : ("back " + std::to_string(back_after) + " s after the link came up").c_str());
  a.send("\r");
  a.expect("[Seite 1]");
  a.send("\x1b");
  a.expect(main_menu_item);
  a.send("\x1b");
  EXPECT_TRUE(neighbour.wait_exit().exited_with(0)) << neighbour.dump();
  b.send("\r");
  b.send("\x1b");
  b.send("\x1b");
  cut_off.wait_exit(Milliseconds(120000));
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  e2e::environment = new e2e::RigEnvironment;
  ::testing::AddGlobalTestEnvironment(e2e::environment);
  return RUN_ALL_TESTS();
}
