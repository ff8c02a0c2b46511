// The per-node activity log: a header per session, one time-stamped line per event. Lines end
// in CR LF. The log opens with the first line and stays open until the session ends.
#pragma once

// 1 when the line was written or logging is disabled; 0 when the log could not be opened.
int door_write_log(const char* text);
// 1 when the log is open afterwards or logging is disabled; 0 when the file could not be opened.
int door_open_log();
// Writes the session text of event 0 to 11 (event 8 adds the chat reason); 1, or 0 for any
// other number (nothing written).
int door_log_event(int event);
// Writes the last line, chosen by how the session ended, and closes the log.
void door_close_log(int errorlevel);
bool door_log_is_open();
