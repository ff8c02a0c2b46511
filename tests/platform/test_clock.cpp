// The real clock's ticks: a tick begins at its true moment, so a wait of us_until_tick ends in
// the tick it waited for, never a millisecond into it. A coarse moment: one reading until a wait.
#include <gtest/gtest.h>
#include <time.h>

#include "platform/clock.h"
#include "platform/wait.h"

namespace {

std::int64_t ns_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST(RealClock, ATickIsReachedAtTheMicrosecondTheWaitNames) {
  platform::use_real_clock();
  constexpr std::int64_t tick_us = 54926;  // 65536 / 1193182 s, rounded up
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t next = platform::clock_ticks() + 1;
    const std::int64_t left = platform::us_until_tick(next);
    ASSERT_GT(left, 0);
    ASSERT_LE(left, tick_us);
    const std::int64_t until = ns_now() + left * 1000;
    timespec at{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    EXPECT_EQ(platform::clock_ticks(), next);
    EXPECT_EQ(platform::us_until_tick(next), 0);
    // The tick after it is a whole tick away, give or take the microseconds just spent.
    EXPECT_GT(platform::us_until_tick(next + 1), tick_us - 5000);
  }
}

std::int64_t coarse_ms_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(RealClock, ACoarseMomentIsOneReadingUntilAWait) {
  platform::use_real_clock();
  const std::int64_t calendar_before = platform::coarse_calendar_seconds();
  {
    const platform::CoarseMoment moment;
    const std::int64_t first = platform::coarse_monotonic_ms();
    const std::uint32_t first_ticks = platform::coarse_clock_ticks();
    // Past a full second of the coarse clock without waiting: the moment stays where it began.
    const std::int64_t until = first + 1100;
    while (coarse_ms_now() < until) {
    }
    EXPECT_EQ(platform::coarse_monotonic_ms(), first);
    EXPECT_EQ(platform::coarse_clock_ticks(), first_ticks);
    EXPECT_LE(platform::coarse_calendar_seconds(), calendar_before + 1);
    // A wait ends it: the readings move on and hold again from there.
    platform::sleep_ms(1);
    const std::int64_t after = platform::coarse_monotonic_ms();
    EXPECT_GE(after, until);
    EXPECT_GT(platform::coarse_calendar_seconds(), calendar_before);
    EXPECT_EQ(platform::coarse_monotonic_ms(), after);
  }
  // Outside a moment every reading is fresh.
  const std::int64_t outside = platform::coarse_monotonic_ms();
  const std::int64_t until = outside + 20;
  while (coarse_ms_now() < until) {
  }
  EXPECT_GE(platform::coarse_monotonic_ms(), until);
}

}  // namespace
