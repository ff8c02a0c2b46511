// Shows the console model on the local terminal when there is one: SGR colours, code page 437
// as Unicode glyphs, and only the cells that changed since the last draw. Without a terminal
// the console runs headless. A terminal smaller than 80 x 25 gets the part that fits and a
// notice; a resized terminal (SIGWINCH) is drawn again in full.
#pragma once

#include <string>

#include "platform/console.h"

namespace platform {

// Attaches the view to the terminal on `fd` (normally standard output); false when not a tty,
// and while the fake keyboard is on (unit tests never draw on the real terminal). The view is
// drawn at exit and the terminal's colours and cursor are put back on every way out.
bool console_view_attach(int fd);
void console_view_detach();  // resets colours, puts the cursor below the picture
bool console_view_attached();
// Draws what changed since the previous call. Cheap when nothing changed.
void console_view_present();
void console_view_invalidate();  // next present redraws everything

// The bytes that turn `before` into `after` on an ANSI terminal (pure; used by the view).
// Without `before` the whole picture is drawn. Cells are UTF-8 glyphs of code page 437 (the
// bytes below 32 as their PC glyphs) in SGR colours (bright foreground as 90-97, blinking not
// shown); then the cursor is placed and, when it changed, shown or hidden. Nothing changed
// gives an empty text.
std::string console_frame_diff(const ConsoleState* before, const ConsoleState& after);

// The size of the operator's terminal, in rows and columns.
struct TerminalSize {
  int rows = screen_rows;
  int columns = screen_columns;
  bool operator==(const TerminalSize& o) const { return rows == o.rows && columns == o.columns; }
};
// The same for a terminal of `size`. One of at least 80 x 25 gets the picture as above. On a
// smaller one the part that fits is drawn, each row in its own row (nothing is written where
// the terminal would wrap or scroll), and its last row says that the view needs 80 x 25; the
// cursor is hidden while it stands outside the part shown.
std::string console_frame_diff(const ConsoleState* before, const ConsoleState& after,
                               TerminalSize size);
// What the notice on a small terminal says, before it is cut to the terminal's width.
std::string console_size_notice(TerminalSize size);

}  // namespace platform
