// The shared data files as a real host meets them: nodes run as several Unix accounts of one
// group in a setgid folder (the README's set-up), an account that the files' permissions
// refuse, links planted where the data files and the presence sentinel belong, and one caller
// on two nodes at once voting on the same question.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/poll_files.h"

namespace e2e {
namespace {

// The accounts of the README's example: two node accounts (daemon, nobody) whose common group
// is nogroup. Only the numbers matter; setpriv needs no entry in /etc/passwd.
constexpr unsigned shared_group = 65534;
struct Account {
  unsigned uid, gid;
};
constexpr Account first_node{1, 1};
constexpr Account second_node{65534, 65534};

// Why accounts cannot be switched here, or empty when they can: root, setpriv, and a door
// binary that the node accounts may run and read (a build in a private folder is not).
std::string accounts_unavailable() {
  if (::geteuid() != 0) return "needs root to run nodes as other accounts";
  for (const Account account : {first_node, second_node}) {
    const std::string probe = "setpriv --reuid=" + std::to_string(account.uid) +
                              " --regid=" + std::to_string(account.gid) +
                              " --clear-groups test -x '" + door_binary() + "' -a -r '" +
                              door_binary() + "' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
      return "uid " + std::to_string(account.uid) +
             " cannot run the door binary (setpriv missing, or the build folder is private)";
  }
  return {};
}

// The door under `account`, with the shared group as a supplementary group and `mask` as its
// umask, as a host's start script runs it.
DoorOptions as_account(DoorOptions options, Account account, const char* mask) {
  const std::string script = std::string("umask ") + mask +
                             " && exec setpriv --reuid=" + std::to_string(account.uid) +
                             " --regid=" + std::to_string(account.gid) +
                             " --groups=" + std::to_string(shared_group) + " -- \"$0\" \"$@\"";
  std::vector<std::string> arguments = {"-c", script, options.program};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  options.program = "/bin/sh";
  options.arguments = arguments;
  return options;
}

void install_background(const TempDir& dir) {
  std::ifstream in(source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  dir.write("PLEBISCO.ANS", bytes.str());
}

std::string question_bytes(const QuestionRecord& record) {
  QuestionBytes bytes{};
  encode_question(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

QuestionRecord colours_question() {
  QuestionRecord record;
  set_text(record.text, "Welche Farbe magst Du?");
  set_text(record.answers[0], "Rot");
  set_text(record.answers[1], "Gruen");
  record.answer_count = 2;
  set_text(record.author, "Erika Muster");
  return record;
}

struct Owner {
  unsigned uid = 0, gid = 0, mode = 0;
  bool exists = false;
};

Owner owner_of(const std::string& path) {
  struct stat st {};
  Owner o;
  if (::lstat(path.c_str(), &st) != 0) return o;
  o = {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
       static_cast<unsigned>(st.st_mode & 07777), true};
  return o;
}

// One caller at the line; every wait looks only at what came after the text found last.
class Caller {
 public:
  explicit Caller(Terminal& line) : line_(line) {}
  ::testing::AssertionResult expect(std::string_view utf8,
                                    Milliseconds timeout = patience()) {
    const std::string bytes = utf8_to_cp437(utf8);
    ::testing::AssertionResult found = line_.wait_for_output(bytes, from_, timeout);
    if (found) from_ = line_.received().find(bytes, from_) + bytes.size();
    return found;
  }
  void type(std::string_view keys) { line_.type(keys); }
  void press(Key key) { line_.press(key); }
  Terminal& line() { return line_; }

 private:
  Terminal& line_;
  std::size_t from_ = 0;
};

class SharedFilesOnAHost : public ::testing::Test {
 protected:
  void SetUp() override { install_background(dir_); }
  DoorOptions call(const std::string& name, int node) {
    DoorSysCaller who;
    who.name = name;
    who.node = node;
    const std::string drop = write_door_sys(dir_, who);
    DoorOptions options = remote_session(dir_, drop);
    options.environment.push_back({"TASK", std::to_string(node)});
    return options;
  }
  // The folder as the README sets it up: the shared group, setgid, writable by the group;
  // node folders the same, so that each node may write its drop file back.
  void share_folder() {
    for (const std::string& path : {dir_.path(), dir_.file("NODE1"), dir_.file("NODE2")}) {
      ::mkdir(path.c_str(), 0775);
      ASSERT_EQ(::chown(path.c_str(), 0, shared_group), 0) << path;
      ASSERT_EQ(::chmod(path.c_str(), 02775), 0) << path;
    }
  }
  void open_drop_files() {
    for (const char* drop : {"NODE1/DOOR.SYS", "NODE2/DOOR.SYS"})
      if (dir_.exists(drop)) {
        ASSERT_EQ(::chown(dir_.file(drop).c_str(), 0, shared_group), 0);
        ASSERT_EQ(::chmod(dir_.file(drop).c_str(), 0664), 0);
      }
  }
  // Votes for the first answer of the first question on the list and leaves the door.
  static void vote_first_and_leave(DoorProcess& door, Caller& caller, const char* author) {
    ASSERT_TRUE(caller.expect("Hauptmenu")) << door.dump();
    caller.type("B");
    ASSERT_TRUE(caller.expect("Eingeben einer Antwort")) << door.dump();
    caller.type("A");
    ASSERT_TRUE(caller.expect(" Gebe Deine Antwort ein")) << door.dump();
    caller.type("A");
    ASSERT_TRUE(caller.expect(std::string("Frage wurde von ") + author + " gestellt!"))
        << door.dump();
    caller.type("\r");
    ASSERT_TRUE(caller.expect("Du hast auf alle Fragen geantwortet!")) << door.dump();
    caller.type("\r");
    ASSERT_TRUE(caller.expect("Hauptmenu")) << door.dump();
    caller.press(Key::escape);
    EXPECT_TRUE(door.exits_with(0));
  }
  TempDir dir_;
};

// The README's set-up: a setgid folder of the nodes' group and umask 002. A question added on
// one account's node is voted on from another account's node; every file the doors create
// belongs to the group and is writable by it.
TEST_F(SharedFilesOnAHost, NodesUnderTwoAccountsOfOneGroupShareTheFiles) {
  const std::string why = accounts_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  write_door_sys(dir_, DoorSysCaller{});
  {
    DoorSysCaller second;
    second.node = 2;
    write_door_sys(dir_, second);
  }
  share_folder();
  open_drop_files();
  {
    SCOPED_TRACE("node 1 as uid 1 adds the question and votes");
    DoorProcess door;
    ASSERT_TRUE(door.start(as_account(call("Hans Tester", 1), first_node, "002")));
    Caller caller(*door.caller());
    ASSERT_TRUE(caller.expect("Hauptmenu")) << door.dump();
    caller.type("N");
    ASSERT_TRUE(caller.expect("Eingabe der Frage:")) << door.dump();
    caller.line().type_line("Welche Farbe magst Du?");
    ASSERT_TRUE(caller.expect("Eingabe der möglichen Antworten (Leerzeile=Ende)"));
    for (const char* answer : {"Rot", "Gruen", ""}) caller.line().type_line(answer);
    ASSERT_TRUE(caller.expect("Sollen die User eigene Antworten dazufügen können?"));
    caller.type("N");
    ASSERT_TRUE(caller.expect("Frage speichern"));
    caller.type("J");
    vote_first_and_leave(door, caller, "Hans Tester");
  }
  for (const char* name : {"PLEBISCO.QST", "PLEBISCO.USR", "PLEBISCO.RUN"}) {
    SCOPED_TRACE(name);
    const Owner o = owner_of(dir_.file(name));
    ASSERT_TRUE(o.exists);
    EXPECT_EQ(o.uid, first_node.uid);
    EXPECT_EQ(o.gid, shared_group);
    EXPECT_EQ(o.mode, 0664u);
  }
  {
    SCOPED_TRACE("node 2 as uid 65534 votes on it");
    DoorProcess door;
    ASSERT_TRUE(door.start(as_account(call("Erika Muster", 2), second_node, "002")));
    Caller caller(*door.caller());
    vote_first_and_leave(door, caller, "Hans Tester");
    EXPECT_EQ(door.stderr_text().find("Cannot open"), std::string::npos) << door.stderr_text();
  }
  const std::vector<QuestionRecord> questions = questions_in(dir_);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].total_votes, 2);
  EXPECT_EQ(questions[0].votes[0], 2);
  const std::vector<UserRecord> users = users_in(dir_);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].voted[0], 1);
  EXPECT_EQ(owner_of(dir_.file("PLEBISCO.USR")).uid, first_node.uid) << "the file kept its owner";
}

// An account that the files do not let in (created under umask 022 by another account): the
// caller gets the wait and the message as for a held file, and the log and standard error say
// which file and why, once.
TEST_F(SharedFilesOnAHost, ARefusedAccountIsToldWhichFileAndWhy) {
  const std::string why = accounts_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  {
    DoorSysCaller second;
    second.node = 2;
    write_door_sys(dir_, second);
  }
  share_folder();
  open_drop_files();
  dir_.write("PLEBISCO.USR", "");
  ASSERT_EQ(::chown(dir_.file("PLEBISCO.USR").c_str(), first_node.uid, shared_group), 0);
  ASSERT_EQ(::chmod(dir_.file("PLEBISCO.USR").c_str(), 0644), 0);

  DoorProcess door;
  ASSERT_TRUE(door.start(as_account(call("Erika Muster", 2), second_node, "002")));
  Caller caller(*door.caller());
  ASSERT_TRUE(caller.expect("Voter User File im Zugriff!", Milliseconds(60000))) << door.dump();
  caller.type("\r");
  EXPECT_TRUE(door.exits_with(0));
  const std::string line =
      "Cannot open PLEBISCO.USR: permission denied (the file: owner 1, group 65534, mode 0644; "
      "this process runs as uid 65534, gid 65534)";
  const std::string errors = door.stderr_text();
  EXPECT_NE(errors.find("plebisco: " + line), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Cannot open"), errors.rfind("Cannot open")) << "said once: " << errors;
  const std::string log = dir_.read("PLEBISC2.LOG");
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("Cannot open"), log.rfind("Cannot open")) << log;
  EXPECT_EQ(dir_.read("PLEBISCO.USR"), "");
}

// Links planted by someone who may write the folder: a dangling PLEBISCO.RUN creates nothing
// (the door goes on without its presence lock and its log says so), and a PLEBISCO.USR that
// leads outside is neither read nor written.
TEST_F(SharedFilesOnAHost, PlantedLinksAreRefusedAndNamed) {
  const std::string outside = dir_.make_dir("outside");
  ASSERT_EQ(::symlink((outside + "/created-by-the-door").c_str(), dir_.file("PLEBISCO.RUN").c_str()), 0);
  {
    DoorProcess door;
    ASSERT_TRUE(door.start(call("Hans Tester", 1)));
    Caller caller(*door.caller());
    ASSERT_TRUE(caller.expect("Hauptmenu")) << door.dump();
    caller.press(Key::escape);
    EXPECT_TRUE(door.exits_with(0));
  }
  EXPECT_FALSE(dir_.exists("outside/created-by-the-door"));
  EXPECT_NE(dir_.read("PLEBISC1.LOG")
                .find("No presence lock on PLEBISCO.RUN (it is a symbolic link, which is not "
                      "followed)"),
            std::string::npos)
      << dir_.read("PLEBISC1.LOG");

  dir_.write("outside/users", "kept as it is");
  ::unlink(dir_.file("PLEBISCO.USR").c_str());
  ASSERT_EQ(::symlink((outside + "/users").c_str(), dir_.file("PLEBISCO.USR").c_str()), 0);
  {
    DoorProcess door;
    ASSERT_TRUE(door.start(call("Hans Tester", 1)));
    Caller caller(*door.caller());
    ASSERT_TRUE(caller.expect("Voter User File im Zugriff!")) << door.dump();
    caller.type("\r");
    EXPECT_TRUE(door.exits_with(0));
    EXPECT_NE(door.stderr_text().find(
                  "plebisco: Cannot open PLEBISCO.USR: it is a symbolic link, which is not followed"),
              std::string::npos)
        << door.stderr_text();
  }
  EXPECT_EQ(dir_.read("outside/users"), "kept as it is");
}

// One caller on two nodes, both on the answer screen of the same question, answering at once:
// the vote is counted once, and the node that comes second says why it counted nothing.
TEST_F(SharedFilesOnAHost, OneCallerOnTwoNodesIsCountedOnce) {
  dir_.write("PLEBISCO.QST", question_bytes(colours_question()));
  DoorProcess first, second;
  ASSERT_TRUE(first.start(call("Hans Tester", 1)));
  ASSERT_TRUE(second.start(call("Hans Tester", 2)));
  Caller one(*first.caller()), two(*second.caller());
  for (Caller* caller : {&one, &two}) {
    ASSERT_TRUE(caller->expect("Hauptmenu"));
    caller->type("B");
    ASSERT_TRUE(caller->expect("Eingeben einer Antwort"));
    caller->type("A");
    ASSERT_TRUE(caller->expect(" Gebe Deine Antwort ein"));
  }
  one.line().send("A");
  two.line().send("B");
  int counted = 0, refused = 0;
  for (DoorProcess* door : {&first, &second}) {
    Terminal& line = *door->caller();
    ASSERT_TRUE(line.wait_until(
        [&](const Screen& s) {
          return s.contains("gestellt!") ||
                 s.contains("Du hast diese Frage schon auf einem anderen Node beantwortet!");
        },
        "results or the refusal"))
        << door->dump();
    if (line.screen().contains("gestellt!")) ++counted;
    else ++refused;
  }
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(refused, 1);
  const std::vector<QuestionRecord> questions = questions_in(dir_);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].total_votes, 1);
  EXPECT_EQ(questions[0].votes[0] + questions[0].votes[1], 1);
  const std::vector<UserRecord> users = users_in(dir_);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].voted[0], 1);
}

}  // namespace
}  // namespace e2e
