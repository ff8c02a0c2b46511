// The end of a session: time settled, drop file written back, last log line, hang-up, local
// screen and line put back, and the errorlevel that tells the BBS why the caller left.
#pragma once

#include <string_view>

#include "platform/console.h"

// Does not return, except when reached through door_exit_handler.
void door_end(int errorlevel, bool hang_up);
// Registered for process exit: ends a session that is still active (errorlevel 6, no hang-up).
void door_exit_handler();
// The local window shown while the line is hung up: rows 10 to 14, the text on row 12, bright
// blue on blue, centred by the old formula; a text longer than 74 characters is cut to fit.
platform::ConsoleWindow door_open_terminating_window(std::string_view text);
