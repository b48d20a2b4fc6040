#pragma once
// Station time: the one time base of the virtual PC, an integer count of nanoseconds since
// power-on. Nothing in the PC or the station reads the wall clock.
#include <cstdint>

namespace pc {

using StationTime = int64_t;  // nanoseconds since power-on

constexpr int64_t kTimerInputHz = 1193182;  // the timer chip's input clock
constexpr StationTime kNanosecondsPerSecond = 1'000'000'000;

// Products of station time and the timer clock need more than 64 bits.
__extension__ typedef __int128 WideTime;

constexpr StationTime microseconds(int64_t us) { return us * 1000; }
constexpr StationTime milliseconds(int64_t ms) { return ms * 1'000'000; }
constexpr StationTime seconds(double s) { return static_cast<StationTime>(s * 1e9); }

// Timer input clocks that have fully elapsed at time t.
constexpr int64_t timer_clocks_at(StationTime t) {
  return static_cast<int64_t>((static_cast<WideTime>(t) * kTimerInputHz) / kNanosecondsPerSecond);
}

// The first station time at which `clocks` timer input clocks have elapsed.
constexpr StationTime time_of_timer_clock(int64_t clocks) {
  const WideTime scaled = static_cast<WideTime>(clocks) * kNanosecondsPerSecond;
  return static_cast<StationTime>((scaled + kTimerInputHz - 1) / kTimerInputHz);
}

constexpr double to_seconds(StationTime t) { return static_cast<double>(t) / 1e9; }

}  // namespace pc
