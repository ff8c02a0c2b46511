// Placeholder so that the tree links; replaced by the real unit.
#include "platform/keyboard.h"
namespace platform {
namespace key { std::uint16_t alt_letter(char) { return 0; } }
bool keyboard_attach(int) { return false; }
void keyboard_detach() {}
bool keyboard_attached() { return false; }
int keyboard_fd() { return -1; }
std::optional<std::uint16_t> keyboard_read() { return std::nullopt; }
int keyboard_pending_timeout_ms() { return -1; }
void keyboard_suspend() {}
void keyboard_resume() {}
void fake_keyboard_enable() {}
void fake_keyboard_push(std::uint16_t, std::int64_t) {}
void fake_keyboard_push_text(const char*) {}
}
