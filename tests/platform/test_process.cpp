// Process end and signals: the exit sequence in its order, the errorlevel, and the termination
// signals that set a flag and wake a waiting poll().
#include "platform/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/wait.h"

namespace {

// The write end of the pipe, set in the child before it registers its handlers. It is global
// because the handlers take no arguments.
int order_pipe = -1;
// Calls write() directly, so each letter is in the pipe at once and does not depend on a buffer
// being flushed while the process ends.
void note(char c) { (void)!::write(order_pipe, &c, 1); }
void exit_handler() { note('E'); }
void restorer() { note('R'); }

// Runs in a child because process_exit() ends the process. Each handler leaves one letter, so the
// text in the pipe shows both the order and how often each ran.
TEST(Process, ExitRunsExitHandlersOnceThenRestorersAndEndsWithTheErrorlevel) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    order_pipe = fds[1];
    platform::process_register_restorer(restorer);
    // Both kinds are registered twice and the restorer first, so "ER" can't come from the order of
    // registration or from running every entry.
    platform::process_register_restorer(restorer);
    platform::process_at_exit(exit_handler);
    platform::process_at_exit(exit_handler);  // registered once only
    platform::process_exit(4);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  // Room for more than the two expected letters, so a handler that ran twice would show in the
  // comparison.
  char order[8] = {};
  const ssize_t n = ::read(fds[0], order, sizeof order);
  EXPECT_EQ(std::string(order, n > 0 ? static_cast<std::size_t>(n) : 0), "ER");
  ::close(fds[0]);
}

struct HookEnd {
  int errorlevel;
};
// Throwing is what keeps the test program alive: control leaves process_exit() with the errorlevel
// and lands in the catch below.
void throwing_hook(int errorlevel) { throw HookEnd{errorlevel}; }

TEST(Process, AnExitHookSeesTheEndInstead) {
  platform::process_set_exit_hook(throwing_hook);
  try {
    platform::process_exit(5);
    ADD_FAILURE() << "process_exit returned";
  } catch (const HookEnd& end) {
    EXPECT_EQ(end.errorlevel, 5);
  }
  // The hook is global, so leaving it set would make a later process_exit() throw as well.
  platform::process_set_exit_hook(nullptr);
}

// A timeout of 0 makes this a mere look: it neither waits nor takes the byte out of the pipe.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

TEST(Process, TerminationSignalsSetTheFlagAndWakeTheWait) {
  // With true, Ctrl-C counts as a termination request too, which is why SIGINT is among the
  // signals below.
  platform::process_install_signal_handlers(true);
  ASSERT_GE(platform::termination_fd(), 0);
  for (const int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    // The flag outlives the wait, so it has to be cleared for each signal or the second round
    // would start with it set.
    platform::clear_termination_request();
    EXPECT_FALSE(platform::termination_requested());
    EXPECT_FALSE(readable(platform::termination_fd()));
    ::raise(signal_number);
    EXPECT_TRUE(platform::termination_requested());
    EXPECT_TRUE(readable(platform::termination_fd())) << "a poll() would wake at once";
    platform::wait_for_input(60000);  // returns because of the pipe, and empties it
    EXPECT_FALSE(readable(platform::termination_fd()));
    EXPECT_TRUE(platform::termination_requested()) << "the request stays until the door ends";
  }
  platform::clear_termination_request();
  // In a remote session Ctrl-C is not the door's to take: it is left to end the process.
  platform::process_install_signal_handlers(false);
  // Passing a null action to sigaction() reads the current one without changing it.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);
  ::sigaction(SIGPIPE, nullptr, &now);
  // With SIGPIPE ignored, writing to a connection whose other end has gone returns an error and
  // does not end the process.
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::signal(SIGINT, SIG_DFL);
}

TEST(Process, ASleepEndsEarlyForATerminationSignal) {
  platform::process_install_signal_handlers(true);
  platform::clear_termination_request();
  // The signal is raised before the sleep begins, so the sleep has to notice a request that is
  // already waiting. The child ends with 0 only if the flag is set as well.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::raise(SIGTERM);
    platform::sleep_ms(600000);  // without the wake-up the test would stall here
    ::_exit(platform::termination_requested() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::signal(SIGINT, SIG_DFL);
}

TEST(Process, EnvironmentDirectoryAndProgramPath) {
  ::setenv("PLEBISCO_TEST_VALUE", "42", 1);
  EXPECT_STREQ(platform::environment("PLEBISCO_TEST_VALUE"), "42");
  ::unsetenv("PLEBISCO_TEST_VALUE");
  EXPECT_EQ(platform::environment("PLEBISCO_TEST_VALUE"), nullptr);

  char path[4096];
  ASSERT_TRUE(platform::program_path(path, sizeof path));
  EXPECT_NE(std::strstr(path, "test_platform"), nullptr) << path;
  // Too small for the path. The call must fail and not hand back the part that fits.
  char tiny[4];
  EXPECT_FALSE(platform::program_path(tiny, sizeof tiny)) << "a cut path is no path";

  char before[4096];
  ASSERT_TRUE(platform::current_directory(before, sizeof before));
  ASSERT_TRUE(platform::change_directory("/"));
  char now[4096];
  ASSERT_TRUE(platform::current_directory(now, sizeof now));
  EXPECT_STREQ(now, "/");
  EXPECT_FALSE(platform::change_directory("/no/such/directory"));
  // The folder is "/" here, which needs two bytes with its terminator, so even the shortest path
  // does not fit into one.
  EXPECT_FALSE(platform::current_directory(tiny, 1));
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  ASSERT_TRUE(platform::change_directory(before));
}

}  // namespace

namespace {

// A child that holds the interrupt signals, is sent them, lets them through again and then
// ends with 7: it survives only when what arrived while held was dropped.
TEST(Process, InterruptsHeldAtStartAreDroppedWhenLetThrough) {
  // A child takes the risk: if a held signal were delivered on release, its default action would
  // end the process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::process_hold_interrupts();
    ::kill(::getpid(), SIGINT);
    ::kill(::getpid(), SIGQUIT);
    platform::process_release_interrupts();
    // Filled by a call that changes nothing, this mask shows whether either signal is still
    // blocked; the child then ends with 3 and not 7.
    sigset_t blocked;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    ::_exit(sigismember(&blocked, SIGINT) || sigismember(&blocked, SIGQUIT) ? 3 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False when a signal ended the child, which would mean that a held interrupt was delivered and
  // not dropped.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7) << "the signals are still held";
}

}  // namespace
