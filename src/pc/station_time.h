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

// Timer input clocks that have fully elapsed at time t: floor(t x 1193182 / 10^9), split at
// whole seconds so that every product stays within 64 bits.
constexpr int64_t timer_clocks_at(StationTime t) {
  int64_t whole_seconds = t / kNanosecondsPerSecond;
  int64_t rest_ns = t % kNanosecondsPerSecond;
  if (rest_ns < 0) {
    --whole_seconds;
    rest_ns += kNanosecondsPerSecond;
  }
  return whole_seconds * kTimerInputHz + rest_ns * kTimerInputHz / kNanosecondsPerSecond;
}

// The first station time at which `clocks` timer input clocks have elapsed:
// ceil(clocks x 10^9 / 1193182), split at whole seconds of the timer clock likewise.
constexpr StationTime time_of_timer_clock(int64_t clocks) {
  int64_t whole_seconds = clocks / kTimerInputHz;
  int64_t rest_clocks = clocks % kTimerInputHz;
  if (rest_clocks < 0) {
    --whole_seconds;
    rest_clocks += kTimerInputHz;
  }
  return whole_seconds * kNanosecondsPerSecond +
         (rest_clocks * kNanosecondsPerSecond + kTimerInputHz - 1) / kTimerInputHz;
}

// Index of the last audio sample whose time n x 1e9 / rate is at or before `when`.
constexpr int64_t last_sample_at_or_before(StationTime when, int64_t rate_hz) {
  if (when < 0) return -1;
  return (when / kNanosecondsPerSecond) * rate_hz +
         (when % kNanosecondsPerSecond) * rate_hz / kNanosecondsPerSecond;
}

constexpr double to_seconds(StationTime t) { return static_cast<double>(t) / 1e9; }

}  // namespace pc
