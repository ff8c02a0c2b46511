// The end of a session: time settled, drop file written back, last log line, hang-up, local
// screen and line put back, and the errorlevel that tells the BBS why the caller left.
#pragma once

// Does not return, except when reached through door_exit_handler.
void door_end(int errorlevel, bool hang_up);
// Registered for process exit: ends a session that is still active (errorlevel 6, no hang-up).
void door_exit_handler();
