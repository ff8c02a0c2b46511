// Waiting: every wait blocks in poll() on the link, the keyboard and the signal pipe until
// input arrives, output can move, or the timeout passes. Before it blocks, the local console
// is drawn. Under the virtual clock a wait advances the clock instead of sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Waits at most `timeout_ms` for input from the caller or the keyboard, for output to move,
// or for a signal; returns at once when input is already waiting. Also wakes when a held ESC
// of the keyboard must be given out. Pushes waiting output before and after.
void wait_for_input(std::int64_t timeout_ms);
// The same with a timeout in microseconds, for waits that must end at a precise moment.
void wait_for_input_us(std::int64_t timeout_us);
// Sleeps `ms` (keeps the console drawn and the output moving); wakes early only for a
// termination signal, never for input, so loops that wait for something other than input
// (a carrier to drop, a file to come free) use this one.
void sleep_ms(std::int64_t ms);
// How many waits have ended so far (each poll of one, and each move of the virtual clock by one),
// so that work done between two waits can tell that one came between.
std::uint64_t waits_ended();

}  // namespace platform
