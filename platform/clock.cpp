// The clocks of the door: the monotonic clock in milliseconds, the PC timer's ticks derived
// from it, calendar seconds, and the virtual clock that unit tests move by hand.
#include "platform/clock.h"

#include <time.h>

#include <algorithm>

namespace platform {

namespace {

struct VirtualClock {
  bool active = false;
  std::int64_t now_ms = 0;          // milliseconds since use_virtual_clock
  std::int64_t calendar_start = 0;  // calendar second at now_ms == 0
};

VirtualClock virtual_clock;

timespec real_monotonic() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

std::int64_t real_monotonic_ms() {
  const timespec ts = real_monotonic();
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The PC timer runs at 1193182 / 65536 Hz.
constexpr std::int64_t timer_numerator = 1193182;     // ticks in 65536 seconds
constexpr std::int64_t timer_denominator = 65536000;  // 65536 * 1000 ms
constexpr std::int64_t ns_per_second = 1000000000;

// The real clock's tick count from nanoseconds, so that a tick begins at its true moment and
// not at the next whole millisecond. A 65536th of a tick is 1 / 1193182 s.
std::int64_t real_ticks(const timespec& ts) {
  const std::int64_t units =
      static_cast<std::int64_t>(ts.tv_sec) * timer_numerator + ts.tv_nsec * timer_numerator / ns_per_second;
  return units / 65536;
}

// Nanoseconds on the monotonic clock at which real tick `tick` begins (rounded up).
std::int64_t real_tick_start_ns(std::int64_t tick) {
  const std::int64_t units = tick * 65536;
  const std::int64_t seconds = units / timer_numerator;
  const std::int64_t rest = units % timer_numerator;
  return seconds * ns_per_second + (rest * ns_per_second + timer_numerator - 1) / timer_numerator;
}

// The coarse clocks move only when the kernel's timer interrupt updates them, and then
// together: while the monotonic reading stays the same, so does the calendar second, and a
// pass of the background service, which reads them many times, reads the clock once.
struct CoarseReadings {
  timespec monotonic{};        // the last CLOCK_MONOTONIC_COARSE reading
  std::int64_t calendar = 0;   // CLOCK_REALTIME_COARSE's second, read since it last moved
  bool calendar_known = false;
  int moments = 0;             // CoarseMoments alive
  bool held = false;           // `monotonic` stands for the current moment
};

CoarseReadings coarse;

timespec coarse_monotonic() {
  if (coarse.held) return coarse.monotonic;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  if (ts.tv_sec != coarse.monotonic.tv_sec || ts.tv_nsec != coarse.monotonic.tv_nsec) {
    coarse.monotonic = ts;
    coarse.calendar_known = false;
  }
  coarse.held = coarse.moments > 0;
  return ts;
}

}  // namespace

std::int64_t monotonic_ms() {
  return virtual_clock.active ? virtual_clock.now_ms : real_monotonic_ms();
}

std::int64_t coarse_monotonic_ms() {
  if (virtual_clock.active) return virtual_clock.now_ms;
  const timespec ts = coarse_monotonic();
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint32_t clock_ticks() {
  // Wraps like any 32-bit tick counter; differences of two readings stay right.
  if (!virtual_clock.active) return static_cast<std::uint32_t>(real_ticks(real_monotonic()));
  return static_cast<std::uint32_t>(virtual_clock.now_ms * timer_numerator / timer_denominator);
}

std::uint32_t coarse_clock_ticks() {
  return static_cast<std::uint32_t>(coarse_monotonic_ms() * timer_numerator / timer_denominator);
}

std::int64_t coarse_calendar_seconds() {
  if (virtual_clock.active) return calendar_seconds();
  coarse_monotonic();
  if (!coarse.calendar_known) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    coarse.calendar = static_cast<std::int64_t>(ts.tv_sec);
    coarse.calendar_known = true;
  }
  return coarse.calendar;
}

CoarseMoment::CoarseMoment() { ++coarse.moments; }

CoarseMoment::~CoarseMoment() {
  if (--coarse.moments == 0) coarse.held = false;
}

void coarse_moment_lapse() { coarse.held = false; }

std::int64_t calendar_seconds() {
  if (virtual_clock.active) {
    const std::int64_t ms = virtual_clock.now_ms;
    const std::int64_t whole = ms >= 0 ? ms / 1000 : -((999 - ms) / 1000);
    return virtual_clock.calendar_start + whole;
  }
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

std::tm local_time(std::int64_t calendar) {
  const std::time_t t = static_cast<std::time_t>(calendar);
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

std::int64_t ticks_to_ms(std::uint32_t ticks) {
  const std::int64_t n = static_cast<std::int64_t>(ticks) * timer_denominator;
  return (n + timer_numerator - 1) / timer_numerator;
}

std::int64_t us_until_tick(std::uint32_t tick) {
  if (virtual_clock.active) {
    const std::int64_t now = virtual_clock.now_ms;
    const std::int64_t current = now * timer_numerator / timer_denominator;
    const auto ahead = static_cast<std::int32_t>(tick - static_cast<std::uint32_t>(current));
    if (ahead <= 0) return 0;
    // The first millisecond of that tick: the least ms with ms * numerator / denominator >= tick.
    const std::int64_t target = current + ahead;
    const std::int64_t at = (target * timer_denominator + timer_numerator - 1) / timer_numerator;
    return std::max<std::int64_t>(at - now, 0) * 1000;
  }
  const timespec ts = real_monotonic();
  const std::int64_t current = real_ticks(ts);
  const auto ahead = static_cast<std::int32_t>(tick - static_cast<std::uint32_t>(current));
  if (ahead <= 0) return 0;
  const std::int64_t now_ns = static_cast<std::int64_t>(ts.tv_sec) * ns_per_second + ts.tv_nsec;
  const std::int64_t left_ns = real_tick_start_ns(current + ahead) - now_ns;
  return std::max<std::int64_t>((left_ns + 999) / 1000, 0);
}

void use_virtual_clock(std::int64_t calendar_start) {
  virtual_clock.active = true;
  virtual_clock.now_ms = 0;
  virtual_clock.calendar_start = calendar_start;
}

void use_real_clock() { virtual_clock.active = false; }

bool virtual_clock_active() { return virtual_clock.active; }

void advance_virtual_clock(std::int64_t ms) {
  if (virtual_clock.active && ms > 0) virtual_clock.now_ms += ms;
}

}  // namespace platform
