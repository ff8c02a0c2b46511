// Hostile callers: the real door on its line (a pseudo-terminal, a socket, pipes), played by
// callers who send whatever a line can carry. Each round gives one scratch data folder to one
// to four nodes at once; every node's caller sends a stream drawn from a seed: random bytes,
// bursts of cursor keys, telnet commands (on a ",telnet" link), UTF-8 and broken UTF-8
// (DOOR_CHARSET=utf8), menu letters, Enter, long lines, the menu and colour characters "|",
// "^", "`" and "@" inside typed questions and answers, control bytes, ESC alone, sequences
// cut short, and hang-ups at any moment. Callers also walk the menus (add, vote, own answer,
// results, delete) with such texts, so that the streams reach the screens that write the data
// files. Drop files carry hostile names, and now and then say "local" (COM0:).
//
// After each session: the door ended by itself with an errorlevel of 0 to 5 (0 is also the
// critical one), within a generous time once the line was dropped, with no sanitizer report on
// its standard error and no name's control sequence on the caller's line. After each round:
// the data files hold whole records, every question's answer counts add up to its total, and
// the logs hold no control bytes.
//
// A few fixed seeds run in the suite. For a longer run:
//   PLEBISCO_HOSTILE_SECONDS=900 PLEBISCO_HOSTILE_SEED=1000 test_hostile --gtest_filter='*Timed*'
// (PLEBISCO_HOSTILE_NODES caps the nodes of a round, 4 by default; PLEBISCO_HOSTILE_VERBOSE=1
// lists every session). A finding names its seed, node and the caller's stream;
// PLEBISCO_HOSTILE_ROUNDS=1 with that seed plays the round again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/keys.h"
#include "tests/e2e/harness/poll_files.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The same stream for the same seed on every machine: no standard distribution, whose
// results differ between libraries.
class Dice {
 public:
  explicit Dice(unsigned seed) : engine_(seed) {}
  unsigned below(unsigned n) { return n ? static_cast<unsigned>(engine_() % n) : 0; }
  int between(int low, int high) {
    return low + static_cast<int>(below(static_cast<unsigned>(high - low + 1)));
  }
  bool chance(int percent) { return below(100) < static_cast<unsigned>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below(static_cast<unsigned>(from.size()))];
  }
  unsigned char byte() { return static_cast<unsigned char>(engine_() & 0xFF); }

 private:
  std::mt19937 engine_;
};

long environment_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end && *end == '\0' ? value : fallback;
}

// Bytes made readable for a report: printable ASCII as it is, everything else as \xNN.
std::string escaped(std::string_view bytes, std::size_t limit = 160) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// ---------------------------------------------------------------------------------------
// What hostile callers type

// Texts that mean something to a menu, a colour parser, a format or a terminal.
const std::vector<std::string> hostile_texts = {
    "Rot|Gelb",
    "|",
    "||||",
    "^",
    "^X^Y",
    "A^|B",
    "`",
    "``",
    "`flashing bright red on blue`",
    "`bright yellow`",
    "`dark",
    "mail@host",
    "@",
    "@X1F@",
    "@@@@",
    "%s%s%s%n",
    "%d%x%p",
    "\\",
    "\\\\x",
    "\x1b[2J",
    "\x1b]0;pwned\x07",
    "\x07\x07",
    "\x7f\x7f",
    "\x16\x01\x1f",
    "\x19\xfe\x50",
    "\xfe\xfe\xfe",
    "\xff\xff",
    "Gr\x81\xe1"
    "e",
    "J\xc3\xbcrgen",
    "\xe2\x82\xac",
    "\xf0\x9f\x98\x80",
    "\xc3",
    "\xe2\x82",
    "\xc0\xaf",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
    "  ",
    "Ja",
    "N",
    "J",
    "0",
    "-1",
    "99999999999",
};

// Names as hosts write them in drop files; some collide, so that one caller is on two nodes.
const std::vector<std::string> caller_names = {
    "Hans Tester",
    "Hans Tester",
    "Erika Muster",
    "Rot|Gelb",
    "EVIL\x1b]0;pwned\x07",
    "`flashing bright red on blue`",
    "mail@host",
    "J\xc3\xbcrgen Gr\xc3\xbcn",
    "\x8e"
    "rger \x94"
    "de",
    "^Hacker^",
    "%s%n%x",
    "Bell\x07\x07Name",
    "A",
    "Sehr Langer Name Der Nicht In Das Feld Passt Und Weitergeht",
};

std::string cursor_key(Dice& dice) {
  static const std::vector<std::string> keys = {
      "\x1b[A",  "\x1b[B",  "\x1b[C",    "\x1b[D",   "\x1bOA",   "\x1bOB",  "\x1bOC",
      "\x1bOD",  "\x1b[H",  "\x1b[F",    "\x1b[1~",  "\x1b[4~",  "\x1b[5~", "\x1b[6~",
      "\x1b[2~", "\x1b[3~", "\x1b[1;5A", "\x1b[11~", "\x1b[24~", "\x1b[Z",
  };
  return dice.pick(keys);
}

// A text typed into a question or an answer: fragments of the hostile texts and plain letters.
std::string typed_text(Dice& dice, int max_length) {
  std::string text;
  const int pieces = dice.between(1, 4);
  for (int i = 0; i < pieces; ++i) {
    switch (dice.below(4)) {
      case 0:
        text += dice.pick(hostile_texts);
        break;
      case 1:
        text += dice.pick(std::vector<std::string>{"Rot", "Blau", "Farbe?", "Ja", "Nein", "Pizza"});
        break;
      case 2:
        for (int n = dice.between(1, 12); n > 0; --n)
          text += static_cast<char>(dice.between(32, 255));
        break;
      default:
        text += dice.pick(std::vector<std::string>{"|", "^", "`", "@"});
        break;
    }
  }
  if (static_cast<int>(text.size()) > max_length) text.resize(static_cast<std::size_t>(max_length));
  return text;
}

// ---------------------------------------------------------------------------------------
// One node

struct NodePlan {
  int node = 1;
  CallerLink link = CallerLink::stdio_socket;
  SocketFamily family = SocketFamily::unix_stream;
  bool telnet = false;
  bool utf8 = false;
  DoorSysCaller caller;
  std::string raw_name;  // the name's bytes as the drop file holds them
};

std::string describe(const NodePlan& plan) {
  std::string link;
  switch (plan.link) {
    case CallerLink::none:
      link = "none";
      break;
    case CallerLink::stdio_socket:
      link = "stdio socket";
      break;
    case CallerLink::stdio_pipes:
      link = "stdio pipes";
      break;
    case CallerLink::inherited_socket:
      link = "fd:3 socket";
      break;
    case CallerLink::stdio_pty:
      link = "stdio pty";
      break;
  }
  if (plan.family == SocketFamily::tcp_loopback) link += " (tcp)";
  return "node " + std::to_string(plan.node) + ", " + link + (plan.telnet ? ", telnet" : "") +
         (plan.utf8 ? ", utf8" : "") + ", port " + plan.caller.port + ", graphics " +
         plan.caller.graphics + ", security " + std::to_string(plan.caller.security) +
         ", minutes " + std::to_string(plan.caller.minutes_left) + ", name \"" +
         escaped(plan.raw_name) + "\"";
}

struct Node {
  NodePlan plan;
  DoorProcess door;
  std::string trace;  // what the caller did, for a report
  int actions_left = 0;
  bool line_dropped = false;
  bool done = false;
};

// ---------------------------------------------------------------------------------------
// A round: one data folder, several nodes at once

struct Totals {
  int rounds = 0;
  int sessions = 0;
  int findings = 0;
  std::map<std::string, int> endings;  // "exit 0", "exit 1", ...
  std::map<std::string, int> reached;  // sessions whose caller saw a screen, by its title
};

// Screens by a text of theirs that is plain ASCII (so it reads the same in UTF-8).
const std::vector<std::pair<const char*, const char*>> screens = {
    {"main menu", "Hauptmenu"},
    {"question list", "[Seite "},
    {"new question", "Eingabe der Frage:"},
    {"answers typed", "Leerzeile=Ende"},
    {"saving", "Frage speichern"},
    {"answer menu", "Gebe Deine Antwort ein"},
    {"own answer", "Bitte die neue Antwort eingeben:"},
    {"results", "Gesamt Votes:"},
    {"delete", "Willst Du wirklich die Frage"},
    {"a message", "RETURN"},
};

class Round {
 public:
  Round(unsigned seed, int max_nodes, int actions_scale)
      : seed_(seed), dice_(seed), max_nodes_(max_nodes), actions_scale_(actions_scale) {}

  void play(Totals& totals);

 private:
  void prepare_folder();
  NodePlan plan_node(int node);
  void start(Node& node);
  void act(Node& node);
  bool line_ready(Node& node);
  void send(Node& node, std::string_view bytes, std::string_view what);
  void type(Node& node, std::string_view bytes, std::string_view what);
  void walk(Node& node);
  void end(Node& node, Totals& totals);
  void check_session(Node& node, Totals& totals);
  void check_files(Totals& totals);
  // Reads every node's output for `ms` milliseconds.
  void pump_all(int ms);
  bool wait_for_end(Node& node, int ms);
  void finding(const std::string& what, const Node* node, Totals& totals);

  unsigned seed_;
  Dice dice_;
  int max_nodes_;
  int actions_scale_;
  TempDir dir_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

void Round::pump_all(int ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  do {
    bool any = false;
    for (auto& node : nodes_) {
      if (node->done) continue;
      any = true;
      node->door.pump(Milliseconds(nodes_.size() > 1 ? 3 : 20));
    }
    if (!any) break;
  } while (Clock::now() < until);
}

void Round::prepare_folder() {
  if (dice_.chance(70)) {
    std::ifstream in(source_dir() + "/assets/PLEBISCO.ANS", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    dir_.write("PLEBISCO.ANS", bytes.str());
  }
  std::string config;
  if (dice_.chance(30)) config += "SCENESTYLE TRUE\r\n";
  if (dice_.chance(30)) config += "SECADD " + std::to_string(dice_.between(0, 200)) + "\r\n";
  if (dice_.chance(30)) config += "SECDELETE " + std::to_string(dice_.between(0, 200)) + "\r\n";
  if (!config.empty()) dir_.write("PLEBISCO.CFG", config);

  // Questions that callers typed earlier, with the same hostile texts, and counters that add up.
  const int questions = dice_.between(0, 6);
  std::string file;
  for (int q = 0; q < questions; ++q) {
    QuestionRecord record;
    set_text(record.text, typed_text(dice_, 68));
    const int answers = dice_.chance(20) ? dice_.between(9, 10) : dice_.between(1, 8);
    record.answer_count = static_cast<std::int16_t>(answers);
    unsigned total = 0;
    for (int a = 0; a < answers; ++a) {
      set_text(record.answers[static_cast<std::size_t>(a)], typed_text(dice_, 30));
      const unsigned votes = dice_.chance(80) ? dice_.below(20) : 0;
      record.votes[static_cast<std::size_t>(a)] = static_cast<std::uint16_t>(votes);
      total += votes;
    }
    if (dice_.chance(10)) {  // a question whose counters are full
      record.votes.fill(0);
      record.votes[0] = 65535;
      total = 65535;
    }
    record.total_votes = static_cast<std::uint16_t>(total);
    record.own_answers = dice_.chance(50) ? 1 : 0;
    record.deleted = dice_.chance(10) ? 1 : 0;
    set_text(record.author, dice_.pick(caller_names));
    record.created = 760000000;
    QuestionBytes bytes{};
    encode_question(record, bytes);
    file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  if (questions > 0) dir_.write(question_file_name, file);
}

NodePlan Round::plan_node(int node) {
  NodePlan plan;
  plan.node = node;
  switch (dice_.below(6)) {
    case 0:
      plan.link = CallerLink::stdio_socket;
      break;
    case 1:
      plan.link = CallerLink::stdio_pipes;
      break;
    case 2:
      plan.link = CallerLink::inherited_socket;
      break;
    case 3:
    case 4:
      plan.link = CallerLink::stdio_pty;
      break;
    default:
      plan.link = CallerLink::stdio_socket;
      plan.family = SocketFamily::tcp_loopback;
      break;
  }
  plan.telnet = plan.link != CallerLink::stdio_pipes && plan.link != CallerLink::stdio_pty &&
                dice_.chance(35);
  plan.utf8 = dice_.chance(30);
  plan.caller.node = node;
  // A drop file that says "local" makes a caller on a pseudo-terminal or socket a remote one;
  // on pipes it is the operator's own session, no caller's, so it is not played here.
  plan.caller.port = plan.link != CallerLink::stdio_pipes && dice_.chance(15) ? "COM0:" : "COM1:";
  plan.caller.graphics = dice_.pick(std::vector<std::string>{"GR", "GR", "GR", "NG", "RIP"});
  plan.caller.security =
      static_cast<unsigned>(dice_.pick(std::vector<int>{0, 10, 100, 255, 65535}));
  plan.caller.minutes_left = dice_.chance(10) ? 1 : 60;
  plan.raw_name = dice_.pick(caller_names);
  return plan;
}

void Round::start(Node& node) {
  const NodePlan& plan = node.plan;
  // The drop file with the name's bytes as they are (the harness would make them code page 437).
  DoorSysCaller caller = plan.caller;
  caller.name = "@@NAME@@";
  std::string text = door_sys_text(caller);
  for (std::size_t at; (at = text.find(caller.name)) != std::string::npos;)
    text.replace(at, caller.name.size(), plan.raw_name);
  const std::string folder = "NODE" + std::to_string(plan.node);
  dir_.make_dir(folder);
  dir_.write(folder + "/DOOR.SYS", text);

  DoorOptions options = remote_session(dir_, dir_.file(folder + "/DOOR.SYS"), plan.link);
  options.socket_family = plan.family;
  options.environment.push_back({"TASK", std::to_string(plan.node)});
  if (plan.utf8) options.environment.push_back({"DOOR_CHARSET", "utf8"});
  if (plan.telnet)
    options.environment.push_back(
        {"DOOR_LINK", plan.link == CallerLink::inherited_socket ? "fd:3,telnet" : "stdio,telnet"});
  options.typing.seed = seed_ * 16 + static_cast<unsigned>(plan.node);
  node.trace = describe(plan) + "\n";
  const ::testing::AssertionResult started = node.door.start(options);
  if (!started) {
    ADD_FAILURE() << "seed " << seed_ << ": cannot start the door: " << started.message();
    node.done = true;
  }
}

// Until the door has set up its line, a pseudo-terminal is as the host left it: here, with its
// signal characters on, so that a caller's ^C or ^\ in the first moments would end the door
// by the terminal's signal before the door could make the terminal raw. Callers on one wait
// for the door's first byte (the door sends nothing before its line is raw). False when the
// line is gone.
bool Round::line_ready(Node& node) {
  if (node.line_dropped || !node.door.caller()) return false;
  if (node.plan.link != CallerLink::stdio_pty) return true;
  const Clock::time_point until = Clock::now() + patience();
  while (node.door.caller()->received().empty() && node.door.running() && Clock::now() < until)
    pump_all(10);
  return true;
}

void Round::send(Node& node, std::string_view bytes, std::string_view what) {
  if (!line_ready(node)) return;
  node.trace += "  " + std::string(what) + ": \"" + escaped(bytes) + "\"\n";
  node.door.caller()->send(bytes);
}

// Byte by byte with short pauses, as a person types (a lone ESC gets a longer one).
void Round::type(Node& node, std::string_view bytes, std::string_view what) {
  if (!line_ready(node)) return;
  node.trace += "  " + std::string(what) + " (typed): \"" + escaped(bytes) + "\"\n";
  for (char c : bytes) {
    node.door.caller()->send(std::string_view(&c, 1));
    pump_all(c == '\x1b' ? 500 : dice_.between(5, 40));
  }
}

// The menus walked with hostile texts: a question added, a vote (or an own answer), results,
// a deletion. Pauses let the door draw each screen; what it does not expect it must bear.
void Round::walk(Node& node) {
  const auto step = [&](std::string_view bytes, const char* what) {
    if (bytes.find('\x1b') == std::string_view::npos && dice_.chance(50)) {
      type(node, bytes, what);
    } else {
      send(node, bytes, what);
    }
    pump_all(dice_.between(100, 500));
  };
  // Mostly the first items, which exist more often than the later ones.
  const auto item = [&] {
    const unsigned roll = dice_.below(10);
    return std::string(1, static_cast<char>('A' + (roll < 5   ? 0
                                                   : roll < 7 ? roll - 4
                                                              : dice_.below(10))));
  };
  switch (dice_.below(4)) {
    case 0: {  // a new question
      step("N", "walk: new question");
      step(typed_text(dice_, dice_.chance(10) ? 200 : 68) + "\r", "question");
      const int answers = dice_.between(0, 11);
      for (int a = 0; a < answers; ++a)
        step(typed_text(dice_, dice_.chance(10) ? 100 : 30) + "\r", "answer");
      step("\r", "end of answers");
      step(dice_.chance(50) ? "J" : "N", "own answers");
      step(dice_.chance(80) ? "J" : "n", "save");
      break;
    }
    case 1: {  // a vote, maybe an own answer
      step("B", "walk: answer");
      step(item(), "question");
      if (dice_.chance(40)) {
        step("\x1b[C", "own answer");
        step(typed_text(dice_, dice_.chance(10) ? 80 : 30) + "\r", "own answer text");
      } else {
        step(item(), "answer");
      }
      step("\r", "after the results");
      break;
    }
    case 2:  // results
      step("A", "walk: results");
      step(item(), "question");
      step("\r", "after the results");
      break;
    default:  // a deletion
      step("L", "walk: delete");
      step(item(), "question");
      step(dice_.chance(70) ? "J" : "N", "confirm");
      break;
  }
}

void Round::act(Node& node) {
  --node.actions_left;
  std::string bytes;
  switch (dice_.below(20)) {
    case 0:  // random bytes
      for (int n = dice_.between(1, 48); n > 0; --n) bytes += static_cast<char>(dice_.byte());
      send(node, bytes, "random bytes");
      break;
    case 1: {  // a burst of cursor keys in one write, or down/up pairs
      const int keys = dice_.chance(50) ? dice_.between(1, 8) : dice_.between(50, 400);
      if (dice_.chance(30)) {
        for (int i = 0; i < keys / 2; ++i) bytes += "\x1b[B\x1b[A";
      } else {
        for (int i = 0; i < keys; ++i) bytes += cursor_key(dice_);
      }
      send(node, bytes, "cursor keys");
      break;
    }
    case 2: {  // telnet commands, meant or stray
      static const std::vector<std::string> commands = {
          "\xff\xfb\x01",
          "\xff\xfd\x01",
          "\xff\xfc\x03",
          "\xff\xfe\x00",
          "\xff\xfb\x18",
          "\xff\xfa\x18\x00VT100\xff\xf0",
          "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0",
          "\xff\xff",
          "\xff\xf1",
          "\xff\xf6",
          "\xff\xf4",
          "\xff\xf3",
          "\xff",
          "\xff\xfa",
          "\xff\xfa\x18",
          "\r\0",
          "\r\n",
          "\xff\xf0",
          "\xff\xfb",
          "\xff\xfd\xff",
      };
      for (int n = dice_.between(1, 6); n > 0; --n) bytes += dice_.pick(commands);
      if (dice_.chance(15)) {  // a subnegotiation that goes on and on
        bytes += "\xff\xfa\x18";
        for (int n = dice_.between(100, 3000); n > 0; --n) bytes += static_cast<char>(dice_.byte());
      }
      send(node, bytes, "telnet");
      break;
    }
    case 3: {  // UTF-8, whole and broken, maybe split between writes
      for (int n = dice_.between(1, 5); n > 0; --n)
        bytes += dice_.pick(std::vector<std::string>{
            "\xc3\xa4", "\xc3\x9f", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x96\xa0", "\xc3",
            "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff\xfe", "\x80\x80"});
      if (dice_.chance(50) && bytes.size() > 1) {
        const std::size_t cut = dice_.below(static_cast<unsigned>(bytes.size()));
        send(node, bytes.substr(0, cut), "utf-8 (first part)");
        pump_all(dice_.between(0, 60));
        send(node, bytes.substr(cut), "utf-8 (rest)");
      } else {
        send(node, bytes, "utf-8");
      }
      break;
    }
    case 4:
    case 5:  // menu letters and answers
      bytes = dice_.pick(std::vector<std::string>{"B", "A", "N", "L", "J", "N", "j", "n", "b", "a",
                                                  "C", "D", "E", "I", "K", "Z", " "});
      type(node, bytes, "letter");
      break;
    case 6:
      bytes = dice_.pick(std::vector<std::string>{"\r", "\r", "\r\n", "\n", "\r\r\r"});
      send(node, bytes, "enter");
      break;
    case 7: {  // a long line
      for (int n = dice_.between(69, 2500); n > 0; --n)
        bytes +=
            static_cast<char>(dice_.chance(10) ? dice_.pick(std::vector<char>{'|', '^', '`', '@'})
                                               : dice_.between(32, 126));
      bytes += "\r";
      send(node, bytes, "long line");
      break;
    }
    case 8:  // a hostile text and Enter
      bytes = typed_text(dice_, 80) + "\r";
      if (dice_.chance(50))
        type(node, bytes, "text");
      else
        send(node, bytes, "text");
      break;
    case 9:  // control bytes
      for (int n = dice_.between(1, 10); n > 0; --n)
        bytes += static_cast<char>(dice_.chance(10) ? 127 : dice_.between(0, 31));
      send(node, bytes, "control bytes");
      break;
    case 10:  // ESC alone (now and then: in the main menu it ends the call)
      if (dice_.chance(50)) type(node, "\x1b", "escape");
      break;
    case 11:  // sequences cut short, or with absurd parameters
      bytes = dice_.pick(std::vector<std::string>{
          "\x1b[", "\x1b[1;", "\x1bO", "\x1b[99999999999999999999A", "\x1b[?", "\x1b[1;5",
          "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1R",
          "\x1b[25;80R", "\x1b[", "\x1b\x1b\x1b", "\x1b[O", "\x1b[[A"});
      send(node, bytes, "partial sequence");
      break;
    case 12:
    case 13:
    case 14:
    case 15:
      walk(node);
      break;
    case 16:
    case 17:  // a pause, now and then a long one
      pump_all(dice_.chance(10) ? dice_.between(1000, 3000) : dice_.between(50, 400));
      break;
    default:  // the line dropped at a random moment
      if (dice_.chance(10)) {
        node.trace += "  hang-up\n";
        node.line_dropped = true;
        if (node.door.caller()) node.door.caller()->hang_up();
      }
      break;
  }
  pump_all(dice_.between(0, 120));
}

bool Round::wait_for_end(Node& node, int ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  while (node.door.running() && Clock::now() < until) pump_all(20);
  return !node.door.running();
}

void Round::finding(const std::string& what, const Node* node, Totals& totals) {
  ++totals.findings;
  std::string report = "seed " + std::to_string(seed_) + ": " + what + "\n";
  if (node) {
    std::string trace = node->trace;
    if (trace.size() > 12000) trace = "...\n" + trace.substr(trace.size() - 12000);
    report += "--- the caller's stream (" + describe(node->plan) + ")\n" + trace;
    report += "--- the door\n" + node->door.dump();
  }
  ADD_FAILURE() << report;
}

void Round::end(Node& node, Totals& totals) {
  // Most callers drop the line; some leave with ESC first, as a caller leaves the menus.
  if (!node.line_dropped && node.door.running() && dice_.chance(30)) {
    for (int i = 0; i < 4 && node.door.running(); ++i) type(node, "\x1b", "leave");
    wait_for_end(node, 3000);
  }
  if (!node.line_dropped && node.door.caller()) {
    node.trace += "  hang-up at the end\n";
    node.line_dropped = true;
    node.door.caller()->hang_up();
  }
  // A dropped line is a lost carrier: the door must end by itself, and soon.
  if (!wait_for_end(node, static_cast<int>(patience().count()))) {
    finding("the door did not end within " + std::to_string(patience().count()) +
                " ms after the line was dropped",
            &node, totals);
  }
  check_session(node, totals);
  node.done = true;
}

void Round::check_session(Node& node, Totals& totals) {
  ++totals.sessions;
  const ExitStatus status = node.door.status();
  ++totals.endings[status.describe()];
  if (environment_number("PLEBISCO_HOSTILE_VERBOSE", 0) > 0)
    std::cout << "seed " << seed_ << ", " << describe(node.plan) << ": " << status.describe()
              << ", " << (node.door.caller() ? node.door.caller()->received().size() : 0)
              << " bytes to the caller" << std::endl;
  if (node.door.caller()) {
    std::string seen = node.door.caller()->received();
    seen.erase(std::remove(seen.begin(), seen.end(), '\x1b'), seen.end());
    for (const auto& [screen, text] : screens)
      if (seen.find(text) != std::string::npos) ++totals.reached[screen];
  }
  if (status.how == ExitStatus::How::signalled) {
    finding("the door died: " + status.describe(), &node, totals);
  } else if (status.how == ExitStatus::How::exited && (status.code < 0 || status.code > 5)) {
    finding("errorlevel " + std::to_string(status.code) + " is none of 0 to 5", &node, totals);
  }
  const std::string err = node.door.stderr_text();
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                             "runtime error:", "ERROR: ", "SUMMARY: "}) {
    if (err.find(report) != std::string::npos) {
      finding(std::string("a sanitizer report (\"") + report + "\") on standard error", &node,
              totals);
      break;
    }
  }
  // A name's terminal command never reaches a caller as a command.
  if (node.door.caller() &&
      node.door.caller()->received().find("\x1b]0;pwned") != std::string::npos)
    finding("a drop-file name's control sequence reached the caller", &node, totals);
}

void Round::check_files(Totals& totals) {
  struct stat info {};
  const auto size_of = [&](const char* name) -> long long {
    return ::stat(dir_.file(name).c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
  };
  const long long questions_size = size_of(question_file_name);
  if (questions_size % question_record_size != 0)
    finding("PLEBISCO.QST holds " + std::to_string(questions_size) +
                " bytes, no whole number of records",
            nullptr, totals);
  if (questions_size / question_record_size > max_questions)
    finding("PLEBISCO.QST holds more than " + std::to_string(max_questions) + " records", nullptr,
            totals);
  const long long users_size = size_of(user_file_name);
  if (users_size % user_record_size != 0)
    finding(
        "PLEBISCO.USR holds " + std::to_string(users_size) + " bytes, no whole number of records",
        nullptr, totals);

  const std::vector<QuestionRecord> records = questions_in(dir_);
  for (std::size_t q = 0; q < records.size(); ++q) {
    const QuestionRecord& r = records[q];
    std::string fault;
    if (r.answer_count < 1 || r.answer_count > max_answers) {
      fault = "answer count " + std::to_string(r.answer_count);
    } else {
      unsigned sum = 0;
      for (int a = 0; a < r.answer_count; ++a) sum += r.votes[static_cast<std::size_t>(a)];
      if (sum != r.total_votes)
        fault = "answer counts add up to " + std::to_string(sum) + ", total " +
                std::to_string(r.total_votes);
    }
    if (r.deleted > 1) fault += " deleted flag " + std::to_string(r.deleted);
    if (!fault.empty())
      finding("question record " + std::to_string(q) + ": " + fault + " (\"" +
                  escaped(text_of(r.text)) + "\")",
              nullptr, totals);
  }
  for (int node = 1; node <= 4; ++node) {
    const std::string log = dir_.read("PLEBISC" + std::to_string(node) + ".LOG");
    for (std::size_t i = 0; i < log.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(log[i]);
      if ((c < 32 && c != '\r' && c != '\n') || c == 127) {
        const std::size_t from = log.rfind('\n', i);
        const std::size_t start = from == std::string::npos ? 0 : from + 1;
        finding("control byte " + std::to_string(c) + " in PLEBISC" + std::to_string(node) +
                    ".LOG: \"" + escaped(log.substr(start, 120)) + "\"",
                nullptr, totals);
        break;
      }
    }
  }
}

void Round::play(Totals& totals) {
  ++totals.rounds;
  prepare_folder();
  const int count = dice_.between(1, max_nodes_);
  for (int n = 1; n <= count; ++n) {
    auto node = std::make_unique<Node>();
    node->plan = plan_node(n);
    node->actions_left = dice_.between(actions_scale_ / 4, actions_scale_);
    nodes_.push_back(std::move(node));
  }
  for (auto& node : nodes_) start(*node);

  for (;;) {
    std::vector<Node*> active;
    for (auto& node : nodes_)
      if (!node->done) active.push_back(node.get());
    if (active.empty()) break;
    Node& node = *active[dice_.below(static_cast<unsigned>(active.size()))];
    if (node.actions_left <= 0 || !node.door.running()) {
      end(node, totals);
    } else {
      act(node);
    }
  }
  check_files(totals);
}

void report(const Totals& totals, const std::string& seeds, double seconds) {
  std::ostringstream out;
  out << "hostile callers: " << totals.rounds << " rounds, " << totals.sessions
      << " sessions, seeds " << seeds << ", " << static_cast<long long>(seconds) << " s, "
      << totals.findings << " findings; endings:";
  for (const auto& [how, n] : totals.endings) out << " " << how << " x" << n;
  out << "; sessions that reached:";
  for (const auto& [screen, text] : screens) {
    const auto found = totals.reached.find(screen);
    out << " " << screen << " " << (found == totals.reached.end() ? 0 : found->second) << ",";
  }
  std::cout << out.str() << std::endl;
  ::testing::Test::RecordProperty("summary", out.str());
}

// A few fixed seeds: the same streams on every run, a few seconds of play.
TEST(HostileCallers, FixedSeeds) {
  Totals totals;
  const Clock::time_point started = Clock::now();
  for (unsigned seed : {1u, 2u, 3u, 4u}) Round(seed, 3, 24).play(totals);
  report(totals, "1-4", std::chrono::duration<double>(Clock::now() - started).count());
  EXPECT_EQ(totals.findings, 0);
}

// The long form, selected by PLEBISCO_HOSTILE_SECONDS (or PLEBISCO_HOSTILE_ROUNDS).
TEST(HostileCallers, TimedRun) {
  const long seconds = environment_number("PLEBISCO_HOSTILE_SECONDS", 0);
  const long rounds = environment_number("PLEBISCO_HOSTILE_ROUNDS", 0);
  if (seconds <= 0 && rounds <= 0)
    GTEST_SKIP() << "set PLEBISCO_HOSTILE_SECONDS (and PLEBISCO_HOSTILE_SEED) for the long run";
  const unsigned first = static_cast<unsigned>(environment_number("PLEBISCO_HOSTILE_SEED", 1000));
  const int nodes =
      static_cast<int>(std::clamp(environment_number("PLEBISCO_HOSTILE_NODES", 4), 1L, 8L));
  Totals totals;
  const Clock::time_point started = Clock::now();
  const Clock::time_point until = started + std::chrono::seconds(seconds);
  unsigned seed = first;
  for (;;) {
    if (rounds > 0 ? static_cast<long>(seed - first) >= rounds : Clock::now() >= until) break;
    Round(seed, nodes, 40).play(totals);
    ++seed;
    if (totals.rounds % 10 == 0)
      std::cout << "  ... " << totals.rounds << " rounds, " << totals.sessions << " sessions, "
                << totals.findings << " findings" << std::endl;
  }
  report(totals, std::to_string(first) + "-" + std::to_string(seed - 1),
         std::chrono::duration<double>(Clock::now() - started).count());
  EXPECT_EQ(totals.findings, 0);
}

}  // namespace
}  // namespace e2e
