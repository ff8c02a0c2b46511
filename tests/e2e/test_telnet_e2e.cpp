// Callers on Debian's own telnet client, through plebisco-host: the host negotiates telnet,
// asks the name, writes the node's DOOR.SYS and runs the door on a pseudo-terminal. The
// telnet client runs on an emulated 80 x 25 xterm, so what is judged is what a person at that
// terminal would see; a UTF-8 caller's screen only reads right when the door sent UTF-8.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "tests/e2e/harness/door_process.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {
namespace {

std::string host_binary() {
  const std::string door = door_binary();
  return door.substr(0, door.rfind('/') + 1) + "plebisco-host";
}

std::string telnet_program() {
  for (const char* path : {"/usr/bin/telnet", "/bin/telnet"})
    if (::access(path, X_OK) == 0) return path;
  return "telnet";
}


// The main screen as a UTF-8 terminal shows it: the umlauts only read right when they came
// as UTF-8.
bool is_main_screen_in_utf8(const Screen& s) {
  return s.text_at(3, 36, 9) == "Hauptmenu" && s.text_at(20, 3, 2) == "OK" &&
         s.contains("Löschen einer Frage") && s.contains("ESC für zurück zur BBS") &&
         s.contains("■ PLEBISCO V1.21ß ■");
}

// The same screen on a terminal that gets code page 437: the ASCII parts of it.
bool is_main_screen_in_ascii(const Screen& s) {
  return s.text_at(3, 36, 9) == "Hauptmenu" && s.text_at(20, 3, 2) == "OK" &&
         s.contains("Beantworten einer Frage") && s.contains("zur BBS");
}

// A client of the host played on a bare TCP socket, with a small receive window, that reads
// only when told to.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int window = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    timeval limit{static_cast<time_t>(patience().count() / 1000), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // Sends `unit` over and over, never reading, until `total` bytes went or the host closed the
  // connection; returns the bytes sent.
  std::size_t flood(const std::string& unit, std::size_t total) {
    std::string block;
    while (block.size() < 16384) block += unit;
    std::size_t sent = 0;
    while (sent < total) {
      const ssize_t n = ::send(fd_, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }
  // Everything until the host closes the connection (or the patience runs out).
  std::string read_to_end(bool& closed) {
    std::string all;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        all.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      closed = n == 0 || (n < 0 && errno == ECONNRESET);
      return all;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

class TelnetCaller : public ::testing::Test {
 protected:
  // Starts plebisco-host on a free port of 127.0.0.1, its nodes and data in the scratch dir.
  void start_host(std::vector<std::string> extra = {}) {
    data_ = dir_.make_dir("data");
    nodes_ = dir_.file("nodes");
    DoorOptions options;
    options.program = host_binary();
    options.arguments = {"--port",  "0",    "--door", door_binary(),
                         "--nodes", nodes_, "--data", data_};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    ASSERT_TRUE(host_.start(options));
    const std::string marker = "listening on 127.0.0.1:";
    const auto listening = [&] { return host_.stdout_text().find(marker) != std::string::npos; };
    ASSERT_TRUE(host_.wait_until(listening, "the host to listen")) << host_.stderr_text();
    const std::string text = host_.stdout_text();
    port_ = std::atoi(text.c_str() + text.find(marker) + marker.size());
    ASSERT_GT(port_, 0) << text;
  }

  // A telnet client on its own emulated xterm, connected to the host.
  void call(DoorProcess& telnet) {
    DoorOptions options;
    options.program = telnet_program();
    options.arguments = {"127.0.0.1", std::to_string(port_)};
    options.local_console = true;
    options.environment = {{"TERM", "xterm"}};
    ASSERT_TRUE(telnet.start(options));
    ASSERT_TRUE(telnet.console()->wait_for_text("Your name (Enter alone: Guest"));
  }

  ::testing::AssertionResult host_logged(const std::string& text) {
    return host_.wait_until(
        [&] { return host_.stdout_text().find(text) != std::string::npos; }, text);
  }

  TempDir dir_;
  std::string data_;
  std::string nodes_;
  DoorProcess host_;
  int port_ = 0;
};

// A caller on a UTF-8 terminal: every glyph arrives as UTF-8, and the umlauts typed into a new
// question reach the question file as the code page 437 bytes a code page 437 caller stores.
TEST_F(TelnetCaller, Utf8CallerReadsTheDoorAndStoresCodePage437) {
  start_host({"--charset", "utf8"});
  DoorProcess telnet;
  call(telnet);
  Terminal& t = *telnet.console();
  t.type_line("jürgen grün");
  ASSERT_TRUE(t.wait_until(is_main_screen_in_utf8, "the main screen in UTF-8"));
  // The door's form feed cleared this terminal too: nothing of the host's prompt is left.
  EXPECT_FALSE(t.screen().contains("Connected to 127.0.0.1")) << t.dump();
  EXPECT_FALSE(t.screen().contains("Your name")) << t.dump();
  // The banner's ß and ■ came as UTF-8; none of the raw code page 437 bytes did.
  EXPECT_NE(t.received().find("\xC3\x9F"), std::string::npos);
  EXPECT_EQ(t.received().find('\xE1'), std::string::npos);
  EXPECT_EQ(t.received().find('\xFE'), std::string::npos);

  // Item N: a new question, two answers, no own answers, saved.
  t.type("N");
  ASSERT_TRUE(t.wait_for_text("Eingabe der Frage:"));
  t.type_line("Größe oder Grün?");
  ASSERT_TRUE(t.wait_for_text("Eingabe der möglichen Antworten"));
  t.type_line("Ja");
  t.type_line("Nö");
  t.press(Key::enter);
  ASSERT_TRUE(t.wait_for_text("Sollen die User eigene Antworten"));
  t.type("N");
  ASSERT_TRUE(t.wait_for_text("Frage speichern"));
  t.type("J");
  ASSERT_TRUE(t.wait_until(is_main_screen_in_utf8, "the main screen after saving"));
  t.press(Key::escape);
  ASSERT_TRUE(host_logged("node 1: the door ended with errorlevel 0"));
  // The host closes the connection once the door has ended.
  EXPECT_NE(telnet.wait_exit().how, ExitStatus::How::running);
  EXPECT_NE(telnet.stderr_text().find("Connection closed by foreign host."), std::string::npos);

  const std::string questions = dir_.read("data/PLEBISCO.QST");
  ASSERT_EQ(questions.size(), 445u);
  EXPECT_NE(questions.find(CP437("Größe oder Grün?").view()), std::string::npos);
  EXPECT_NE(questions.find(CP437("Nö").view()), std::string::npos);
  // Texts end where the creation time begins (offset 441); its bytes are whatever the clock says.
  EXPECT_EQ(questions.substr(0, 441).find("\xC3"), std::string::npos) << "no UTF-8 in the texts";
  // The name, typed as UTF-8 at the host's prompt, is the caller's in code page 437.
  EXPECT_NE(dir_.read("data/PLEBISCO.USR").find(CP437("Jürgen Grün").view()),
            std::string::npos);
  EXPECT_NE(host_.stdout_text().find("node 1: jürgen grün starts the door"), std::string::npos);
}

// The default line is code page 437 byte for byte; Enter alone at the name prompt makes the
// caller "Guest 1"; dropping the telnet connection is a carrier loss for the door.
TEST_F(TelnetCaller, CodePage437GuestAndHangUp) {
  start_host();
  DoorProcess telnet;
  call(telnet);
  Terminal& t = *telnet.console();
  t.press(Key::enter);
  ASSERT_TRUE(t.wait_until(is_main_screen_in_ascii, "the main screen"));
  // The menu item's first letter has its own colour, so look for the rest of it.
  EXPECT_TRUE(t.wait_for_output(CP437("öschen einer Frage").view()));
  EXPECT_TRUE(t.wait_for_output(CP437("■ PLEBISCO V1.21ß ■").view()));
  EXPECT_EQ(t.received().find("\xC3\x9F"), std::string::npos) << "no UTF-8 by default";

  const std::vector<std::string> drop = lines_of(dir_.read("nodes/node1/DOOR.SYS"));
  ASSERT_EQ(drop.size(), 52u);
  EXPECT_EQ(drop[0], "COM1:");
  EXPECT_EQ(drop[3], "1");
  EXPECT_EQ(drop[9], "Guest 1");

  telnet.send_signal(SIGKILL);  // the caller's program goes without a word
  ASSERT_TRUE(host_logged("node 1: the caller hung up"));
  ASSERT_TRUE(host_logged("node 1: the door ended with errorlevel 1"));
  EXPECT_NE(dir_.read("data/PLEBISCO.USR").find("Guest 1"), std::string::npos);
  // The door wrote its drop file back at its end.
  EXPECT_EQ(lines_of(dir_.read("nodes/node1/DOOR.SYS"))[9], "GUEST 1");
}

// Two callers at once get nodes 1 and 2, each with its own drop file and log; a third, beyond
// --max, is turned away. SIGTERM ends the host and hangs up both doors.
TEST_F(TelnetCaller, NodesAreSharedOutAndTheHostEndsTheirDoors) {
  start_host({"--max", "2"});
  DoorProcess first, second, third;
  call(first);
  first.console()->type_line("Anna");
  ASSERT_TRUE(first.console()->wait_until(is_main_screen_in_ascii, "the first main screen"));
  call(second);
  second.console()->type_line("Bert");
  ASSERT_TRUE(second.console()->wait_until(is_main_screen_in_ascii, "the second main screen"));
  EXPECT_EQ(lines_of(dir_.read("nodes/node2/DOOR.SYS"))[9], "Bert");

  DoorOptions options;
  options.program = telnet_program();
  options.arguments = {"127.0.0.1", std::to_string(port_)};
  options.local_console = true;
  ASSERT_TRUE(third.start(options));
  ASSERT_TRUE(third.console()->wait_for_text("All nodes are busy."));
  EXPECT_TRUE(host_logged("a caller was turned away"));

  host_.send_signal(SIGTERM);
  ASSERT_TRUE(host_.exits_with(0)) << host_.stdout_text();
  const std::string log = host_.stdout_text();
  EXPECT_NE(log.find("node 1: the door ended with errorlevel 1"), std::string::npos) << log;
  EXPECT_NE(log.find("node 2: the door ended with errorlevel 1"), std::string::npos) << log;
  EXPECT_TRUE(dir_.exists("data/PLEBISC1.LOG"));
  EXPECT_TRUE(dir_.exists("data/PLEBISC2.LOG"));
}

// A client that never reads cannot make the host queue without bound: telnet replies and the
// echo of name keys count against the one 64 KB limit of what is queued for it, as the door's
// output does, and the client is disconnected once that is full. Its node is free again.
TEST_F(TelnetCaller, ClientThatNeverReadsIsDisconnected) {
  const struct {
    const char* what;
    std::string unit;  // sent over and over
  } cases[] = {
      {"terminal-type requests, each refused with a reply", "\xFF\xFD\x18"},
      {"name keys typed and rubbed out, each echoed", "a\x7F"},
  };
  start_host({"--max", "1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t log_mark = host_.stdout_text().size();
    {
      RawClient client(port_);
      ASSERT_TRUE(client.connected());
      // Far more than the limit and the kernel's buffers together.
      client.flood(c.unit, 16u << 20);
      ASSERT_TRUE(host_.wait_until(
          [&] {
            return host_.stdout_text().find("node 1: the caller takes no output", log_mark) !=
                   std::string::npos;
          },
          "the host to disconnect the client"))
          << host_.stdout_text();
    }
    // The line is free for the next caller.
    DoorProcess telnet;
    call(telnet);
    telnet.console()->type_line("Anna");
    ASSERT_TRUE(telnet.console()->wait_until(is_main_screen_in_ascii, "the main screen"));
    telnet.console()->send("\x1b");
    ASSERT_TRUE(host_logged("node 1: the door ended with errorlevel 0"));
    ASSERT_TRUE(telnet.wait_exit().how != ExitStatus::How::running);
    ASSERT_TRUE(host_.wait_until(
        [&] {
          const std::string log = host_.stdout_text();
          return log.rfind("node 1: the line is free") > log.rfind("node 1: the door ended");
        },
        "node 1 to be free"));
  }
}

// A client that never types its name does not hold the node: after the name timeout it is
// told so and disconnected, and the next caller gets the node.
TEST_F(TelnetCaller, SilentClientIsDisconnectedAfterTheNameTimeout) {
  start_host({"--max", "1", "--name-timeout", "1"});
  {
    RawClient silent(port_);
    ASSERT_TRUE(silent.connected());
    bool closed = false;
    const std::string got = silent.read_to_end(closed);
    EXPECT_TRUE(closed) << "the host kept the silent client";
    EXPECT_NE(got.find("Your name (Enter alone: Guest 1)"), std::string::npos) << got;
    EXPECT_NE(got.find("No name given in time."), std::string::npos) << got;
  }
  EXPECT_TRUE(host_logged("node 1: no name within 1 s, disconnected"));
  DoorProcess telnet;
  call(telnet);  // node 1 again: with --max 1 it would otherwise be busy
  EXPECT_FALSE(telnet.console()->screen().contains("All nodes are busy"));
}

// The door itself on a raw telnet socket (DOOR_LINK=fd:3,telnet), with a client played byte by
// byte: the greeting comes first, the client's answers to it are not answered again, what it
// asks for later is answered while the door waits at its menu, and Enter as CR NUL is one key.
TEST(TelnetDoorLink, DoorSpeaksTelnetOnAnInheritedSocket) {
  constexpr char iac = '\xFF', will = '\xFB', wont = '\xFC', do_ = '\xFD';
  TempDir dir;
  DoorSysCaller caller;
  caller.name = "Hans Tester";
  DoorOptions options =
      remote_session(dir, write_door_sys(dir, caller), CallerLink::inherited_socket);
  options.socket_family = SocketFamily::tcp_loopback;
  options.environment = {{"DOOR_LINK", "fd:3,telnet"}};
  DoorProcess door;
  ASSERT_TRUE(door.start(options));
  Terminal& client = *door.caller();
  const std::string greeting = {iac, will, '\x01', iac, will, '\x03', iac, will, '\x00',
                                iac, do_,  '\x00'};
  ASSERT_TRUE(client.wait_for_output(greeting));
  EXPECT_EQ(client.received().substr(0, greeting.size()), greeting) << "the greeting comes first";
  // The client agrees to all of it.
  client.send(
      std::string{iac, do_, '\x01', iac, do_, '\x03', iac, do_, '\x00', iac, will, '\x00'});
  ASSERT_TRUE(client.wait_until(
      [](const Screen& s) { return s.text_at(3, 36, 9) == "Hauptmenu" && s.contains("zur BBS"); },
      "the main screen"));

  // Terminal type asked for while the door idles at its menu: refused at once.
  const std::size_t mark = client.mark();
  client.send(std::string{iac, do_, '\x18'});
  ASSERT_TRUE(client.wait_for_output(std::string{iac, wont, '\x18'}, mark));
  // Nothing else the door sent is a telnet command: the answers to the greeting got no answer.
  EXPECT_EQ(client.received().find(iac, greeting.size()),
            client.received().find(std::string{iac, wont, '\x18'}, mark));

  // B answers a question; with none in the file the door says so and waits for Enter, which
  // the client sends as CR NUL.
  client.send("b");
  ASSERT_TRUE(client.wait_for_text("RETURN"));
  const std::size_t before_enter = client.mark();
  client.send(std::string("\r\0", 2));
  ASSERT_TRUE(client.wait_for_output("Hauptmenu", before_enter));
  client.press(Key::escape);
  EXPECT_TRUE(door.exits_with(0));
}

}  // namespace
}  // namespace e2e
