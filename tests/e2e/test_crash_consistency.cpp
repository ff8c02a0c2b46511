// Doors killed with SIGKILL at random moments while they vote and add answers of their own on
// shared data files, round after round. The moments: during start-up (while the caller's user
// record may be being appended), any moment of voting, a moment inside the recording of a vote
// (timed from how long the door took to record its earlier ones), and the moment the vote's
// first write has reached either file (the question file, when the order is right: the user
// file's flag comes second). After every round both files hold whole
// records and agree with themselves: every question's total is the sum of its answers' votes,
// its answer count is 1 to 10, no question has fewer votes than callers flagged on it, and
// every user record belongs to one caller of the rounds, once. At the end a caller still votes
// normally on the files that were left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/poll/question_files.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned base_seed = 1994;
constexpr int rounds = 10;
constexpr int doors_per_round = 6;
constexpr int question_count = 40;

// Where a door's kill falls.
enum class KillAt {
  start_up,          // a moment after the start, often before the main menu
  voting,            // a moment after the main menu came
  recording,         // inside the recording of a chosen vote
  first_write,       // right after the vote changed a record of either file on disk
};

struct KillPlan {
  KillAt at = KillAt::voting;
  Milliseconds after{0};  // start_up, voting: after the start or the main menu
  int vote = 0;           // recording, first_write: during this vote (0-based)
  // recording: how far into the time the door took to record its last vote, in thousandths;
  // first_write: microseconds after the change was seen.
  int delay = 0;
};

KillPlan plan_for(std::minstd_rand& rng) {
  KillPlan plan;
  switch (rng() % 6) {
    case 0:
      plan.at = KillAt::start_up;
      plan.after = Milliseconds(rng() % 900);
      break;
    case 1:
      plan.at = KillAt::voting;
      plan.after = Milliseconds(rng() % 800);
      break;
    case 2:
    case 3:
      plan.at = KillAt::recording;
      plan.vote = 1 + static_cast<int>(rng() % 8);  // earlier votes time the recording
      plan.delay = 300 + static_cast<int>(rng() % 700);
      break;
    default:
      plan.at = KillAt::first_write;
      plan.vote = static_cast<int>(rng() % 8);
      plan.delay = static_cast<int>(rng() % 10);
      break;
  }
  return plan;
}

struct Outcome {
  std::string failure;  // a step that went wrong other than by the planned kill
  bool killed = false;
  int votes = 0;  // results screens seen
};

// A record of a data file as it is on disk now, read past the doors' locks (which bind only
// doors); empty when the file or the record is not there.
class RecordWatch {
 public:
  explicit RecordWatch(const std::string& path) : path_(path) {}
  ~RecordWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  RecordWatch(const RecordWatch&) = delete;
  RecordWatch& operator=(const RecordWatch&) = delete;
  std::string read(std::int64_t offset, std::size_t size) {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes(size, '\0');
    if (fd_ < 0 || ::pread(fd_, bytes.data(), size, offset) != static_cast<ssize_t>(size)) return {};
    return bytes;
  }
  // The record number of the user record with this name, or -1.
  int find_user(const std::string& name) {
    for (int number = 0;; ++number) {
      const std::string record = read(user_offset(number), user_record_size);
      if (record.empty()) return -1;
      if (record.compare(0, name.size() + 1, name.c_str(), name.size() + 1) == 0) return number;
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// One caller typing as fast as the screens come, choosing at random among the listed questions,
// among the first two answers or, where the question offers it, an answer of their own.
class Voter {
 public:
  Voter(DoorProcess& door, const std::string& name, KillPlan plan, unsigned seed,
        const std::string& background, const TempDir& dir)
      : door_(door), line_(*door.caller()), name_(name), plan_(plan), rng_(seed),
        background_(background), questions_(dir.file(question_file_name)),
        users_(dir.file(user_file_name)),
        deadline_(plan.at == KillAt::start_up ? Clock::now() + plan.after : Clock::time_point::max()) {}

  Outcome run() {
    if (!expect("schen einer Frage")) return outcome_;  // the last item of the main menu
    if (plan_.at == KillAt::voting) deadline_ = Clock::now() + plan_.after;
    send("B");
    for (int attempt = 0; attempt < 2 * question_count; ++attempt) {
      const int next = expect_either("[Seite ", "Du hast auf alle Fragen geantwortet!");
      if (next < 0) return outcome_;
      if (next == 1) return leave();
      // The list shows this caller's unanswered questions in file order, from the first.
      const int listed = std::min(10, question_count - outcome_.votes);
      const int position = static_cast<int>(rng_() % static_cast<unsigned>(listed));
      const int number = unanswered(position);
      send(std::string(1, static_cast<char>('A' + position)));
      if (!expect(" Gebe Deine Antwort ein, ") || !expect("ESC")) return outcome_;
      const std::string& all = line_.received();
      const bool own_offered = all.find(utf8_to_cp437("Einfügen einer eigenen Antwort"), looked_from_) < from_;
      const bool kill_now = plan_.vote == outcome_.votes &&
                            (plan_.at == KillAt::recording || plan_.at == KillAt::first_write);
      const int user = kill_now ? users_.find_user(name_) : -1;
      const std::string question_before = questions_.read(question_offset(number), question_record_size);
      const std::string user_before = user >= 0 ? users_.read(user_offset(user), user_record_size) : std::string();
      std::size_t sent = 0;  // received bytes when the recording key went
      if (own_offered && rng_() % 2 == 0) {
        send("\x1b[C");
        if (!expect("Bitte die neue Antwort eingeben:")) return outcome_;
        type("Eigene " + std::to_string(rng_() % 1000));
        sent = line_.received().size();
        send("\r");
      } else {
        sent = line_.received().size();
        send(std::string(1, static_cast<char>('A' + rng_() % 2)));
      }
      if (kill_now && plan_.at == KillAt::recording) return kill_while_recording(sent);
      if (kill_now) return kill_at_first_write(number, question_before, user, user_before, sent);
      time_recording(sent);
      const int result = expect_either("gestellt!", "Die Frage hat bereits 10 Antworten!");
      if (result < 0) return outcome_;
      send("\r");
      if (result == 0) {
        ++outcome_.votes;
        answered_[static_cast<std::size_t>(number)] = true;
      } else {
        if (!expect("schen einer Frage")) return outcome_;
        send("B");
      }
    }
    outcome_.failure = "too many attempts";
    return outcome_;
  }

 private:
  int unanswered(int position) const {
    for (int q = 0; q < question_count; ++q)
      if (!answered_[static_cast<std::size_t>(q)] && position-- == 0) return q;
    return question_count - 1;
  }

  Outcome kill() {
    door_.send_signal(SIGKILL);
    door_.wait_exit();
    outcome_.killed = true;
    return outcome_;
  }

  // The door answers the recording key with the menu's restore (or the line input's echo),
  // records the vote, and starts the results screen with the background file. Spinning on the
  // line (not sleeping) times that from the first byte of the answer to the background.
  Clock::time_point first_reply(std::size_t sent) {
    const Clock::time_point give_up = Clock::now() + patience();
    while (line_.received().size() <= sent && door_.running() && Clock::now() < give_up)
      door_.pump(Milliseconds(0));
    return Clock::now();
  }

  // After the recording key: the results screen has begun; the vote was refused (a full
  // question) or the door has ended.
  bool results_came(std::size_t sent) const {
    return line_.received().find(background_, sent) != std::string::npos;
  }
  bool refused_or_ended(std::size_t sent) {
    return line_.received().find(utf8_to_cp437("bereits 10 Antworten"), sent) != std::string::npos ||
           !door_.running();
  }

  void time_recording(std::size_t sent) {
    const Clock::time_point first = first_reply(sent);
    const Clock::time_point give_up = first + patience();
    while (!results_came(sent)) {
      if (refused_or_ended(sent) || Clock::now() > give_up) return;  // nothing recorded to time
      door_.pump(Milliseconds(0));
    }
    recording_ = Clock::now() - first;
  }

  // Inside the recording, as far in as the plan says.
  Outcome kill_while_recording(std::size_t sent) {
    const Clock::time_point at = first_reply(sent) + recording_ * plan_.delay / 1000;
    while (Clock::now() < at) {
    }
    return kill();
  }

  // As soon as the question's record or the caller's has changed on disk, or, when the vote is
  // refused, once the refusal shows. The loop reads only the records between two looks at the
  // line, to see the change early.
  Outcome kill_at_first_write(int number, const std::string& question_before, int user,
                              const std::string& user_before, std::size_t sent) {
    const Clock::time_point give_up = Clock::now() + patience();
    auto unchanged = [&] {
      return questions_.read(question_offset(number), question_record_size) == question_before &&
             (user < 0 || users_.read(user_offset(user), user_record_size) == user_before);
    };
    for (int reads = 1; unchanged(); ++reads) {
      if (reads % 256 != 0) continue;
      door_.pump(Milliseconds(0));
      if (results_came(sent) || refused_or_ended(sent) || Clock::now() > give_up) break;
    }
    const Clock::time_point at = Clock::now() + std::chrono::microseconds(plan_.delay);
    while (Clock::now() < at) {
    }
    return kill();
  }

  Outcome leave() {
    send("\r");
    if (!expect("schen einer Frage")) return outcome_;
    send("\x1b");
    if (!door_.exits_with(0)) outcome_.failure = "no exit 0 after all questions";
    return outcome_;
  }

  void send(std::string_view bytes) { line_.send(bytes); }
  void type(std::string_view text) {
    for (char c : text) line_.send(std::string(1, c));
  }

  // Waits for either text after the last one found: 0 or 1, or -1 when the planned kill came
  // first (the door is then killed) or the door went astray (a failure is noted).
  int expect_either(std::string_view first, std::string_view second) {
    const std::string a = utf8_to_cp437(first), b = utf8_to_cp437(second);
    auto found = [&] {
      const std::string& all = line_.received();
      return all.find(a, from_) != std::string::npos || all.find(b, from_) != std::string::npos;
    };
    const Clock::time_point now = Clock::now();
    const Milliseconds limit = patience();
    const bool bounded = deadline_ != Clock::time_point::max() && deadline_ - now < limit;
    const Milliseconds timeout =
        bounded ? std::chrono::duration_cast<Milliseconds>(deadline_ - now) : limit;
    const ::testing::AssertionResult came =
        door_.wait_until(found, "\"" + std::string(first) + "\"", std::max(timeout, Milliseconds(0)));
    if (!came) {
      if (bounded && door_.running()) {  // the kill moment came first
        kill();
      } else if (outcome_.failure.empty()) {
        outcome_.failure = std::string("waiting for ") + std::string(first) + ": " + came.message();
      }
      return -1;
    }
    const std::size_t at_a = line_.received().find(a, from_);
    const std::size_t at_b = line_.received().find(b, from_);
    const int which = at_a <= at_b ? 0 : 1;
    looked_from_ = from_;
    from_ = which == 0 ? at_a + a.size() : at_b + b.size();
    return which;
  }

  bool expect(std::string_view text) { return expect_either(text, text) == 0; }

  DoorProcess& door_;
  Terminal& line_;
  std::string name_;
  KillPlan plan_;
  std::minstd_rand rng_;
  const std::string& background_;
  RecordWatch questions_;
  RecordWatch users_;
  Clock::time_point deadline_;
  Clock::duration recording_{std::chrono::microseconds(500)};  // as the last vote took
  std::array<bool, question_count> answered_{};
  std::size_t from_ = 0;         // where the next text is looked for
  std::size_t looked_from_ = 0;  // where the text found last was looked for
  Outcome outcome_;
};

class CrashConsistency : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    background_ = bytes.str();
    ASSERT_FALSE(background_.empty());
    dir_.write("PLEBISCO.ANS", background_);
    std::string questions;
    for (int q = 0; q < question_count; ++q) {
      QuestionRecord record = poll_test::make_question("Frage " + std::to_string(q + 1) + "?", {"Ja", "Nein"}, true);
      questions += poll_test::bytes_of(record);
    }
    dir_.write(question_file_name, questions);
  }

  DoorOptions call(const std::string& name, int node) {
    DoorSysCaller who;
    who.name = name;
    who.node = node;
    DoorOptions options = remote_session(dir_, write_door_sys(dir_, who));
    options.environment.push_back({"TASK", std::to_string(node)});
    options.typing = typing_without_pauses();
    return options;
  }

  // Both files as they are now, held against what every round must leave.
  void expect_consistent(const std::set<std::string>& callers) {
    const std::string questions = dir_.read(question_file_name);
    const std::string users = dir_.read(user_file_name);
    ASSERT_EQ(questions.size(), static_cast<std::size_t>(question_count) * question_record_size);
    ASSERT_EQ(users.size() % user_record_size, 0u) << "a torn user record";

    std::vector<int> flagged(question_count, 0);
    std::set<std::string> seen;
    for (std::size_t at = 0; at < users.size(); at += user_record_size) {
      UserBytes bytes{};
      users.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
      const UserRecord user = decode_user(bytes);
      const std::string name(text_of(user.name));
      EXPECT_TRUE(callers.count(name)) << "user record " << at / user_record_size << ": \"" << name << "\"";
      EXPECT_TRUE(seen.insert(name).second) << "\"" << name << "\" has two records";
      for (int q = 0; q < question_count; ++q) flagged[static_cast<std::size_t>(q)] += user.voted[static_cast<std::size_t>(q)] ? 1 : 0;
      for (std::size_t q = question_count; q < user.voted.size(); ++q)
        EXPECT_EQ(user.voted[q], 0) << name << " flagged on a question that does not exist: " << q;
    }

    for (int q = 0; q < question_count; ++q) {
      QuestionBytes bytes{};
      questions.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), static_cast<std::size_t>(q) * question_record_size);
      const QuestionRecord record = decode_question(bytes);
      SCOPED_TRACE("question " + std::to_string(q));
      EXPECT_EQ(text_of(record.text), "Frage " + std::to_string(q + 1) + "?");
      EXPECT_EQ(record.deleted, 0);
      ASSERT_GE(record.answer_count, 1);
      ASSERT_LE(record.answer_count, max_answers);
      unsigned sum = 0;
      for (int a = 0; a < record.answer_count; ++a) {
        sum += record.votes[static_cast<std::size_t>(a)];
        EXPECT_FALSE(text_of(record.answers[static_cast<std::size_t>(a)]).empty()) << "answer " << a;
      }
      EXPECT_EQ(record.total_votes, sum);
      EXPECT_GE(record.total_votes, flagged[static_cast<std::size_t>(q)]);
    }
  }

  TempDir dir_;
  std::string background_;  // the shipped background screen, which begins every poll screen
};

TEST_F(CrashConsistency, KilledDoorsLeaveWholeAndConsistentFiles) {
  std::set<std::string> callers;
  int killed = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::vector<std::unique_ptr<DoorProcess>> doors;
    std::vector<std::unique_ptr<Voter>> voters;
    for (int n = 1; n <= doors_per_round; ++n) {
      const unsigned seed = base_seed + static_cast<unsigned>(round * doors_per_round + n);
      std::minstd_rand rng(seed);
      const std::string name = "Anrufer " + std::to_string(round + 1) + "-" + std::to_string(n);
      callers.insert(name);
      doors.push_back(std::make_unique<DoorProcess>());
      ASSERT_TRUE(doors.back()->start(call(name, n)));
      voters.push_back(std::make_unique<Voter>(*doors.back(), name, plan_for(rng), seed, background_, dir_));
    }
    std::vector<Outcome> outcomes(doors_per_round);
    std::vector<std::thread> threads;
    for (int i = 0; i < doors_per_round; ++i)
      threads.emplace_back([&, i] { outcomes[static_cast<std::size_t>(i)] = voters[static_cast<std::size_t>(i)]->run(); });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < doors_per_round; ++i) {
      const Outcome& o = outcomes[static_cast<std::size_t>(i)];
      EXPECT_EQ(o.failure, "") << "door " << i + 1 << "\n" << doors[static_cast<std::size_t>(i)]->dump();
      if (o.killed) ++killed;
    }
    voters.clear();
    doors.clear();  // every door has ended: killed, or gone after its last question
    expect_consistent(callers);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(killed, rounds * doors_per_round / 2) << "the kills did not happen as planned";

  // A caller after all the kills: the files are not held by anyone, and a vote counts.
  QuestionBytes first{};
  dir_.read(question_file_name).copy(reinterpret_cast<char*>(first.data()), first.size(), 0);
  const int total_before = decode_question(first).total_votes;
  DoorProcess door;
  ASSERT_TRUE(door.start(call("Letzter Anrufer", 1)));
  Terminal& line = *door.caller();
  ASSERT_TRUE(line.wait_for_output(utf8_to_cp437("schen einer Frage"))) << door.dump();
  line.send("B");
  ASSERT_TRUE(line.wait_for_output("[Seite 1]")) << door.dump();
  line.send("A");
  ASSERT_TRUE(line.wait_for_output(" Gebe Deine Antwort ein")) << door.dump();
  line.send("A");
  ASSERT_TRUE(line.wait_for_output("gestellt!")) << door.dump();
  line.send("\r");
  ASSERT_TRUE(line.wait_for_output("[Seite 1]", line.received().find("gestellt!"))) << door.dump();
  line.send("\x1b");
  const std::size_t menu = line.received().size();
  ASSERT_TRUE(line.wait_for_output(utf8_to_cp437("schen einer Frage"), menu)) << door.dump();
  line.send("\x1b");
  ASSERT_TRUE(door.exits_with(0));
  callers.insert("Letzter Anrufer");
  expect_consistent(callers);
  dir_.read(question_file_name).copy(reinterpret_cast<char*>(first.data()), first.size(), 0);
  EXPECT_EQ(decode_question(first).total_votes, total_before + 1);
}

}  // namespace
}  // namespace e2e
