// Process end and signals. process_exit runs the normal exit sequence (exit handlers, then the
// terminal restored); tests install an exit hook to observe the end and its errorlevel.
// Hang-up and termination signals are turned into a flag that the door's main flow polls.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

[[noreturn]] void process_exit(int errorlevel);
using ExitHook = void (*)(int errorlevel);  // must not return (a test hook may throw)
void process_set_exit_hook(ExitHook hook);

// Registers a function for process exit, once per function.
void process_at_exit(void (*handler)());

// Installs the signal handlers: SIGPIPE ignored; SIGHUP, SIGTERM (and SIGINT when
// `interrupt_ends` is set) recorded for termination_requested() and written to
// termination_fd(); crash signals, SIGQUIT and a SIGINT that does not end the session run the
// restorers and then end the process by the signal as before. SIGINT and SIGQUIT that the
// process was started with ignored stay ignored. May be called again (per session).
void process_install_signal_handlers(bool interrupt_ends);
// From the start of a session until its line is raw, a caller's ^C or ^\ on a terminal still
// in its host's cooked mode would raise SIGINT or SIGQUIT: both are held back meanwhile, and
// what arrived is dropped when they are let through again.
void process_hold_interrupts();
void process_release_interrupts();
bool termination_requested();
void clear_termination_request();  // tests
// Raw descriptor written by the signal handler, so a poll() wakes up at once; -1 before install.
int termination_fd();
// Empties that descriptor after a wake-up (the request itself stays set).
void drain_termination_fd();

// Functions run on every way out, also from a crash signal (async-signal-safe ones only),
// the latest first; at a normal exit they run after every exit handler.
void process_register_restorer(void (*restore)());

// Environment and the current directory.
const char* environment(const char* name);  // nullptr when unset
bool change_directory(const char* path);
bool current_directory(char* buffer, std::size_t size);

// Path of the running program file.
bool program_path(char* buffer, std::size_t size);

}  // namespace platform
