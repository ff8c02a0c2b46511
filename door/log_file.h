// The per-node activity log: a header per session, one time-stamped line per event.
#pragma once

int door_write_log(const char* text);
int door_open_log();
int door_log_event(int event);
void door_close_log(int errorlevel);
bool door_log_is_open();
