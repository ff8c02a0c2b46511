// Shows the console model on the local terminal when there is one: SGR colours, code page 437
// as Unicode glyphs, and only the cells that changed since the last draw. Without a terminal
// the console runs headless.
#pragma once

#include <string>

#include "platform/console.h"

namespace platform {

// Attaches the view to the terminal on `fd` (normally standard output); false when not a tty.
bool console_view_attach(int fd);
void console_view_detach();  // resets colours, puts the cursor below the picture
bool console_view_attached();
// Draws what changed since the previous call. Cheap when nothing changed.
void console_view_present();
void console_view_invalidate();  // next present redraws everything

// The bytes that turn `before` into `after` on an ANSI terminal (pure; used by the view).
std::string console_frame_diff(const ConsoleState* before, const ConsoleState& after);

}  // namespace platform
