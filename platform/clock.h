// Clocks: the PC timer's tick count (about 18.2 per second) derived from a monotonic clock,
// calendar seconds, local broken-down time, and a virtual clock that tests move by hand.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

inline constexpr double ticks_per_second = 1193182.0 / 65536.0;  // 18.2065 Hz

std::int64_t monotonic_ms();         // milliseconds on the monotonic (or virtual) clock
// The same clock read cheaply, to within a timer interrupt of the kernel (1 to 4 ms behind);
// for pacing that needs no more than that.
std::int64_t coarse_monotonic_ms();
std::uint32_t clock_ticks();         // PC timer ticks since the clock's epoch
std::int64_t calendar_seconds();     // seconds since 1 January 1970 (virtual: settable)
// The tick count and the calendar second read as cheaply as coarse_monotonic_ms (1 to 4 ms
// behind), for the background service, which reads them on every pass and times in seconds.
std::uint32_t coarse_clock_ticks();
std::int64_t coarse_calendar_seconds();

// While one is alive, the coarse clocks give one reading, taken at their first use: for work
// that reads them many times and is one moment (a pass of the background service). A wait
// ends the moment early (coarse_moment_lapse), so that time moves across it.
class CoarseMoment {
 public:
  CoarseMoment();
  ~CoarseMoment();
  CoarseMoment(const CoarseMoment&) = delete;
  CoarseMoment& operator=(const CoarseMoment&) = delete;
};
void coarse_moment_lapse();
std::tm local_time(std::int64_t calendar);  // broken-down local time of a calendar second

// Milliseconds that cover the given number of ticks (rounded up).
std::int64_t ticks_to_ms(std::uint32_t ticks);
// Microseconds from now until clock_ticks() reaches `tick` (0 when it has; the difference is
// taken as signed 32-bit, so a tick just behind counts as reached). The real clock's ticks
// begin at their true moment; the virtual clock's at whole milliseconds.
std::int64_t us_until_tick(std::uint32_t tick);

// Virtual clock: while it is on, time moves only through advance_virtual_clock (and through
// waits, which advance it by their timeout instead of sleeping, or only up to the moment the
// next scripted fake input or key becomes due). It starts at monotonic_ms() 0, the moment that
// scripted events' times count from, and at the calendar second `calendar_start`.
void use_virtual_clock(std::int64_t calendar_start = 1767225600 /* 2026-01-01 00:00 UTC */);
void use_real_clock();
bool virtual_clock_active();
void advance_virtual_clock(std::int64_t ms);

}  // namespace platform
