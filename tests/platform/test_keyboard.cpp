// The local keyboard on a pseudo-terminal: keys decoded as they arrive, the held ESC given out
// after its timeout, and the terminal's mode put back on every way out.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace {

namespace key = platform::key;

class KeyboardOnPty : public ::testing::Test {
 protected:
  // The test writes to the master side as the person at the terminal would, and the slave side is
  // the keyboard being read. The fake keyboard is switched off first because attaching is refused
  // while it is on. `before_` keeps the mode that later has to come back.
  void SetUp() override {
    platform::use_real_clock();
    platform::fake_keyboard_disable();
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    // Detaching comes before the closes, while the descriptor is still open and its mode can be
    // put back.
    platform::keyboard_detach();
    ::close(master_);
    ::close(slave_);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Keys as they come, waiting the way the door does, until `count` have arrived (bounded).
  std::vector<std::uint16_t> keys(std::size_t count) {
    std::vector<std::uint16_t> got;
    // The number of rounds is limited, so a key that never comes makes the comparison fail instead
    // of hanging the test. Each round empties the keyboard before it waits again.
    for (int i = 0; i < 500 && got.size() < count; ++i) {
      while (const std::optional<std::uint16_t> k = platform::keyboard_read()) got.push_back(*k);
      if (got.size() < count) platform::wait_for_input(20);
    }
    return got;
  }
  void expect_mode_restored() {
    termios now{};
    ASSERT_EQ(::tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag, before_.c_lflag);
    EXPECT_EQ(now.c_iflag, before_.c_iflag);
    EXPECT_EQ(now.c_cc[VQUIT], before_.c_cc[VQUIT]);
  }
  int master_ = -1, slave_ = -1;
  termios before_{};
};

TEST_F(KeyboardOnPty, KeysAndSequencesArriveDecoded) {
  ASSERT_TRUE(platform::keyboard_attach(slave_));
  EXPECT_EQ(platform::keyboard_fd(), slave_);
  // Nine bytes make five keys: "a", three bytes for the arrow, two for Alt+H, Enter, and two UTF-8
  // bytes for the umlaut that is 81 in code page 437.
  type("a\x1b[A\x1bh\r\xc3\xbc");
  EXPECT_EQ(keys(5), (std::vector<std::uint16_t>{0x1E61, key::up, key::alt_h, key::enter, 0x0081}));
  // -1 means that no ESC is being held, so a wait need not wake early for one.
  EXPECT_EQ(platform::keyboard_pending_timeout_ms(), -1);
}

TEST_F(KeyboardOnPty, ALoneEscIsGivenOutWhenTheTerminalStaysSilent) {
  ASSERT_TRUE(platform::keyboard_attach(slave_));
  type("\x1b");
  // The ESC is held while the rest of a sequence might still come...
  for (int i = 0; i < 100 && platform::keyboard_pending_timeout_ms() < 0; ++i) {
    EXPECT_FALSE(platform::keyboard_read());
    platform::wait_for_input(20);
  }
  // ...and then the waits wake for it, so it arrives as the ESC key.
  EXPECT_EQ(keys(1), std::vector<std::uint16_t>{key::escape});
  EXPECT_EQ(platform::keyboard_pending_timeout_ms(), -1);
}

TEST_F(KeyboardOnPty, ModeIsRawWhileAttachedAndBackAfterDetachAndAroundASuspend) {
  ASSERT_TRUE(platform::keyboard_attach(slave_));
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
  // Without ICANON bytes arrive before a line is finished, and without ECHO they are not shown.
  // With ICRNL off Enter stays "\r" instead of becoming "\n", and with IXON off Ctrl-S and Ctrl-Q
  // come through as keys.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C still interrupts";

  platform::keyboard_suspend();
  expect_mode_restored();
  // While suspended there is no descriptor to wait on, so the door does not compete with the shell
  // for what is typed.
  EXPECT_EQ(platform::keyboard_fd(), -1);
  type("typed into the shell\n");
  platform::keyboard_resume();
  EXPECT_EQ(platform::keyboard_fd(), slave_);
  ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & ICANON, 0u);

  platform::keyboard_detach();
  EXPECT_FALSE(platform::keyboard_attached());
  expect_mode_restored();
}

TEST_F(KeyboardOnPty, NoTerminalAndTheFakeKeyboardLeaveTheTerminalAlone) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(platform::keyboard_attach(pipe_fds[0]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  platform::fake_keyboard_enable();
  EXPECT_FALSE(platform::keyboard_attach(slave_));
  expect_mode_restored();
  platform::fake_keyboard_disable();
}

TEST_F(KeyboardOnPty, AHungUpTerminalDetachesInsteadOfWakingEveryWait) {
  ASSERT_TRUE(platform::keyboard_attach(slave_));
  ::close(master_);
  master_ = ::open("/dev/null", O_RDONLY);  // so that TearDown closes something harmless
  // With the master closed, the slave counts as hung up and polls as ready for good. The read has
  // to notice this and detach, or each later wait would return at once.
  EXPECT_FALSE(platform::keyboard_read());
  EXPECT_FALSE(platform::keyboard_attached());
  EXPECT_EQ(platform::keyboard_fd(), -1);
}

enum class WayOut { exit, process_exit, crash, interrupt, termination_then_exit };

struct WayOutCase {
  const char* what;
  WayOut way;
  // Whether the child is expected to die of the signal itself, rather than leave with an exit
  // status.
  bool by_signal;
};

// The door in a child process on the terminal; the parent then looks at the terminal's mode.
TEST_F(KeyboardOnPty, ModeComesBackOnEveryWayOut) {
  const WayOutCase cases[] = {
      {"normal exit", WayOut::exit, false},
      {"errorlevel exit", WayOut::process_exit, false},
      {"crash signal", WayOut::crash, true},
      {"interrupt when it does not end the session", WayOut::interrupt, true},
      {"hang-up signal, then the door ends", WayOut::termination_then_exit, false},
  };
  for (const WayOutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The statuses 10 (not attached), 11 (the request to end went unseen) and 12 (a signal that
    // should have killed did not) match none of the expected 0, 3 and 1, so each of these failures
    // shows in the parent.
    if (child == 0) {
      ::signal(SIGINT, SIG_DFL);
      platform::process_install_signal_handlers(false);
      if (!platform::keyboard_attach(slave_)) ::_exit(10);
      switch (c.way) {
        case WayOut::exit: std::exit(0);
        case WayOut::process_exit: platform::process_exit(3);
        case WayOut::crash: ::raise(SIGBUS); break;
        case WayOut::interrupt: ::raise(SIGINT); break;
        // raise returns after the handler has run, so the request already stands when the wait
        // begins.
        case WayOut::termination_then_exit:
          ::raise(SIGHUP);
          // The signal only asks; the door's flow notices and ends itself.
          platform::wait_for_input(60000);
          platform::process_exit(platform::termination_requested() ? 1 : 11);
      }
      ::_exit(12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.by_signal) {
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.way == WayOut::process_exit ? 3 : c.way == WayOut::exit ? 0 : 1);
    }
    // The mode belongs to the terminal and not to a process, so the parent sees through its own
    // descriptor what the child left behind.
    expect_mode_restored();
  }
}

class FakeKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time on this clock moves by the waits and not by itself, so the due moments in these tests
    // are exact.
    platform::use_virtual_clock();
    platform::fake_keyboard_enable();
  }
  void TearDown() override {
    platform::fake_keyboard_disable();
    platform::use_real_clock();
  }
};

TEST_F(FakeKeyboard, KeysBecomeDueInTheOrderOfTheirMoments) {
  platform::fake_keyboard_push(key::f9, 500);
  platform::fake_keyboard_push(key::up, 100);
  platform::fake_keyboard_push(key::down, 100);  // same moment: after the up arrow
  platform::fake_keyboard_push(key::alt_h);      // now
  EXPECT_EQ(platform::keyboard_read(), key::alt_h);
  EXPECT_FALSE(platform::keyboard_read());
  EXPECT_FALSE(platform::keyboard_key_waiting());
  // The wait ends at the next due key, not after the full 1000: the clock stops at 100 here and at
  // 500 after the second wait.
  platform::wait_for_input(1000);
  EXPECT_EQ(platform::monotonic_ms(), 100);
  EXPECT_EQ(platform::keyboard_read(), key::up);
  EXPECT_EQ(platform::keyboard_read(), key::down);
  platform::wait_for_input(1000);
  EXPECT_EQ(platform::monotonic_ms(), 500);
  EXPECT_EQ(platform::keyboard_read(), key::f9);
  EXPECT_EQ(platform::fake_keyboard_next_due_ms(), -1);
}

TEST_F(FakeKeyboard, TextIsOneKeyPerCodePage437Byte) {
  // The text does not go through the sequence decoder: 84 is taken as a code page 437 byte, and
  // the ESC stays a key of its own instead of joining the backspace after it.
  platform::fake_keyboard_push_text("a\x84\r\x1b\b");
  std::vector<std::uint16_t> got;
  while (const auto k = platform::keyboard_read()) got.push_back(*k);
  EXPECT_EQ(got, (std::vector<std::uint16_t>{0x1E61, 0x0084, key::enter, key::escape, key::backspace}));
  platform::fake_keyboard_enable();  // enabling again starts an empty script
  platform::fake_keyboard_push_text("x");
  platform::fake_keyboard_enable();
  EXPECT_FALSE(platform::keyboard_read());
}

}  // namespace
