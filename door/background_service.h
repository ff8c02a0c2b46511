// The background service: one pass watches the carrier, counts the caller's time down, enforces
// the inactivity limit, handles the system operator's keys, moves the caller's keys into the
// input queue and refreshes the status line. Any pass may end the session.
#pragma once

#include <cstdint>

void door_service();
// With `wait`: the next key from either side (running the service while waiting, blocking in
// poll()). Without: the next key, or 0 when none is pending. A local extended key comes as 0
// and then its scan code.
int door_read_key(bool wait);

// The input queue.
bool input_queue_push(std::uint8_t key, bool local);  // false when full (the key is dropped)
bool input_queue_pop(std::uint8_t& key, bool* local = nullptr);
bool input_queue_empty();
void input_queue_clear();
// Notes a pause or stop request for a key (P/p; S, s, Ctrl-C, Ctrl-K, Ctrl-X).
void note_output_request(std::uint8_t key);
// The standard status-line style's hot keys (Alt+H hang up, ...), set at session start.
void set_standard_hot_keys();
// Draws the local status line in its current mode (full: every part, else the changing ones).
void door_refresh_status_line(bool full);
// How long the service can sleep before its next timer falls due, in milliseconds.
std::int64_t door_service_next_due_ms();
