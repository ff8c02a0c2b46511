// Placeholder so that the tree links; replaced by the real unit.
#include "platform/process.h"
#include <cstdlib>
#include <unistd.h>
namespace platform {
static ExitHook hook;
void process_exit(int e) { if (hook) hook(e); std::exit(e); }
void process_set_exit_hook(ExitHook h) { hook = h; }
void process_at_exit(void (*h)()) { std::atexit(h); }
void process_install_signal_handlers(bool) {}
bool termination_requested() { return false; }
void clear_termination_request() {}
int termination_fd() { return -1; }
void process_register_restorer(void (*)()) {}
const char* environment(const char* n) { return std::getenv(n); }
bool change_directory(const char* p) { return ::chdir(p) == 0; }
bool current_directory(char* b, std::size_t s) { return ::getcwd(b, s) != nullptr; }
bool program_path(char*, std::size_t) { return false; }
}
