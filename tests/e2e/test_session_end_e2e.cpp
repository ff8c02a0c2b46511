// How a real door ends when its caller or its host goes: the line dropped in the middle of a
// vote, the host's hang-up and termination signals, an interrupt at the local console, and a
// serial line (a socat pseudo-terminal pair standing in for the modem) closed at the far end.
// Judged by the exit status, the log, the drop file and the data files the door leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {
namespace {

constexpr const char* carrier_lost_line = "Carrier lost, exiting door\r\n";

void install_background(const TempDir& dir) {
  std::ifstream in(source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  dir.write("PLEBISCO.ANS", bytes.str());
}

bool is_main_screen(const Screen& s) {
  return s.text_at(3, 36, 9) == "Hauptmenu" && s.contains("ESC für zurück zur BBS");
}

// Line `n` (from 1) of a text file, without its line end.
std::string line_of(const std::string& text, int n) {
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < n && std::getline(in, line); ++i) {
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// What the log holds of its last session: from the last header on.
std::string last_session(const std::string& log) {
  const std::size_t header = log.rfind("\r\n----------  ");
  return header == std::string::npos ? log : log.substr(header);
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

QuestionRecord one_question() {
  QuestionRecord q;
  set_text(q.text, "Welche Farbe?");
  set_text(q.answers[0], "Rot");
  set_text(q.answers[1], "Gruen");
  set_text(q.answers[2], "Blau");
  q.answer_count = 3;
  set_text(q.author, "Sysop");
  return q;
}

std::string question_bytes(const QuestionRecord& record) {
  QuestionBytes bytes{};
  encode_question(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class SessionEndE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    install_background(dir_);
    dir_.write(question_file_name, question_bytes(one_question()));
  }
  DoorOptions call(const std::string& name) {
    DoorSysCaller who;
    who.name = name;
    return remote_session(dir_, write_door_sys(dir_, who));
  }
  // The question file and the user file agree: no record is cut short, the question's
  // counters add up, and no caller is marked as having voted more often than it was counted.
  void expect_data_files_consistent() {
    const std::string questions = dir_.read(question_file_name);
    ASSERT_EQ(questions.size(), question_record_size);
    QuestionBytes qb{};
    questions.copy(reinterpret_cast<char*>(qb.data()), qb.size());
    const QuestionRecord q = decode_question(qb);
    int sum = 0;
    for (const auto votes : q.votes) sum += votes;
    EXPECT_EQ(sum, q.total_votes);

    const std::string users = dir_.read(user_file_name);
    ASSERT_EQ(users.size() % user_record_size, 0u) << users.size();
    int marked = 0;
    for (std::size_t at = 0; at < users.size(); at += user_record_size) {
      UserBytes ub{};
      users.copy(reinterpret_cast<char*>(ub.data()), ub.size(), at);
      if (decode_user(ub).voted[0]) ++marked;
    }
    EXPECT_LE(marked, q.total_votes);
  }
  TempDir dir_;
};

struct DropCase {
  const char* when;
  bool wait_for_results;  // hang up once the results are shown, else at once after the key
};

// The caller's side closes while a vote is on its way to the files.
TEST_F(SessionEndE2E, LineDroppedInTheMiddleOfAVote) {
  const DropCase cases[] = {
      {"at once after the answer key", false},
      {"at once after the answer key, again", false},
      {"at once after the answer key, a third time", false},
      {"after the results", true},
  };
  int caller_number = 0;
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.when);
    const std::string name = "Anrufer " + std::to_string(++caller_number);
    DoorProcess door;
    ASSERT_TRUE(door.start(call(name)));
    Terminal& caller = *door.caller();
    ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen")) << door.dump();
    caller.type("B");
    ASSERT_TRUE(caller.wait_for_text("Eingeben einer Antwort")) << door.dump();
    caller.type("A");
    ASSERT_TRUE(caller.wait_for_text("Gruen")) << door.dump();
    caller.send("B");
    if (c.wait_for_results) {
      ASSERT_TRUE(caller.wait_for_text("Gesamt Votes:")) << door.dump();
    }
    caller.hang_up();
    ASSERT_TRUE(door.exits_with(1)) << door.dump();

    const std::string session = last_session(dir_.read("PLEBISC1.LOG"));
    EXPECT_TRUE(ends_with(session, carrier_lost_line)) << session;
    EXPECT_EQ(session.find("has voted"), std::string::npos) << session;
    expect_data_files_consistent();
  }
  // The caller who saw the results was counted in both files.
  const std::string users = dir_.read(user_file_name);
  bool found = false;
  for (std::size_t at = 0; at < users.size(); at += user_record_size) {
    UserBytes ub{};
    users.copy(reinterpret_cast<char*>(ub.data()), ub.size(), at);
    const UserRecord user = decode_user(ub);
    if (text_of(user.name) == "Anrufer 4") {
      found = true;
      EXPECT_EQ(user.voted[0], 1);
    }
  }
  EXPECT_TRUE(found);
}

// A whole session's log, line by line: the empty line and the header, "entering door", the
// poll door's own lines, and "Exiting door" from the exit handler, each line ended CR LF.
TEST_F(SessionEndE2E, LogOfOneSessionLineByLine) {
  DoorProcess door;
  ASSERT_TRUE(door.start(call("Hans Tester")));
  Terminal& caller = *door.caller();
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen")) << door.dump();
  caller.type("B");
  ASSERT_TRUE(caller.wait_for_text("Eingeben einer Antwort")) << door.dump();
  caller.type("A");
  ASSERT_TRUE(caller.wait_for_text("Gruen")) << door.dump();
  caller.type("C");
  ASSERT_TRUE(caller.wait_for_text("Gesamt Votes:")) << door.dump();
  caller.press(Key::enter);
  ASSERT_TRUE(caller.wait_for_text("Du hast auf alle Fragen geantwortet!")) << door.dump();
  caller.press(Key::enter);
  ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen")) << door.dump();
  caller.press(Key::escape);
  ASSERT_TRUE(door.exits_with(0)) << door.dump();

  const std::string stamp = "> [ 12][0-9]:[0-5][0-9]:[0-5][0-9]  ";
  const std::regex whole(
      "\\r\\n----------  (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [0-3][0-9] "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{2,3}, PLEBISCO V1\\.21\xE1\\r\\n" +
      stamp + "Hans Tester entering door\\r\\n" +
      stamp + "Hans Tester enters via BBS\\r\\n" +
      stamp + "Hans Tester has voted on 1 questions\\r\\n" +
      stamp + "Exiting door\\r\\n");
  const std::string log = dir_.read("PLEBISC1.LOG");
  EXPECT_TRUE(std::regex_match(log, whole)) << log;
}

// The host ends a door whose caller has gone with SIGHUP (then SIGTERM): either ends the
// call as a carrier loss, with the drop file written back.
TEST_F(SessionEndE2E, HostSignalsEndTheCallAsACarrierLoss) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    DoorProcess door;
    ASSERT_TRUE(door.start(call("Hans Tester")));
    Terminal& caller = *door.caller();
    ASSERT_TRUE(caller.wait_until(is_main_screen, "the main screen")) << door.dump();
    door.send_signal(signal);
    ASSERT_TRUE(door.exits_with(1)) << door.dump();
    const std::string session = last_session(dir_.read("PLEBISC1.LOG"));
    EXPECT_TRUE(ends_with(session, carrier_lost_line)) << session;
    const std::string written = dir_.read("NODE1/DOOR.SYS");
    const int minutes = std::atoi(line_of(written, 19).c_str());
    EXPECT_GT(minutes, 0);
    EXPECT_LE(minutes, 60);
    EXPECT_EQ(line_of(written, 18), std::to_string(minutes * 60));
  }
}

TEST_F(SessionEndE2E, InterruptAtTheLocalConsoleEndsALocalSession) {
  DoorProcess door;
  ASSERT_TRUE(door.start(local_session(dir_)));
  Terminal& console = *door.console();
  ASSERT_TRUE(console.wait_for_text("Lokaler Login: "));
  console.type_line("Hans Tester");
  ASSERT_TRUE(console.wait_until(is_main_screen, "the main screen")) << door.dump();
  door.send_signal(SIGINT);
  ASSERT_TRUE(door.exits_with(1)) << door.dump();
  const std::string session = last_session(dir_.read("PLEBISC1.LOG"));
  EXPECT_TRUE(ends_with(session, carrier_lost_line)) << session;
}

// socat's two linked pseudo-terminals: the door opens one as its serial port, the test plays
// the modem's far end on the other.
class ModemPair {
 public:
  explicit ModemPair(const TempDir& dir)
      : door_side_(dir.file("ttyDOOR")), far_side_(dir.file("ttyFAR")) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      const std::string a = "pty,raw,echo=0,link=" + door_side_;
      const std::string b = "pty,raw,echo=0,link=" + far_side_;
      ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ModemPair() {
    if (far_fd_ >= 0) ::close(far_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ModemPair(const ModemPair&) = delete;
  ModemPair& operator=(const ModemPair&) = delete;

  // Waits for both ends to exist, then opens the far one in raw mode.
  ::testing::AssertionResult open_far_side() {
    const auto deadline = std::chrono::steady_clock::now() + patience();
    struct stat info;
    while (::stat(door_side_.c_str(), &info) != 0 || ::stat(far_side_.c_str(), &info) != 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "socat made no pseudo-terminals";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    far_fd_ = ::open(far_side_.c_str(), O_RDWR | O_NOCTTY);
    if (far_fd_ < 0) return ::testing::AssertionFailure() << "cannot open " << far_side_;
    termios mode{};
    ::tcgetattr(far_fd_, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(far_fd_, TCSANOW, &mode);
    return ::testing::AssertionSuccess();
  }
  // Reads until `wanted` has arrived, answering the door's cursor position request.
  ::testing::AssertionResult wait_for(const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + patience();
    while (received_.find(wanted) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "no \"" << wanted << "\" in " << received_.size()
                                             << " bytes";
      pollfd p{far_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(far_fd_, buffer, sizeof buffer);
      if (n <= 0) return ::testing::AssertionFailure() << "the far side closed";
      const std::size_t before = received_.size();
      received_.append(buffer, static_cast<std::size_t>(n));
      if (received_.find("\x1b[6n", before >= 3 ? before - 3 : 0) != std::string::npos)
        ::write(far_fd_, "\x1b[25;80R", 8);
    }
    return ::testing::AssertionSuccess();
  }
  // The far end goes away as a modem's line drops: the test's end closes and socat, which
  // holds both pseudo-terminals, ends (closing the far slave alone does not end socat).
  void close_far_side() {
    ::close(far_fd_);
    far_fd_ = -1;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& door_side() const { return door_side_; }

 private:
  std::string door_side_;
  std::string far_side_;
  pid_t pid_ = -1;
  int far_fd_ = -1;
  std::string received_;
};

TEST_F(SessionEndE2E, SerialLineCarriesTheDoorAndItsClosingEndsTheCall) {
  ModemPair modem(dir_);
  ASSERT_TRUE(modem.open_far_side());
  DoorOptions options = call("Hans Tester");
  options.caller = CallerLink::none;
  options.environment.push_back({"DOOR_LINK", "serial:" + modem.door_side()});
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  ASSERT_TRUE(modem.wait_for("Hauptmenu")) << door.dump();
  modem.close_far_side();
  ASSERT_TRUE(door.exits_with(1)) << door.dump();
  const std::string session = last_session(dir_.read("PLEBISC1.LOG"));
  EXPECT_TRUE(ends_with(session, carrier_lost_line)) << session;
}

}  // namespace
}  // namespace e2e
