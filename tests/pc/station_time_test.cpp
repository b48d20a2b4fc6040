#include "pc/station_time.h"

#include <gtest/gtest.h>

#include <random>

namespace {

__extension__ typedef __int128 Wide;

int64_t clocks_by_wide_product(pc::StationTime t) {
  return static_cast<int64_t>((static_cast<Wide>(t) * pc::kTimerInputHz) / pc::kNanosecondsPerSecond);
}

pc::StationTime time_by_wide_product(int64_t clocks) {
  const Wide scaled = static_cast<Wide>(clocks) * pc::kNanosecondsPerSecond;
  return static_cast<pc::StationTime>((scaled + pc::kTimerInputHz - 1) / pc::kTimerInputHz);
}

// The 64-bit split at whole seconds gives what the exact wide product gives, at the boundaries
// of seconds and clocks and over a century of station time.
TEST(StationTime, TimerClockConversionsMatchTheWideProduct) {
  const int64_t century_ns = 100LL * 366 * 24 * 3600 * pc::kNanosecondsPerSecond;
  std::vector<int64_t> times = {0,
                                1,
                                837,
                                838,
                                839,
                                999'999'999,
                                1'000'000'000,
                                1'000'000'001,
                                pc::time_of_timer_clock(65536) - 1,
                                century_ns};
  std::mt19937_64 random(15);
  for (int i = 0; i < 20000; ++i)
    times.push_back(static_cast<int64_t>(random() % static_cast<uint64_t>(century_ns)));
  for (const int64_t t : times) {
    ASSERT_EQ(pc::timer_clocks_at(t), clocks_by_wide_product(t)) << t;
    const int64_t clocks = t / 838;  // as many clocks as there are in about the same span
    ASSERT_EQ(pc::time_of_timer_clock(clocks), time_by_wide_product(clocks)) << clocks;
    for (const int64_t near : {pc::kTimerInputHz - 1, pc::kTimerInputHz, pc::kTimerInputHz + 1}) {
      ASSERT_EQ(pc::time_of_timer_clock(near + clocks / pc::kTimerInputHz * pc::kTimerInputHz),
                time_by_wide_product(near + clocks / pc::kTimerInputHz * pc::kTimerInputHz));
    }
  }
}

TEST(StationTime, ClockTimeRoundTripIsTheFirstInstantOfEachClock) {
  for (int64_t clocks : {0LL, 1LL, 2LL, 1193181LL, 1193182LL, 1193183LL, 123456789012LL}) {
    const pc::StationTime first = pc::time_of_timer_clock(clocks);
    EXPECT_EQ(pc::timer_clocks_at(first), clocks);
    if (first > 0) {
      EXPECT_EQ(pc::timer_clocks_at(first - 1), clocks - 1);
    }
  }
}

}  // namespace
