// Waiting: every wait blocks in poll() on the link, the keyboard and the signal pipe until
// input arrives, output can move, or the timeout passes. Before it blocks, the local console
// is drawn. Under the virtual clock a wait advances the clock instead of sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Waits at most `timeout_ms` for input from the caller or the keyboard, or for a signal.
void wait_for_input(std::int64_t timeout_ms);
// Sleeps `ms` (keeps the console drawn); used between two tries of a shared open.
void sleep_ms(std::int64_t ms);

}  // namespace platform
