// The node's monitor socket with real sockets in a scratch folder: who may make and reach it,
// what a watcher, a key sender and a query get, and that a monitor which stops reading is
// dropped rather than waited for.
#include "platform/monitor_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/monitor_stream.h"

namespace {

// The path is relative, so it lands in the scratch folder that SetUp makes current. It must stay
// in step with node_path below and with the node number 4 that the tests pass to monitor_offer().
constexpr const char* folder = "MON";
constexpr const char* node_path = "MON/NODE4";

// Serves as the take_key hook. Returning false with a notice makes the door send that text to the
// monitor the key came from; other codes go into the keyboard queue, where a test reads them back
// with keyboard_read().
bool refuse_shell(std::uint16_t code, std::string& notice) {
  if (code == platform::key::alt_j) {
    notice = "no shell here";
    return false;
  }
  platform::keyboard_inject(code);
  return true;
}

void describe(std::string& info) { info = "node=4\nactivity=list\n"; }

// A monitor's end of a connection, read without waiting for more than the test allows.
struct Peer {
  // The writer is bound to this Peer's own screen, so a copied Peer would go on drawing into the
  // original's. Tests therefore build each Peer in place and pass it by reference.
  platform::MonitorConnection connection;
  platform::MonitorParser parser;
  platform::ConsoleState screen;
  platform::MonitorScreenWriter writer{screen};
  std::string notice, info;
  int frames = 0;
  // Set by receive() once the door has closed its end; what was read before that is still kept in
  // notice, info and screen.
  bool ended = false;

  // Drains the connection until receive() has nothing more to give. A message cut at the end of
  // the 4096 bytes is no trouble, because the parser is a member and keeps the unfinished part for
  // the next call.
  void take() {
    std::array<char, 4096> bytes;
    for (;;) {
      const long n = connection.receive(bytes.data(), bytes.size(), ended);
      if (n <= 0) return;
      ASSERT_TRUE(parser.feed(std::string_view(bytes.data(), static_cast<std::size_t>(n)),
                              [&](const platform::MonitorMessage& m) {
                                // apply() returns true for the messages that draw on the screen,
                                // so what remains here are the frame marks and the texts.
                                if (writer.apply(m)) return;
                                if (m.type == platform::monitor_message::frame) ++frames;
                                if (m.type == platform::monitor_message::notice) notice.assign(m.text);
                                if (m.type == platform::monitor_message::info) info.assign(m.text);
                              }));
    }
  }
};

class MonitorSocket : public ::testing::Test {
 protected:
  // Sets the shared platform state to a known start, since clock, keyboard and console are global
  // to the test program. The old working folder is read before chdir() so that TearDown can return
  // to it.
  void SetUp() override {
    platform::use_real_clock();
    platform::fake_keyboard_disable();
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/plebisco-monitor-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    char cwd[4096];
    old_cwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    platform::console_reset();
    hooks_.take_key = refuse_shell;
    hooks_.describe = describe;
  }
  // The order matters: the door withdraws while its relative path still resolves, and the working
  // folder is left before it is deleted. Keys that a test injected but did not read are drained so
  // they can't turn up in the next test.
  void TearDown() override {
    platform::monitor_withdraw();
    platform::use_real_clock();
    while (platform::keyboard_read()) {
    }
    (void)::chdir(old_cwd_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // One round of the door's wait without sleeping: poll() and what follows it.
  void serve_once(int timeout_ms = 0) {
    // monitor_poll_fds() fills in the door's descriptors and returns how many there are; just that
    // many go to poll().
    std::array<pollfd, 16> fds{};
    const std::size_t n = platform::monitor_poll_fds(fds.data(), fds.size());
    if (::poll(fds.data(), n, timeout_ms) > 0) platform::monitor_after_poll(fds.data(), n);
    // Runs even when poll() timed out, because a change of the screen makes no descriptor ready
    // and would otherwise not be sent.
    platform::monitor_present();
  }
  // Serves and reads until `done` holds (at most two seconds).
  template <typename Done>
  bool serve_until(Peer& peer, Done done) {
    // 200 rounds of at most 10 ms waiting give the two seconds. The condition is tested after
    // take(), so it sees what the door sent in the same round.
    for (int i = 0; i < 200; ++i) {
      serve_once(10);
      peer.take();
      if (done()) return true;
    }
    return false;
  }
  // Door and monitor share one thread. This works because the system queues a connection and its
  // first byte on the listening socket until serve_once() picks them up. That first byte tells the
  // door what the peer wants, such as watching or a query.
  void connect(Peer& peer, char first) {
    ASSERT_EQ(platform::monitor_connect(folder, 4, peer.connection), platform::MonitorConnect::connected);
    ASSERT_TRUE(peer.connection.send(std::string(1, first)));
  }

  std::string dir_;
  std::string old_cwd_;
  platform::MonitorHooks hooks_;
};

// Uses lstat() so that a link is seen as itself and not as its target. The result holds the file
// type as well as the permissions, hence the `& 0777` in the tests; 0 means that nothing is there.
mode_t mode_of(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 ? st.st_mode : 0;
}

TEST_F(MonitorSocket, FolderAndSocketAreTheAccountsAloneAndGoWithTheDoor) {
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  EXPECT_EQ(mode_of(folder) & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(mode_of(node_path)));
  EXPECT_EQ(mode_of(node_path) & 0777, 0600u);
  platform::monitor_withdraw();
  EXPECT_EQ(mode_of(node_path), 0u);
  EXPECT_FALSE(platform::monitor_offered());
}

TEST_F(MonitorSocket, AnOpenFolderIsTightenedAndALinkIsRefused) {
  ASSERT_EQ(::mkdir(folder, 0777), 0);
  // mkdir() has its mode cut by the umask, so 0777 may come out as 0755. The chmod() makes the
  // folder really open to everyone.
  ASSERT_EQ(::chmod(folder, 0777), 0);
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  EXPECT_EQ(mode_of(folder) & 0777, 0700u);
  platform::monitor_withdraw();

  ASSERT_EQ(::mkdir("elsewhere", 0700), 0);
  ASSERT_EQ(::symlink("elsewhere", "LINKED"), 0);
  // The target is a private folder of the same account, so being a link is the one thing that can
  // get it refused. The check after it shows that no socket was made through the link.
  EXPECT_EQ(platform::monitor_offer("LINKED", 4, hooks_), platform::MonitorOffer::folder_refused);
  EXPECT_EQ(mode_of("elsewhere/NODE4"), 0u);
}

TEST_F(MonitorSocket, StaleSocketIsReplacedALiveOneIsLeftAlone) {
  ASSERT_EQ(::mkdir(folder, 0700), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", node_path);
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // bind() alone creates the socket file, and closing the descriptor later does not remove it.
  // Without listen(), a connection attempt is refused, which is how a stale socket can be told
  // from a live one.
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // Bound but not listening: what a killed door leaves behind.
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  // Also frees the path: the bind() of the live socket below would fail if the file still existed.
  platform::monitor_withdraw();
  ::close(other);

  // A live door on the node keeps its socket.
  const int live = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(live, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // From here on a connection attempt succeeds, so the offer must report the node as taken and
  // leave the file in place.
  ASSERT_EQ(::listen(live, 4), 0);
  EXPECT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::node_taken);
  EXPECT_TRUE(S_ISSOCK(mode_of(node_path)));
  ::close(live);
}

TEST_F(MonitorSocket, WithdrawLeavesASuccessorsSocket) {
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  // Another door took the node over after this one's socket was removed by hand.
  ASSERT_EQ(::unlink(node_path), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", node_path);
  const int successor = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(successor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The path now names a socket that this door did not make, so withdrawing can't go by the name
  // alone.
  platform::monitor_withdraw();
  EXPECT_TRUE(S_ISSOCK(mode_of(node_path)));
  ::close(successor);
}

TEST_F(MonitorSocket, WatcherGetsTheWholeScreenThenItsChanges) {
  // Written before the offer, so the first frame has to carry what was on the screen before anyone
  // watched.
  platform::console_write("Hallo Welt");
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  Peer peer;
  connect(peer, platform::monitor_message::watch);
  ASSERT_TRUE(serve_until(peer, [&] { return peer.frames == 1; }));
  EXPECT_EQ(platform::monitor_watchers(), 1u);
  EXPECT_EQ(peer.screen.cells, platform::console().cells);

  // Writes straight into the screen buffer, so no write function could record the change; the door
  // must find it by comparing screens.
  platform::console_cell(20, 5) = {'Z', 0x4E};  // also a change that bypasses the writers
  ASSERT_TRUE(serve_until(peer, [&] { return peer.frames == 2; }));
  EXPECT_EQ(peer.screen.cells, platform::console().cells);
  EXPECT_EQ(peer.screen.row, platform::console().row);
  EXPECT_EQ(peer.screen.column, platform::console().column);
}

TEST_F(MonitorSocket, KeysFromTwoMonitorsArriveInOrderAndTheShellKeyIsRefused) {
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  Peer first, second;
  connect(first, platform::monitor_message::watch);
  connect(second, platform::monitor_message::watch);
  std::string keys;
  platform::monitor_encode_key(platform::key::up, keys);
  ASSERT_TRUE(first.connection.send(keys));
  // Serves a round between the two sends, to give the first monitor's key its lead over the
  // second's.
  serve_once(100);
  keys.clear();
  // Both keys travel in one send, which shows that refusing the first doesn't discard the one
  // behind it.
  platform::monitor_encode_key(platform::key::alt_j, keys);
  platform::monitor_encode_key(platform::key::f9, keys);
  ASSERT_TRUE(second.connection.send(keys));
  ASSERT_TRUE(serve_until(second, [&] { return !second.notice.empty(); }));
  EXPECT_EQ(second.notice, "no shell here");
  EXPECT_EQ(platform::keyboard_read(), std::optional<std::uint16_t>(platform::key::up));
  EXPECT_EQ(platform::keyboard_read(), std::optional<std::uint16_t>(platform::key::f9));
  // The empty queue proves that the refused key was not injected along with its notice.
  EXPECT_EQ(platform::keyboard_read(), std::nullopt);
}

TEST_F(MonitorSocket, QueryGetsTheDescriptionAndTheEnd) {
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  Peer peer;
  connect(peer, platform::monitor_message::query);
  // The door closes a query's connection once it has answered, so the end is what to wait for; by
  // then the description has been read.
  ASSERT_TRUE(serve_until(peer, [&] { return peer.ended; }));
  EXPECT_EQ(peer.info, "node=4\nactivity=list\n");
  EXPECT_EQ(peer.frames, 0);

  // Nobody listens on a stale socket; a door that takes the connection but is busy elsewhere
  // does not answer.
  std::string info;
  EXPECT_EQ(platform::monitor_query(folder, 5, info, 100), platform::MonitorQuery::not_online);
  // The offer still stands, so connecting succeeds, but this same thread is now waiting inside
  // monitor_query() and nobody calls serve_once(). The time limit has to end the wait.
  EXPECT_EQ(platform::monitor_query(folder, 4, info, 100), platform::MonitorQuery::no_answer);

  std::vector<unsigned> nodes;
  bool permitted = false;
  ASSERT_TRUE(platform::monitor_socket_nodes(folder, nodes, permitted));
  EXPECT_EQ(nodes, std::vector<unsigned>{4});
  EXPECT_TRUE(permitted);
}

TEST_F(MonitorSocket, MonitorThatStopsReadingIsDroppedWithoutWaiting) {
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  Peer reader, stuck;
  connect(reader, platform::monitor_message::watch);
  connect(stuck, platform::monitor_message::watch);
  // A small receive buffer makes the unread data back up to the door sooner.
  const int small = 4096;
  ::setsockopt(stuck.connection.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(serve_until(reader, [&] { return reader.frames == 1; }));
  ASSERT_EQ(platform::monitor_watchers(), 2u);

  // Whole screens of change, far more than the stuck monitor's buffers take; each round
  // returns at once.
  platform::use_virtual_clock();
  for (int round = 0; round < 400; ++round) {
    // The letter moves on every round and wraps after 26, so all cells differ from the round
    // before. The last round, 399, leaves 399 % 26 = 9, a screen full of 'J'.
    for (auto& c : platform::console().cells) c.character = static_cast<std::uint8_t>('A' + round % 26);
    serve_once();
    reader.take();
    // Time moves only here, so the 400 rounds span 20000 on the virtual clock without any real
    // waiting.
    platform::advance_virtual_clock(50);
  }
  EXPECT_EQ(platform::monitor_watchers(), 1u);  // the stuck one is gone
  // Dropping one monitor must not cost the other anything: the reader holds the last screen
  // complete.
  EXPECT_EQ(reader.screen.cells, platform::console().cells);
}

TEST_F(MonitorSocket, AConnectionBeyondTheLimitIsTurnedAway) {
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  std::array<Peer, platform::monitor_connection_limit + 1> peers;
  // All of them connect before the door serves any, so the last one is the one too many when the
  // queue is worked off.
  for (Peer& p : peers) connect(p, platform::monitor_message::watch);
  Peer& last = peers.back();
  ASSERT_TRUE(serve_until(last, [&] { return last.ended; }));
  EXPECT_NE(last.notice.find("as many monitors"), std::string::npos);
  Peer& first = peers.front();
  // The notice to the last peer may arrive before the others are all counted, so this goes on
  // serving until the limit is reached.
  ASSERT_TRUE(serve_until(first, [&] {
    return platform::monitor_watchers() == platform::monitor_connection_limit;
  }));
}

// Even where the folder and socket were opened to everyone, another account is turned away
// by its credentials.
TEST_F(MonitorSocket, AnotherAccountIsRefusedByItsCredentials) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and an account 'nobody'";
  ASSERT_EQ(platform::monitor_offer(folder, 4, hooks_), platform::MonitorOffer::offered);
  // mkdtemp() makes the folder 0700. Opening it, the run folder and the socket removes every
  // obstacle of file permissions, which leaves the credentials as the sole ground for refusal.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder, 0777), 0);
  ASSERT_EQ(::chmod(node_path, 0777), 0);
  // A failed expectation in the child would not reach this process, so the child sends its
  // findings as text through the pipe and reports setup trouble as exit code 3 or 4.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first: once the user id is no longer root, setgid() would not be permitted.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
    Peer peer;
    if (platform::monitor_connect(folder, 4, peer.connection) != platform::MonitorConnect::connected)
      ::_exit(4);
    peer.connection.send("W");
    for (int i = 0; i < 200 && !peer.ended; ++i) {
      pollfd p{peer.connection.fd(), POLLIN, 0};
      ::poll(&p, 1, 10);
      peer.take();
    }
    // A frame received beside the refusal would lengthen this text and break the exact comparison
    // in the parent.
    const std::string said = peer.notice + (peer.frames ? " and a screen" : "");
    const ssize_t ignored = ::write(pipe_fds[1], said.data(), said.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has to keep serving while waitpid() reports the child as running, or the child
  // would get no answer.
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) serve_once(10);
  std::string said(256, '\0');
  // The child has ended by now, but its short text waits in the pipe's buffer. A failed read gives
  // an empty text.
  const ssize_t n = ::read(pipe_fds[0], said.data(), said.size());
  ::close(pipe_fds[0]);
  said.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, "Refused: only the door's account and root may watch this node.");
  EXPECT_EQ(platform::monitor_watchers(), 0u);
}

}  // namespace

// A socket's address holds about a hundred bytes; a run folder deep in a Linux path still
// takes its socket and lets a monitor in.
TEST_F(MonitorSocket, AFolderDeeperThanASocketAddressStillServes) {
  std::string deep = dir_;
  // The scratch path has 28 characters and each step adds 33, so the loop stops after nine steps
  // at 325, about three times what a socket address holds. mkdir() makes one level at a time,
  // hence the call in each step.
  while (deep.size() < 300) {
    deep += "/a-long-folder-name-of-a-bbs-host";
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  // This last folder is not made here; monitor_offer() creates it.
  const std::string run = deep + "/MON";
  ASSERT_EQ(platform::monitor_offer(run.c_str(), 4, hooks_), platform::MonitorOffer::offered);
  EXPECT_TRUE(S_ISSOCK(mode_of((run + "/NODE4").c_str())));
  Peer peer;
  ASSERT_EQ(platform::monitor_connect(run.c_str(), 4, peer.connection),
            platform::MonitorConnect::connected);
  ASSERT_TRUE(peer.connection.send(std::string(1, platform::monitor_message::watch)));
  ASSERT_TRUE(serve_until(peer, [&] { return peer.frames == 1; }));
  platform::monitor_withdraw();
  // Removal has to cope with the long path as well, not just binding and connecting.
  EXPECT_EQ(mode_of((run + "/NODE4").c_str()), 0u);
}
