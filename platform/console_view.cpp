// Placeholder so that the tree links; replaced by the real unit.
#include "platform/console_view.h"
namespace platform {
bool console_view_attach(int) { return false; }
void console_view_detach() {}
bool console_view_attached() { return false; }
void console_view_present() {}
void console_view_invalidate() {}
std::string console_frame_diff(const ConsoleState*, const ConsoleState&) { return {}; }
}
