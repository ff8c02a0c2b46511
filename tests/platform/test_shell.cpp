// The operator's shell: which program runs, its exit status, and that it talks to the local
// terminal (a pseudo-terminal here) and never to the descriptors that carry the caller's line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/shell.h"

namespace {

struct ProgramCase {
  const char* comspec;  // nullptr: unset
  const char* shell;
  const char* expected;
};

TEST(Shell, ProgramComesFromComspecThenShell) {
  const ProgramCase cases[] = {
      {"/usr/bin/bash", "/bin/zsh", "/usr/bin/bash"},
      {"", "/bin/zsh", "/bin/zsh"},
      {nullptr, "/bin/zsh", "/bin/zsh"},
      {nullptr, "", "/bin/sh"},
      {nullptr, nullptr, "/bin/sh"},
  };
  const char* saved_shell = std::getenv("SHELL");
  const std::string kept = saved_shell ? saved_shell : "";
  for (const ProgramCase& c : cases) {
    if (c.comspec) ::setenv("COMSPEC", c.comspec, 1); else ::unsetenv("COMSPEC");
    if (c.shell) ::setenv("SHELL", c.shell, 1); else ::unsetenv("SHELL");
    EXPECT_STREQ(platform::shell_program(), c.expected);
  }
  ::unsetenv("COMSPEC");
  if (saved_shell) ::setenv("SHELL", kept.c_str(), 1); else ::unsetenv("SHELL");
}

TEST(Shell, TestRunnerReplacesTheRealRun) {
  platform::shell_set_runner([](const char* program) { return program[0] == '/' ? 42 : 0; });
  EXPECT_TRUE(platform::shell_available());
  EXPECT_EQ(platform::shell_run("/bin/anything"), 42);
  platform::shell_set_runner(nullptr);
}

// A script file in a fresh directory.
class ShellOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plebisco-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Reads from `fd` until `wanted` has appeared or the peer is gone.
  static std::string read_until(int fd, const std::string& wanted) {
    std::string seen;
    while (seen.find(wanted) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
  }
  std::string dir_;
};

void note_interrupt(int) {}

// In a child on a pseudo-terminal whose standard input and output are a pipe (the caller's
// line), runs `program`; the exit status is the shell's, or 99 when the door's own SIGINT
// action was not put back.
pid_t run_in_child(const char* program, int& master, int& caller_read) {
  int caller[2];
  if (::pipe(caller) != 0) return -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::dup2(caller[1], 0);
    ::dup2(caller[1], 1);
    ::close(caller[0]);
    struct sigaction own {};
    own.sa_handler = note_interrupt;
    sigemptyset(&own.sa_mask);
    ::sigaction(SIGINT, &own, nullptr);
    const int status = platform::shell_run(program);
    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    ::_exit(after.sa_handler == note_interrupt ? status : 99);
  }
  ::close(caller[1]);
  caller_read = caller[0];
  return child;
}

int exit_status(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ShellOnTerminal, ShellTalksToTheTerminalAndNotToTheCaller) {
  const std::string program =
      script("shell", "echo ready\nread answer\necho \"got $answer\"\nexit 7\n");
  int master = -1, caller = -1;
  const pid_t child = run_in_child(program.c_str(), master, caller);
  ASSERT_GT(child, 0);
  EXPECT_NE(read_until(master, "ready").find("ready"), std::string::npos);
  ASSERT_EQ(::write(master, "abc\n", 4), 4);
  EXPECT_NE(read_until(master, "got abc").find("got abc"), std::string::npos);
  EXPECT_EQ(exit_status(child), 7);
  char byte;
  EXPECT_EQ(::read(caller, &byte, 1), 0);  // the caller's line got nothing
  ::close(master);
  ::close(caller);
}

struct StatusCase {
  const char* body;  // nullptr: a program that does not exist
  int expected;
};

TEST_F(ShellOnTerminal, ExitStatusOfTheShell) {
  const StatusCase cases[] = {
      {"exit 0\n", 0},
      {"exit 3\n", 3},
      {"kill -TERM $$\n", 128 + SIGTERM},
      {nullptr, 127},
  };
  int index = 0;
  for (const StatusCase& c : cases) {
    const std::string program = c.body ? script("s" + std::to_string(index++), c.body)
                                       : dir_ + "/missing";
    int master = -1, caller = -1;
    const pid_t child = run_in_child(program.c_str(), master, caller);
    ASSERT_GT(child, 0);
    read_until(master, "\x04never");  // drain until the terminal closes
    EXPECT_EQ(exit_status(child), c.expected) << (c.body ? c.body : "missing");
    ::close(master);
    ::close(caller);
  }
}

}  // namespace
