// The operator's shell: a program run on the local terminal with the terminal's normal mode
// restored for it, raw mode taken back afterwards, and the console redrawn.
#pragma once

namespace platform {

// COMSPEC when set and not empty, else SHELL, else /bin/sh.
const char* shell_program();
// A shell can run: there is a local terminal (or a test runner is installed).
bool shell_available();
// Runs `program` (searched in PATH when it has no slash) without arguments in the foreground
// and waits for it. While it runs, the door ignores SIGINT and SIGQUIT (they belong to the
// shell). Returns the program's exit status (127 when it cannot be executed), 128 + the
// signal that ended it, or -1 when no child could be started.
int shell_run(const char* program);

// Tests: a runner that replaces the real run (nullptr: the real one).
using ShellRunner = int (*)(const char* program);
void shell_set_runner(ShellRunner runner);

}  // namespace platform
