// The real clock's ticks: a tick begins at its true moment, so a wait of us_until_tick ends in
// the tick it waited for, never a millisecond into it.
#include <gtest/gtest.h>
#include <time.h>

#include "platform/clock.h"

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

}  // namespace
