// The poll operations as callers meet them on the line: a question added, voted on, its results
// read off the caller's screen, an own answer on a later call, the question deleted; and eight
// doors on eight nodes voting on the same questions at once.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/poll_files.h"

namespace e2e {
namespace {

// Runs real door processes in a scratch directory and checks the texts sent to the caller, the
// cells on the screen and the records left in the data files. A test step goes through Caller,
// which sends keys and then waits for a text further along in the output, so the next key follows
// the prompt it answers. The doors of one test share the fixture's directory, and that is how a
// vote from one call is seen by the next. The race test runs drive on one thread per door and
// holds the threads at a Race barrier. Records are read after the doors have exited.
void install_background(const TempDir& dir) {
  // Binary mode carries the screen's bytes over without line-end translation.
  std::ifstream in(source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  dir.write("PLEBISCO.ANS", bytes.str());
}



// The explicit length keeps zero bytes inside the encoded record, so records can be joined end to
// end to form a question file.
std::string record_bytes(const QuestionRecord& record) {
  QuestionBytes bytes{};
  encode_question(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One caller at the line. Every wait looks for a text in what the door sent after the text
// waited for before, so that nothing left on the screen from an earlier step is taken for the
// next one.
class Caller {
 public:
  // Keeps a reference, so the door that supplies the terminal must outlive this object.
  explicit Caller(Terminal& line) : line_(line) {}
  Terminal& line() { return line_; }

  ::testing::AssertionResult expect(std::string_view utf8) {
    // The tests spell their texts in UTF-8, but the door's output is matched as CP437 bytes, where
    // "ö" is one byte instead of two.
    const std::string bytes = utf8_to_cp437(utf8);
    ::testing::AssertionResult found = line_.wait_for_output(bytes, from_);
    // Moves past the match, and only on success. If "Hauptmenu" is found at offset 100, the next
    // search starts at 109, so a second wait for it needs a newly sent menu. A failed wait leaves
    // the position as it was.
    if (found) from_ = line_.received().find(bytes, from_) + bytes.size();
    return found;
  }
  // Which of two texts comes next: 0 or 1, or -1 when neither came in time.
  int expect_either(std::string_view first, std::string_view second) {
    const std::string a = utf8_to_cp437(first), b = utf8_to_cp437(second);
    // Looks at the raw output rather than the screen, from the same position that expect uses.
    const bool came = line_.wait_until(
        [&](const Screen&) {
          const std::string& all = line_.received();
          return all.find(a, from_) != std::string::npos || all.find(b, from_) != std::string::npos;
        },
        "either text");
    if (!came) return -1;
    // A text that was not found gives npos, the largest size_t, so it loses the comparison below:
    // npos against 40 yields 1. If both are there, the earlier one wins.
    const std::size_t at_a = line_.received().find(a, from_);
    const std::size_t at_b = line_.received().find(b, from_);
    const int which = at_a < at_b ? 0 : 1;
    // Skips the chosen text alone; whatever follows it can still be matched by the next wait.
    from_ = (which == 0 ? at_a + a.size() : at_b + b.size());
    return which;
  }
  void type(std::string_view keys) { line_.type(keys); }
  void type_line(std::string_view text) { line_.type_line(text); }
  void press(Key key) { line_.press(key); }

 private:
  Terminal& line_;
  std::size_t from_ = 0;
};

class PollOperations : public ::testing::Test {
 protected:
  void SetUp() override { install_background(dir_); }
  // Prepares one call: writes the caller's data into the shared directory and returns the options
  // to start a door with. The node number goes into both the caller data and TASK, so the two
  // agree.
  DoorOptions call(const std::string& name, int node = 1) {
    DoorSysCaller who;
    who.name = name;
    who.node = node;
    DoorOptions options = remote_session(dir_, write_door_sys(dir_, who));
    options.environment.push_back({"TASK", std::to_string(node)});
    return options;
  }
  // Fresh for each test, because the framework builds a new fixture object every time, but shared
  // by all calls within a test.
  TempDir dir_;
};

// Row of the results table whose answer column starts with `answer`, or 0.
int results_row(const Screen& screen, std::string_view answer) {
  // Ten rows, one for each answer a question can hold. The comparison covers the length of
  // `answer` only, so it is a prefix match, and 0 is free to mean "not found" because it lies
  // outside the range.
  for (int row = 7; row <= 16; ++row)
    if (screen.text_at(row, 3, static_cast<int>(answer.size())) == answer) return row;
  return 0;
}

// Finds the row by its answer and then checks the vote count, percentage and bar at their fixed
// columns. `bar` is the expected length in screen cells. The ASSERT below leaves this helper only;
// the calling test goes on.
void expect_results_row(const Screen& screen, std::string_view answer, const char* votes,
                        const char* percent, int bar) {
  SCOPED_TRACE(std::string(answer));
  const int row = results_row(screen, answer);
  ASSERT_NE(row, 0) << screen.dump();
  EXPECT_EQ(screen.text_at(row, 35, 5), votes);
  EXPECT_EQ(screen.text_at(row, 42, 4), percent);
  std::string bars;
  // The block takes several bytes in UTF-8, so the text is built by appending strings, while
  // text_at is given the number of cells.
  for (int i = 0; i < bar; ++i) bars += "■";
  EXPECT_EQ(screen.text_at(row, 48, bar), bars);
  // The cell after the bar must not be a block, otherwise a bar that is too long would pass. For a
  // length of 0 this checks column 48 itself.
  EXPECT_NE(screen.text_at(row, 48 + bar, 1), "■");
  if (bar > 0) {
    EXPECT_EQ(screen.foreground(row, 48), 15);
  }
}

TEST_F(PollOperations, AddVoteViewOwnAnswerAndDelete) {
  {
    SCOPED_TRACE("first call: add the question and vote on it");
    DoorProcess door;
    ASSERT_TRUE(door.start(call("Hans Tester")));
    Caller caller(*door.caller());
    ASSERT_TRUE(caller.expect("Hauptmenu"));
    caller.type("N");
    ASSERT_TRUE(caller.expect("Eingabe der Frage:"));
    caller.type_line("Welche Farbe magst Du?");
    ASSERT_TRUE(caller.expect("Eingabe der möglichen Antworten (Leerzeile=Ende)"));
    // The empty string is sent as an empty line, which ends the list, so three answers are stored.
    for (const char* answer : {"Rot", "Gruen", "Blau", ""}) caller.type_line(answer);
    ASSERT_TRUE(caller.expect("Sollen die User eigene Antworten dazufügen können?"));
    // Allows own answers; the saved record shows it as own_answers == 1, and the second call
    // depends on it.
    caller.type("J");
    ASSERT_TRUE(caller.expect("Frage speichern"));
    caller.type("J");
    ASSERT_TRUE(caller.expect("Hauptmenu")) << door.dump();

    caller.type("B");
    ASSERT_TRUE(caller.expect("Eingeben einer Antwort"));
    caller.type("A");
    ASSERT_TRUE(caller.expect("-► Einfügen einer eigenen Antwort, ESC"));
    caller.type("B");  // Gruen
    // Waits for the line on row 20, below the table, before any cell is read.
    ASSERT_TRUE(caller.expect("Frage wurde von Hans Tester gestellt!")) << door.dump();
    const Screen& s = caller.line().screen();
    EXPECT_EQ(s.text_at(3, 3, 29), "Frage: Welche Farbe magst Du?");
    EXPECT_EQ(s.text_at(5, 3, 7), "Antwort");
    EXPECT_EQ(s.text_at(5, 48, 6), "Grafik");
    expect_results_row(s, "Rot", "    0", "  0%", 0);
    // The only vote makes 100%, which fills the whole bar of 31 cells.
    expect_results_row(s, "Gruen", "    1", "100%", 31);
    expect_results_row(s, "Blau", "    0", "  0%", 0);
    // The total moves with the number of answers: three fill rows 7 to 9 and the total is on row
    // 11. After the fourth answer in the next call it is on row 12.
    EXPECT_EQ(s.text_at(11, 21, 19), "Gesamt Votes:     1");
    EXPECT_EQ(s.text_at(20, 3, 46), "Frage wurde von Hans Tester gestellt! [RETURN]");
    EXPECT_EQ(s.foreground(20, 3), 2);
    caller.press(Key::enter);
    ASSERT_TRUE(caller.expect("Du hast auf alle Fragen geantwortet!"));
    caller.press(Key::enter);
    ASSERT_TRUE(caller.expect("Hauptmenu"));
    caller.press(Key::escape);
    ASSERT_TRUE(door.exits_with(0)) << door.dump();
  }
  // Read after the door has exited, so this is what the call left on disk. Gruen is the second
  // answer, hence votes[1].
  QuestionRecord saved = question_in(dir_, 0);
  EXPECT_EQ(text_of(saved.author), "Hans Tester");
  EXPECT_EQ(saved.own_answers, 1);
  EXPECT_EQ(saved.votes[1], 1);

  {
    SCOPED_TRACE("a later call: another caller adds an own answer");
    DoorProcess door;
    // A different name has not voted yet, so the question is still offered to this caller.
    ASSERT_TRUE(door.start(call("Grete Zweit")));
    Caller caller(*door.caller());
    ASSERT_TRUE(caller.expect("Hauptmenu"));
    caller.type("B");
    ASSERT_TRUE(caller.expect("Eingeben einer Antwort"));
    caller.type("A");
    ASSERT_TRUE(caller.expect("Einfügen einer eigenen Antwort"));
    // The right arrow opens the entry of an own answer, where a letter would vote for an existing
    // one.
    caller.press(Key::right);
    ASSERT_TRUE(caller.expect("Bitte die neue Antwort eingeben:"));
    caller.type_line("Lila");
    ASSERT_TRUE(caller.expect("Frage wurde von Hans Tester gestellt!")) << door.dump();
    const Screen& s = caller.line().screen();
    // Two votes on two answers give 50% each. Half of 31 cells is 15.5, and the bar shows 15.
    expect_results_row(s, "Gruen", "    1", " 50%", 15);
    expect_results_row(s, "Lila", "    1", " 50%", 15);
    EXPECT_EQ(s.text_at(12, 21, 19), "Gesamt Votes:     2");
    caller.press(Key::enter);
    ASSERT_TRUE(caller.expect("Du hast auf alle Fragen geantwortet!"));
    caller.press(Key::enter);
    ASSERT_TRUE(caller.expect("Hauptmenu"));
    caller.press(Key::escape);
    ASSERT_TRUE(door.exits_with(0)) << door.dump();
  }

  {
    SCOPED_TRACE("a third call: the question is deleted");
    DoorProcess door;
    ASSERT_TRUE(door.start(call("Hans Tester")));
    Caller caller(*door.caller());
    ASSERT_TRUE(caller.expect("Hauptmenu"));
    caller.type("L");
    ASSERT_TRUE(caller.expect("[Seite 1]"));  // the picker (its title is also a menu item)
    caller.type("A");
    ASSERT_TRUE(caller.expect("wirklich löschen?"));
    caller.type("J");
    ASSERT_TRUE(caller.expect("Hauptmenu"));
    caller.type("A");
    // Hans voted in the first call, but a deleted question no longer counts as answered.
    ASSERT_TRUE(caller.expect("Du hast noch auf keine Frage geantwortet!"));
    caller.press(Key::enter);
    ASSERT_TRUE(caller.expect("Hauptmenu"));
    caller.press(Key::escape);
    ASSERT_TRUE(door.exits_with(0)) << door.dump();
  }
  // Deleting sets a flag and leaves the record in place: the four answers, the two votes and the
  // file length of one record are unchanged.
  const QuestionRecord gone = question_in(dir_, 0);
  EXPECT_EQ(gone.deleted, 1);
  EXPECT_EQ(gone.answer_count, 4);
  EXPECT_EQ(text_of(gone.answers[3]), "Lila");
  EXPECT_EQ(gone.total_votes, 2);
  EXPECT_EQ(dir_.read(question_file_name).size(), 445u);
  EXPECT_NE(dir_.read("PLEBISC1.LOG").find("Hans Tester has added questions"), std::string::npos);
}

// Eight callers on eight nodes at once. Each first types an own answer for the same 9-answer
// question; all of them wait on the own-answer screen and send it together, so every door
// records against the others. Then each votes on the other two questions.
struct Race {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  int callers = 0;
  // Blocks until as many threads have arrived as `callers` says. With 8 callers the first seven
  // sleep and the eighth finds the condition true and passes. The condition is checked again at
  // every wake-up, so early ones do no harm. The count is not reset, so an object serves for one
  // meeting.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return waiting >= callers; });
  }
};

// At most one of the two flags is set; both stay false when the caller failed before the outcome
// of the own answer was known.
struct CallerResult {
  std::string failure;  // empty when the caller got through
  bool took_slot = false;
  bool saw_full = false;
};

const char* const second_answers = "ABC";

// Plays one caller's whole session on its own thread. Failures come back as text, because the
// ASSERT macros need a function returning void and the test reports them after the join. `index`
// counts from 1 and decides the votes.
CallerResult drive(Caller& caller, int index, Race& race) {
  CallerResult result;
  auto failed = [&](const char* step, const ::testing::AssertionResult& r) {
    result.failure = std::string(step) + ": " + r.message();
    return result;
  };
// Returns from drive at the first wait that fails, with the step's name in the result. The
// do/while makes the macro a single statement.
#define STEP(what, call)                        \
  do {                                          \
    ::testing::AssertionResult r_ = (call);     \
    if (!r_) return failed(what, r_);           \
  } while (0)

  STEP("main menu", caller.expect("Hauptmenu"));
  caller.type("B");
  STEP("picker", caller.expect("Eingeben einer Antwort"));
  caller.type("A");
  STEP("answer screen", caller.expect("-► Einfügen einer eigenen Antwort, ESC"));
  caller.press(Key::right);
  STEP("own-answer screen", caller.expect("Bitte die neue Antwort eingeben:"));
  // By now every caller is at the input prompt with nothing typed, so the own answers go out
  // together.
  race.arrive_and_wait();
  caller.type_line("Eigene " + std::to_string(index));
  // The results screen means that the answer was stored; the other text means that the tenth place
  // was already taken.
  const int outcome = caller.expect_either("Gesamt Votes:", "Die Frage hat bereits 10 Antworten!");
  if (outcome < 0) return failed("own answer", ::testing::AssertionFailure() << "no outcome");
  result.took_slot = outcome == 0;
  result.saw_full = outcome == 1;
  caller.press(Key::enter);
  // A refused caller lands in the main menu and has to open the picker again, while the winner
  // returns to the picker directly.
  if (result.saw_full) {
    STEP("main menu after the refusal", caller.expect("Hauptmenu"));
    caller.type("B");
  }
  // The list now holds the other two questions, and for a refused caller the first one too.
  const char* second = result.took_slot ? "A" : "B";
  STEP("picker 2", caller.expect("Eingeben einer Antwort"));
  caller.type(second);
  STEP("second question", caller.expect("Frage: Zweite Frage?"));
  // Index 1 votes B, 2 votes C and 3 votes A, so index % 3 is also the position of the answer in
  // the record.
  caller.type(std::string(1, second_answers[index % 3]));
  STEP("second results", caller.expect("Gesamt Votes:"));
  caller.press(Key::enter);
  STEP("picker 3", caller.expect("Eingeben einer Antwort"));
  // The same letter works again, because the question just answered has left the list: the third
  // one moves up to A, or to B behind the still open first one.
  caller.type(second);
  STEP("third question", caller.expect("Frage: Dritte Frage?"));
  caller.type(index % 2 == 0 ? "A" : "B");
  STEP("third results", caller.expect("Gesamt Votes:"));
  caller.press(Key::enter);
  // The winner has now answered all three questions. For the others the first one is still open,
  // so the picker comes back and is left with Escape.
  if (result.took_slot) {
    STEP("all answered", caller.expect("Du hast auf alle Fragen geantwortet!"));
    caller.press(Key::enter);
  } else {
    STEP("picker 4", caller.expect("Eingeben einer Antwort"));
    caller.press(Key::escape);
  }
  STEP("main menu at the end", caller.expect("Hauptmenu"));
  caller.press(Key::escape);
#undef STEP
  return result;
}

TEST_F(PollOperations, EightNodesVoteAtOnceAndEveryVoteCountsOnce) {
  constexpr int callers = 8;
  // Nine answers leave exactly one free place for the eight own answers to compete for.
  QuestionRecord nine;
  set_text(nine.text, "Neun Antworten?");
  for (int i = 0; i < 9; ++i) set_text(nine.answers[static_cast<std::size_t>(i)], "N" + std::to_string(i));
  nine.answer_count = 9;
  nine.own_answers = 1;
  QuestionRecord second;
  set_text(second.text, "Zweite Frage?");
  for (int i = 0; i < 3; ++i) set_text(second.answers[static_cast<std::size_t>(i)], "Z" + std::to_string(i));
  second.answer_count = 3;
  QuestionRecord third;
  set_text(third.text, "Dritte Frage?");
  set_text(third.answers[0], "Ja");
  set_text(third.answers[1], "Nein");
  third.answer_count = 2;
  for (QuestionRecord* q : {&nine, &second, &third}) set_text(q->author, "Sysop");
  // The order of joining fixes the record numbers 0, 1 and 2 that are read back below.
  dir_.write(question_file_name, record_bytes(nine) + record_bytes(second) + record_bytes(third));

  // Held by pointer, so the doors keep their addresses while the vector grows and the Caller
  // objects can go on referring to their terminals.
  std::vector<std::unique_ptr<DoorProcess>> doors;
  std::vector<std::unique_ptr<Caller>> lines;
  for (int n = 1; n <= callers; ++n) {
    doors.push_back(std::make_unique<DoorProcess>());
    DoorOptions options = call("Anrufer " + std::to_string(n), n);
    options.typing.seed = static_cast<unsigned>(n);
    ASSERT_TRUE(doors.back()->start(options));
    lines.push_back(std::make_unique<Caller>(*doors.back()->caller()));
  }

  Race race;
  // Must be set before the first thread starts, since with 0 the barrier would let everyone
  // through.
  race.callers = callers;
  std::vector<CallerResult> results(callers);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so the results need no
  // lock. `i` is captured by value because the loop goes on changing it.
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = drive(*lines[static_cast<std::size_t>(i)], i + 1, race); });
  for (std::thread& t : threads) t.join();

  int took_slot = 0, saw_full = 0, winner = 0;
  for (int i = 0; i < callers; ++i) {
    const CallerResult& r = results[static_cast<std::size_t>(i)];
    EXPECT_EQ(r.failure, "") << "caller " << i + 1 << "\n" << doors[static_cast<std::size_t>(i)]->dump();
    if (r.took_slot) {
      ++took_slot;
      winner = i + 1;
    }
    if (r.saw_full) ++saw_full;
    EXPECT_TRUE(doors[static_cast<std::size_t>(i)]->exits_with(0)) << "caller " << i + 1;
  }
  EXPECT_EQ(took_slot, 1);
  EXPECT_EQ(saw_full, callers - 1);

  const QuestionRecord q0 = question_in(dir_, 0);
  EXPECT_EQ(q0.answer_count, 10);
  // The stored text must belong to the caller who saw the results screen, so a refused door that
  // overwrote the tenth answer would show up here.
  EXPECT_EQ(text_of(q0.answers[9]), "Eigene " + std::to_string(winner));
  EXPECT_EQ(q0.votes[9], 1);
  EXPECT_EQ(q0.total_votes, 1);
  const QuestionRecord q1 = question_in(dir_, 1);
  const QuestionRecord q2 = question_in(dir_, 2);
  std::array<int, 3> expected_second{};
  std::array<int, 2> expected_third{};
  // Recomputes the choices made in drive. For 1 to 8 the second question gets 2, 3 and 3 votes (3
  // and 6; 1, 4 and 7; 2, 5 and 8) and the third gets 4 and 4.
  for (int index = 1; index <= callers; ++index) {
    ++expected_second[static_cast<std::size_t>(index % 3)];
    ++expected_third[static_cast<std::size_t>(index % 2)];
  }
  for (std::size_t a = 0; a < 3; ++a) EXPECT_EQ(q1.votes[a], expected_second[a]) << a;
  EXPECT_EQ(q1.total_votes, callers);
  EXPECT_EQ(q2.votes[0], expected_third[0]);
  EXPECT_EQ(q2.votes[1], expected_third[1]);
  EXPECT_EQ(q2.total_votes, callers);

  const std::vector<UserRecord> users = users_in(dir_);
  // One record per caller: a user lost or written twice in the race would change the count. The
  // checks below go by name, as the order of the records is not fixed.
  ASSERT_EQ(users.size(), static_cast<std::size_t>(callers));
  for (const UserRecord& user : users) {
    SCOPED_TRACE(std::string(text_of(user.name)));
    const bool is_winner = text_of(user.name) == "Anrufer " + std::to_string(winner);
    // Only the winner has voted on the first question; a refusal must not mark it as answered.
    EXPECT_EQ(user.voted[0], is_winner ? 1 : 0);
    EXPECT_EQ(user.voted[1], 1);
    EXPECT_EQ(user.voted[2], 1);
  }
}

}  // namespace
}  // namespace e2e
