// Chat between the system operator and the caller: a line chat in which each side's keys
// appear on both screens in its own colour, until the chat key or ESC on the local keyboard.
#pragma once

// Runs the chat; the background service keeps running inside it (log events 9 and 10).
void door_sysop_chat();
