// The caller's line: the fake line on the virtual clock, a socket that stops reading, a
// pseudo-terminal standing in for a serial port, and standard input and output given back as
// they were on every way out.
#include "platform/link.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace {

using platform::LinkKind;
using platform::LinkOpenResult;
using platform::LinkSettings;

// Link_receive returning 0 means nothing is waiting right now, not that the line has ended, so a
// test can call this again after each wait and append. Input longer than 64 bytes simply takes
// more rounds.
std::string receive_all() {
  std::string out;
  char buffer[64];
  for (std::size_t n; (n = platform::link_receive(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

// Waits (really) until the condition holds; false after a generous bound.
template <typename Condition>
bool eventually(Condition condition) {
  // The condition is tried before each wait, so one that already holds costs no time. With 500
  // rounds of at most 20 ms the bound is about ten seconds, and shorter when input keeps waking
  // the wait. The link must be driven while waiting, which is why this calls wait_for_input and
  // not a plain sleep.
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    platform::wait_for_input(20);
  }
  return condition();
}

// Collects bytes until 200 ms pass without new ones, so while the other end stays open each call
// costs at least that long. End of file, a read error or a hang-up with no data left ends it at
// once.
std::string read_available(int fd) {
  std::string out;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Link, clock and fake keyboard are state of the whole process, so SetUp closes a line left over
// from another test before it switches to virtual time, and TearDown puts the real clock back for
// the tests that need real waits. Times in these tests count from 0 on the virtual clock.
class FakeLine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::link_close();
    platform::use_virtual_clock();
    platform::fake_keyboard_enable();
    settings_.baud_rate = 38400;
    ASSERT_EQ(platform::link_open(settings_, "fake"), LinkOpenResult::ok);
  }
  void TearDown() override {
    platform::link_close();
    platform::fake_keyboard_disable();
    platform::use_real_clock();
  }
  // A member, so that a test can change a setting and open the line again with it.
  LinkSettings settings_;
};

// The events are pushed out of time order and on two devices. Each wait must still stop at the
// earliest one due: 1000 for the line, 2000 for the key, 3000 for the line again.
TEST_F(FakeLine, WaitsAdvanceTheVirtualClockToEachScriptedEventInOrder) {
  platform::fake_link_push_input("b", 3000);
  platform::fake_link_push_input("a", 1000);
  platform::fake_keyboard_push(platform::key::f1, 2000);
  EXPECT_EQ(platform::link_kind(), LinkKind::fake);

  platform::wait_for_input(10000);
  EXPECT_EQ(platform::monotonic_ms(), 1000);
  EXPECT_EQ(receive_all(), "a");
  EXPECT_FALSE(platform::keyboard_read());

  platform::wait_for_input(10000);
  EXPECT_EQ(platform::monotonic_ms(), 2000);
  EXPECT_EQ(platform::keyboard_read(), platform::key::f1);
  EXPECT_EQ(receive_all(), "");

  platform::wait_for_input(10000);
  EXPECT_EQ(platform::monotonic_ms(), 3000);
  EXPECT_EQ(receive_all(), "b");

  platform::wait_for_input(500);  // nothing left: the whole timeout
  EXPECT_EQ(platform::monotonic_ms(), 3500);
  // 3500 ms of virtual time count as 3 whole seconds; the calendar moves with the virtual clock
  // and drops the fraction.
  EXPECT_EQ(platform::calendar_seconds(), 1767225600 + 3);
}

TEST_F(FakeLine, WaitingInputReturnsAtOnceAndSleepsIgnoreIt) {
  platform::fake_link_push_input("now");
  platform::wait_for_input(5000);
  EXPECT_EQ(platform::monotonic_ms(), 0) << "input was waiting: no time passes";

  // A sleep does not wake for input that is already there, but stops where new input is due.
  platform::sleep_ms(700);
  // "now" is still unread here, yet the sleep takes its full 700 ms, where wait_for_input returned
  // without any time passing.
  EXPECT_EQ(platform::monotonic_ms(), 700);
  platform::fake_link_push_input("later", 1000);
  platform::sleep_ms(5000);
  // The sleep started at 700 and would have run to 5700; the input due at 1000 cuts it short after
  // 300 ms.
  EXPECT_EQ(platform::monotonic_ms(), 1000);
  EXPECT_EQ(receive_all(), "nowlater");
  platform::wait_for_input(-5);  // a negative timeout is no wait
  EXPECT_EQ(platform::monotonic_ms(), 1000);
}

TEST_F(FakeLine, AStalledCallerFillsTheTransmitBufferWithoutBlocking) {
  platform::fake_link_set_stalled(true);
  // Of the 3000 bytes 1024 fit and the other 1976 are refused, not queued. The return value is the
  // only sign of that, so a sender has to offer the rest again.
  const std::string text(3000, 'x');
  EXPECT_EQ(platform::link_send(text.data(), text.size()), 1024u);
  EXPECT_EQ(platform::link_pending_output(), 1024u);
  EXPECT_EQ(platform::link_send("y", 1), 0u);
  EXPECT_FALSE(platform::link_wait_sent(2000));
  EXPECT_EQ(platform::monotonic_ms(), 2000) << "the bounded wait took its whole time";
  // Bytes in the transmit buffer do not count as output until the caller has taken them.
  EXPECT_EQ(platform::fake_link_take_output(), "");

  platform::fake_link_set_stalled(false);
  // Ending the stall empties the buffer by itself; no flush or wait comes between.
  EXPECT_EQ(platform::link_pending_output(), 0u);
  EXPECT_EQ(platform::fake_link_take_output(), std::string(1024, 'x'));
  EXPECT_EQ(platform::link_send(text.data(), text.size()), text.size()) << "a reading caller takes all";
  EXPECT_TRUE(platform::link_wait_sent(0));

  platform::fake_link_set_stalled(true);
  platform::link_send("discard me", 10);
  platform::link_discard_output();
  EXPECT_EQ(platform::link_pending_output(), 0u);
  platform::fake_link_set_stalled(false);
  // Taking output returns what arrived since the last take, so the first 1024 bytes are not
  // repeated and the discarded ten never show up. The next check uses fake_link_output, which
  // keeps the whole history: 1024 + 3000 bytes.
  EXPECT_EQ(platform::fake_link_take_output(), text);
  EXPECT_EQ(platform::fake_link_output(), std::string(1024, 'x') + text);
}

TEST_F(FakeLine, ReceiveBufferHoldsItsSizeAndTheRestFollowsInOrder) {
  settings_.receive_buffer_size = 16;
  // Opening over the line that SetUp left open is allowed, and the new buffer size applies from
  // here.
  ASSERT_EQ(platform::link_open(settings_, "fake"), LinkOpenResult::ok);
  std::string sent;
  // The letters repeat every 26 bytes and the buffer holds 16, so a lost or doubled bufferful
  // would shift the text and fail the comparison.
  for (int i = 0; i < 100; ++i) sent.push_back(static_cast<char>('A' + i % 26));
  platform::fake_link_push_input(sent);
  char buffer[100];
  // The destination has room for 100 bytes, but one call hands over no more than the receive
  // buffer holds; the remaining 84 follow in later calls.
  EXPECT_EQ(platform::link_receive(buffer, sizeof buffer), 16u);
  EXPECT_EQ(std::string(buffer, 16), sent.substr(0, 16));
  EXPECT_EQ(receive_all(), sent.substr(16));
  EXPECT_FALSE(platform::link_input_waiting());
}

TEST_F(FakeLine, CarrierDtrAndHangUp) {
  EXPECT_TRUE(platform::link_carrier());
  EXPECT_TRUE(platform::fake_link_dtr());
  EXPECT_FALSE(platform::fake_link_hung_up());
  platform::fake_link_set_carrier(false);
  EXPECT_FALSE(platform::link_carrier());
  // The full count is returned although nothing is delivered, so a loop that sends until
  // everything is taken still ends after the carrier is lost.
  EXPECT_EQ(platform::link_send("gone", 4), 4u) << "a dead line swallows output";
  EXPECT_EQ(platform::fake_link_take_output(), "");
  platform::fake_link_set_carrier(true);

  platform::link_set_dtr(false);  // the fake modem hangs up
  EXPECT_FALSE(platform::fake_link_dtr());
  EXPECT_TRUE(platform::fake_link_hung_up());
  EXPECT_FALSE(platform::link_carrier());
  // Raising DTR again does not bring the call back. The hang-up lasts until the line is opened
  // anew, unlike the carrier that the test switched off and on above.
  platform::link_set_dtr(true);
  EXPECT_TRUE(platform::fake_link_dtr());
  EXPECT_FALSE(platform::link_carrier());

  // Closing starts the next open afresh, but what was sent stays readable.
  platform::link_send("x", 1);
  platform::link_close();
  EXPECT_FALSE(platform::link_is_open());
  EXPECT_EQ(platform::link_kind(), LinkKind::none);
  // The "x" was sent without carrier and therefore swallowed, so there is nothing to read after
  // the close.
  EXPECT_EQ(platform::fake_link_take_output(), "");
  ASSERT_EQ(platform::link_open(settings_, "fake"), LinkOpenResult::ok);
  EXPECT_TRUE(platform::link_carrier());
  EXPECT_FALSE(platform::fake_link_hung_up());
  platform::link_send("after", 5);
  // No flush comes before the hang-up, so link_hang_up itself has to get the five bytes out.
  platform::link_hang_up();
  EXPECT_TRUE(platform::fake_link_hung_up());
  EXPECT_EQ(platform::fake_link_take_output(), "after") << "drained before the hang-up";
}

TEST_F(FakeLine, ScriptPushedBeforeTheOpenIsKeptAndNoLineMeansNoCarrier) {
  platform::link_close();
  EXPECT_FALSE(platform::link_carrier());
  EXPECT_EQ(platform::link_send("void", 4), 4u);
  // The script is pushed while no line is open. The open must not clear it, and its time still
  // counts on the virtual clock: the wait of 1000 ms stops at 10.
  platform::fake_link_push_input("early", 10);
  ASSERT_EQ(platform::link_open(settings_, "fake"), LinkOpenResult::ok);
  platform::wait_for_input(1000);
  EXPECT_EQ(platform::monotonic_ms(), 10);
  EXPECT_EQ(receive_all(), "early");
}

TEST(LinkOpen, DescriptionsThatNameNoUsableLine) {
  platform::link_close();
  LinkSettings settings;
  struct Case {
    const char* spec;
    std::uint8_t com_port;
    LinkOpenResult result;
  };
  // The port number matters for the bare "serial", which names no device itself; 255 there gives
  // no_device. The other failures share one result: a device that is no terminal, a path that does
  // not exist, a descriptor that is not open, a number that is missing or has trailing characters,
  // and an unknown word.
  const Case cases[] = {
      {"serial", 255, LinkOpenResult::no_device},
      {"serial:/dev/null", 0, LinkOpenResult::not_serial},
      {"serial:/nonexistent/tty", 0, LinkOpenResult::not_serial},
      {"fd:999", 0, LinkOpenResult::not_serial},
      {"fd:", 0, LinkOpenResult::not_serial},
      {"fd:3x", 0, LinkOpenResult::not_serial},
      {"modem", 0, LinkOpenResult::not_serial},
  };
  for (const Case& c : cases) {
    settings.com_port = c.com_port;
    EXPECT_EQ(platform::link_open(settings, c.spec), c.result) << c.spec;
    // A failed open must leave no line behind, or the next case would start with one.
    EXPECT_FALSE(platform::link_is_open()) << c.spec;
  }
}

TEST(LinkOpen, TheEnvironmentChoosesTheLineWhenNoDescriptionIsGiven) {
  ::setenv("DOOR_LINK", "fake", 1);
  ASSERT_EQ(platform::link_open(LinkSettings{}), LinkOpenResult::ok);
  EXPECT_EQ(platform::link_kind(), LinkKind::fake);
  platform::link_close();
  ::unsetenv("DOOR_LINK");
}

// The link owns fds_[0] from the open on and closes it; fds_[1] plays the caller and stays with
// the test. A test that closes fds_[1] early sets it to -1, so that TearDown does not close a
// descriptor number twice.
class SocketLine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::link_close();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // Taken before the open, so that a later comparison shows whether the link changed the flags.
    flags_before_ = ::fcntl(fds_[0], F_GETFL);
    settings_.baud_rate = 38400;
    ASSERT_EQ(platform::link_open(settings_, "fd:" + std::to_string(fds_[0])), LinkOpenResult::ok);
    EXPECT_EQ(platform::link_kind(), LinkKind::descriptor);
  }
  void TearDown() override {
    platform::link_close();  // closes fds_[0], which the link took over
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  int flags_before_ = 0;
  LinkSettings settings_;
};

TEST_F(SocketLine, BytesBothWaysWithoutTouchingTheDescriptorsFlags) {
  ASSERT_EQ(::write(fds_[1], "hello", 5), 5);
  ASSERT_TRUE(eventually([] { return platform::link_input_waiting(); }));
  EXPECT_EQ(receive_all(), "hello");
  EXPECT_EQ(platform::link_send("\xFE\r\n", 3), 3u);
  platform::link_flush();
  EXPECT_EQ(read_available(fds_[1]), "\xFE\r\n");
  // O_NONBLOCK belongs to the open file description, which other holders of the socket share, so
  // setting it would change the socket for them too.
  EXPECT_EQ(::fcntl(fds_[0], F_GETFL), flags_before_) << "sockets are driven per call";
  EXPECT_TRUE(platform::link_carrier());
}

TEST_F(SocketLine, APeerThatStopsReadingFillsTheBufferAndSendReturnsLess) {
  const std::string block(65536, 'z');
  std::size_t accepted = 0;
  // Starts at the full size so that the loop is entered; the first call that takes less than a
  // block ends it. That partial count is added to accepted as well.
  std::size_t last = block.size();
  // Each call returns at once; the kernel's buffer and then ours fill up.
  for (int i = 0; i < 1000 && last == block.size(); ++i) {
    last = platform::link_send(block.data(), block.size());
    accepted += last;
  }
  ASSERT_LT(last, block.size());
  EXPECT_EQ(platform::link_pending_output(), 8192u) << "a stream's queue holds a whole screen";
  EXPECT_EQ(platform::link_send("more", 4), 0u);
  EXPECT_EQ(platform::link_write_fd(), fds_[0]) << "output is waiting, so a wait watches the socket";
  EXPECT_FALSE(platform::link_wait_sent(1)) << "the peer still reads nothing";

  // The peer reads everything: the rest goes out while the door waits.
  std::size_t read_total = 0;
  char buffer[65536];
  // Reading here makes room in the kernel, and the wait inside eventually lets the link push more.
  // Both conditions are needed: an empty queue alone could leave bytes in the kernel, and the
  // equal totals show that none was lost or sent twice.
  ASSERT_TRUE(eventually([&] {
    for (ssize_t n; (n = ::recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      read_total += static_cast<std::size_t>(n);
    return platform::link_pending_output() == 0 && read_total == accepted;
  }));
  EXPECT_EQ(platform::link_write_fd(), -1);
  EXPECT_TRUE(platform::link_carrier());
}

TEST_F(SocketLine, PeerCloseIsACarrierLossThatStays) {
  ::close(fds_[1]);
  fds_[1] = -1;
  // The close is noticed while the line is being waited on, hence the loop and not a single check.
  ASSERT_TRUE(eventually([] { return !platform::link_carrier(); }));
  EXPECT_EQ(platform::link_read_fd(), -1) << "a dead line is no longer watched";
  EXPECT_EQ(platform::link_send("x", 1), 1u) << "and sending to it neither blocks nor signals";
  EXPECT_FALSE(platform::link_carrier());
}

TEST_F(SocketLine, HangUpDrainsThenShutsTheConnectionDown) {
  EXPECT_EQ(platform::link_send("bye", 3), 3u);
  platform::link_hang_up();
  EXPECT_FALSE(platform::link_carrier());
  // The three bytes are far below the size that pushes output at once, so it is the hang-up that
  // sent them.
  EXPECT_EQ(read_available(fds_[1]), "bye");
  char c;
  // A result of 0 is the end of the stream; a connection that was open but silent would give -1
  // here.
  EXPECT_EQ(::recv(fds_[1], &c, 1, MSG_DONTWAIT), 0) << "the peer sees the end of the connection";
}

TEST_F(SocketLine, LoweringDtrOnASocketEndsTheConnection) {
  platform::link_set_dtr(false);
  EXPECT_FALSE(platform::link_carrier());
  char c;
  pollfd p{fds_[1], POLLIN, 0};
  // End of stream makes a socket readable, so the poll succeeds without any data having been sent.
  ASSERT_GT(::poll(&p, 1, 5000), 0);
  EXPECT_EQ(::recv(fds_[1], &c, 1, MSG_DONTWAIT), 0);
}

// Output waits in the transmit buffer until the door is about to wait (link_flush) or the
// buffer is three quarters full, which pushes it at once. On a stream the buffer is never
// smaller than 8192 bytes (the 1024 of the settings are a serial port's): 6144 bytes.
TEST_F(SocketLine, OutputWaitsForAFlushOrAThreeQuartersFullBuffer) {
  struct Case {
    std::size_t bytes;
    bool out_before_flush;
  };
  // The cases sit on both sides of the limit: 6143 bytes stay in the buffer, 6144 leave at once.
  // 12000 is more than the buffer holds, yet one call takes it all, because the push makes room on
  // the way.
  for (const Case c : {Case{1, false}, Case{6143, false}, Case{6144, true}, Case{12000, true}}) {
    SCOPED_TRACE(c.bytes);
    const std::string block(c.bytes, 'q');
    ASSERT_EQ(platform::link_send(block.data(), block.size()), block.size());
    char buffer[16384];
    const ssize_t early = ::recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
    EXPECT_EQ(early > 0, c.out_before_flush);
    platform::link_flush();
    // Early is -1 when nothing had left yet and must count as 0. The sum covers both paths, so
    // bytes pushed early must not be sent again by the flush.
    EXPECT_EQ(static_cast<std::size_t>(std::max<ssize_t>(early, 0)) + read_available(fds_[1]).size(), c.bytes);
    // The rounds share one line; bytes left over would move the next case's fill level and with it
    // the limit.
    EXPECT_EQ(platform::link_pending_output(), 0u);
  }
}

// Between waits the line is read at most once a millisecond; a wait makes it due at once.
TEST_F(SocketLine, LineIsReadAtMostOnceAMillisecondAndAtOnceAfterAWait) {
  // Virtual time stands still between the calls, so "within the same millisecond" is certain and
  // does not depend on the speed of the machine.
  platform::use_virtual_clock();
  ASSERT_EQ(::write(fds_[1], "a", 1), 1);
  EXPECT_EQ(receive_all(), "a");
  ASSERT_EQ(::write(fds_[1], "b", 1), 1);
  EXPECT_EQ(receive_all(), "") << "read within the same millisecond";
  platform::advance_virtual_clock(1);
  EXPECT_EQ(receive_all(), "b");
  ASSERT_EQ(::write(fds_[1], "c", 1), 1);
  // The clock has not moved since "b" was read; only this call makes the line due again.
  platform::link_waited();
  EXPECT_EQ(receive_all(), "c");
  platform::use_real_clock();
}

// A screen sent in many small pieces and pushed once leaves a TCP connection in one segment.
TEST(TcpLine, ScreenSentInPiecesLeavesInOneSegment) {
  platform::link_close();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname then writes it into the
  // address that connect uses.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const int door_end = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(door_end, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int caller_end = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(caller_end, 0);
  ::close(listener);
  LinkSettings settings;
  settings.baud_rate = 38400;
  // The link now owns door_end and closes it at link_close; caller_end stays with the test.
  ASSERT_EQ(platform::link_open(settings, "fd:" + std::to_string(door_end)), LinkOpenResult::ok);

  tcp_info before{};
  socklen_t size = sizeof before;
  ASSERT_EQ(::getsockopt(caller_end, IPPROTO_TCP, TCP_INFO, &before, &size), 0);
  const std::string piece(50, 's');
  // 50 pieces of 50 bytes make 2500, well below the 6144 that would push the buffer early, so
  // nothing may leave before the flush. That amount also fits into a single segment on the
  // loopback interface.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(platform::link_send(piece.data(), piece.size()), piece.size());
  platform::link_flush();
  // Reading everything first makes sure the data has arrived before the segments are counted a
  // second time.
  EXPECT_EQ(read_available(caller_end).size(), 2500u);
  tcp_info after{};
  // Getsockopt writes the size back, so it is set again before the second call.
  size = sizeof after;
  ASSERT_EQ(::getsockopt(caller_end, IPPROTO_TCP, TCP_INFO, &after, &size), 0);
  // Counted at the receiving end, as a difference, so that segments from before the test do not
  // matter.
  EXPECT_EQ(after.tcpi_data_segs_in - before.tcpi_data_segs_in, 1u);
  platform::link_close();
  ::close(caller_end);
}

// The link opens the terminal by name and gets a descriptor of its own. The test keeps slave_
// open, through which it can see the terminal's mode during and after the link's use; before_ is
// read before the open for that comparison.
class PtySerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::link_close();
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    // Ttyname returns a static buffer, so the name is copied into a string.
    device_ = ::ttyname(slave_);
    LinkSettings settings;
    settings.baud_rate = 19200;
    ASSERT_EQ(platform::link_open(settings, "serial:" + device_), LinkOpenResult::ok);
    EXPECT_EQ(platform::link_kind(), LinkKind::serial);
  }
  void TearDown() override {
    platform::link_close();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  int master_ = -1, slave_ = -1;
  termios before_{};
  std::string device_;
};

TEST_F(PtySerialLine, CarriesRawBytesBothWaysAndGivesTheModeBack) {
  // Each byte is one that a terminal in its usual mode may treat specially: 0x7F erases, 0x03
  // interrupts, CR turns into LF. The length is given so that the string does not depend on a
  // terminator.
  const std::string to_door("\x01\r\n\x7f\x03\x84", 6);
  ASSERT_EQ(::write(master_, to_door.data(), to_door.size()), 6);
  ASSERT_TRUE(eventually([&] { return platform::link_input_waiting(); }));
  std::string got;
  // The bytes may come in several portions, so they are added up until all six are there.
  ASSERT_TRUE(eventually([&] {
    got += receive_all();
    return got.size() >= to_door.size();
  }));
  EXPECT_EQ(got, to_door) << "no line editing, no CR translation, no signals";

  const std::string to_caller("\x1b[2J\n\xFE", 6);
  EXPECT_EQ(platform::link_send(to_caller.data(), to_caller.size()), 6u);
  EXPECT_TRUE(platform::link_wait_sent(5000));
  EXPECT_EQ(read_available(master_), to_caller) << "no LF to CR LF on output";
  EXPECT_TRUE(platform::link_carrier()) << "a terminal without modem lines has carrier";

  termios during{};
  // The mode belongs to the terminal and not to a descriptor, so slave_ shows what the link has
  // set.
  ASSERT_EQ(::tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  EXPECT_EQ(cfgetospeed(&during), B19200);
  // Closed here to look at the restored mode; TearDown closes again, which has to be harmless.
  platform::link_close();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
}

TEST_F(PtySerialLine, ClosingTheFarSideEndsTheCarrier) {
  ::close(master_);
  master_ = -1;
  ASSERT_TRUE(eventually([] { return !platform::link_carrier(); }));
  EXPECT_EQ(platform::link_read_fd(), -1);
}

// Standard input and output are the host's: their flags and terminal modes come back on every
// way out of the door. Each case runs a door in a child whose fd 0 and 1 share their open file
// descriptions with the parent, which then looks at them.
enum class WayOut { link_close, exit, crash_signal, interrupt };

// Never returns, so the forked child cannot run on into the parent's checks. Exit code 10 means
// the open failed, 11 that the flags were not changed, 12 that a raised signal did not end the
// process. SIGINT is set to its default first, since a child inherits an ignored signal.
void run_door_child(WayOut way) {
  ::signal(SIGINT, SIG_DFL);
  platform::process_install_signal_handlers(false);
  LinkSettings settings;
  settings.baud_rate = 2400;
  if (platform::link_open(settings, "stdio") != LinkOpenResult::ok) ::_exit(10);
  // Without this check the parent's comparison would prove nothing: flags that were never changed
  // also look restored.
  if ((::fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0) ::_exit(11);
  platform::link_send("up\n", 3);
  platform::link_flush();
  switch (way) {
    case WayOut::link_close:
      // The _exit that follows runs no exit handlers, so link_close alone has to restore
      // everything.
      platform::link_close();
      ::_exit(0);
    case WayOut::exit:
      // The opposite case: no link_close is called, and the restoring has to happen during normal
      // process exit.
      std::exit(0);
    case WayOut::crash_signal:
      ::raise(SIGSEGV);
      break;
    case WayOut::interrupt:
      ::raise(SIGINT);
      break;
  }
  ::_exit(12);
}

struct WayOutCase {
  const char* what;
  WayOut way;
  // True when the child must die of the signal itself: restoring the terminal must not turn a
  // crash or an interrupt into an ordinary exit.
  bool by_signal;
};

const WayOutCase ways_out[] = {
    {"link closed", WayOut::link_close, false},
    {"process exit without a close", WayOut::exit, false},
    {"crash signal", WayOut::crash_signal, true},
    {"interrupt in a remote session", WayOut::interrupt, true},
};

void expect_child_ended(pid_t child, const WayOutCase& c) {
  int status = 0;
  // The wait also sets the order: the parent looks at flags and modes only once the child has
  // gone.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (c.by_signal)
    EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
  else
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(StdioLine, PipesGetTheirFlagsBackOnEveryWayOut) {
  for (const WayOutCase& c : ways_out) {
    SCOPED_TRACE(c.what);
    int to_door[2], from_door[2];
    ASSERT_EQ(::pipe(to_door), 0);
    ASSERT_EQ(::pipe(from_door), 0);
    // Fork and dup2 share the open file description, so whatever the child does to the flags of
    // its fd 0 and 1 shows up on these descriptors.
    const int flags_in = ::fcntl(to_door[0], F_GETFL);
    const int flags_out = ::fcntl(from_door[1], F_GETFL);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(to_door[0], STDIN_FILENO);
      ::dup2(from_door[1], STDOUT_FILENO);
      run_door_child(c.way);
    }
    expect_child_ended(child, c);
    // The parent still holds the writing end, so this read ends by its 200 ms timeout and not at
    // end of file.
    EXPECT_EQ(read_available(from_door[0]), "up\n");
    EXPECT_EQ(::fcntl(to_door[0], F_GETFL), flags_in);
    EXPECT_EQ(::fcntl(from_door[1], F_GETFL), flags_out);
    for (const int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) ::close(fd);
  }
}

TEST(StdioLine, ATerminalGetsItsModeBackOnEveryWayOut) {
  for (const WayOutCase& c : ways_out) {
    SCOPED_TRACE(c.what);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    const int flags = ::fcntl(slave, F_GETFL);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      run_door_child(c.way);
    }
    expect_child_ended(child, c);
    // With the usual output processing the LF would arrive as CR LF.
    EXPECT_EQ(read_available(master), "up\n") << "raw: the LF went out alone";
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(::fcntl(slave, F_GETFL), flags);
    ::close(master);
    ::close(slave);
  }
}

TEST(StdioLine, EndOfInputIsACarrierLoss) {
  int to_door[2], from_door[2];
  ASSERT_EQ(::pipe(to_door), 0);
  ASSERT_EQ(::pipe(from_door), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must close its own copy of the writing end, as the parent does later. While one
  // writer remains, the pipe never reports its end.
  if (child == 0) {
    ::dup2(to_door[0], STDIN_FILENO);
    ::dup2(from_door[1], STDOUT_FILENO);
    ::close(to_door[1]);
    LinkSettings settings;
    settings.baud_rate = 2400;
    if (platform::link_open(settings, "stdio") != LinkOpenResult::ok) ::_exit(10);
    std::string got;
    // Reading goes on inside the loop until the carrier drops, for at most 500 rounds. Exit code
    // 11 then means the carrier was still there, 12 that the text was not complete.
    for (int i = 0; i < 500 && platform::link_carrier(); ++i) {
      platform::wait_for_input(20);
      got += receive_all();
    }
    got += receive_all();  // what came before the end is still there to read
    ::_exit(platform::link_carrier() ? 11 : got == "last words" ? 0 : 12);
  }
  ::close(to_door[0]);
  ::close(from_door[1]);
  ASSERT_EQ(::write(to_door[1], "last words", 10), 10);
  ::close(to_door[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(from_door[0]);
}

// The caller's end going away ends the carrier: on one socket behind both standard descriptors
// (the door reads that end), and on a pipe of its own that nobody reads any more.
TEST(StdioLine, TheCallersEndGoingAwayIsACarrierLoss) {
  for (const bool one_socket : {true, false}) {
    SCOPED_TRACE(one_socket ? "one socket" : "an output pipe whose reader went away");
    int pair[2], out[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    if (!one_socket) {
      ASSERT_EQ(::pipe(out), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(pair[0], STDIN_FILENO);
      ::dup2(one_socket ? pair[0] : out[1], STDOUT_FILENO);
      ::close(pair[1]);
      // The child's copy of the reading end would count as a reader and keep the pipe alive after
      // the parent has closed its own.
      if (out[0] >= 0) ::close(out[0]);
      LinkSettings settings;
      settings.baud_rate = 2400;
      if (platform::link_open(settings, "stdio") != LinkOpenResult::ok) ::_exit(10);
      // The child sends nothing, so the loss has to be noticed by waiting alone, not by a failed
      // write.
      for (int i = 0; i < 500 && platform::link_carrier(); ++i) platform::wait_for_input(20);
      ::_exit(platform::link_carrier() ? 11 : 0);
    }
    ::close(pair[0]);
    // In the pipe case pair[1] stays open until the child has ended: its input is still alive, so
    // only the output side can end the carrier.
    if (one_socket) {
      ::close(pair[1]);
    } else {
      ::close(out[1]);
      ::close(out[0]);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (!one_socket) ::close(pair[1]);
  }
}

}  // namespace
