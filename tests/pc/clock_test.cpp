// The clock's repeating events against an action that schedules itself again as its last step.
#include "pc/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pc {
namespace {

// What ran, at what station time: 0 the repeating action, others the one-off events by number.
using Log = std::vector<std::pair<int, StationTime>>;

struct Scenario {
  StationTime first;
  StationTime period;
  StationTime spend;                // what the repeating action spends itself (an action may advance time)
  std::vector<StationTime> events;  // one-off events, some on the repeating one's times
  std::vector<StationTime> steps;   // how far each advance of the run goes
  int throw_on_run;                 // the run of the repeating action that throws (0: none)
};

Scenario random_scenario(std::mt19937_64& random) {
  Scenario s;
  s.period = 1 + static_cast<StationTime>(random() % 50);
  s.first = static_cast<StationTime>(random() % 100);
  s.spend = random() % 3 == 0 ? static_cast<StationTime>(random() % 20) : 0;
  const int events = static_cast<int>(random() % 8);
  for (int i = 0; i < events; ++i) {
    // Half of them on a time the repeating action is due, when it does not move time itself.
    const StationTime on_beat = s.first + static_cast<StationTime>(random() % 10) * s.period;
    s.events.push_back(random() % 2 ? on_beat : static_cast<StationTime>(random() % 500));
  }
  const int steps = 1 + static_cast<int>(random() % 20);
  for (int i = 0; i < steps; ++i) s.steps.push_back(static_cast<StationTime>(random() % 60));
  s.throw_on_run = random() % 4 == 0 ? 1 + static_cast<int>(random() % 5) : 0;
  return s;
}

struct TimedRun {
  Clock clock;
  Log log;
  int runs = 0;
  bool threw = false;

  void repeated_action(const Scenario& s) {
    log.emplace_back(0, clock.now());
    if (++runs == s.throw_on_run) throw std::runtime_error("the action failed");
    if (s.spend > 0) clock.advance(s.spend);
  }
  void one_offs(const Scenario& s) {
    for (size_t i = 0; i < s.events.size(); ++i) {
      clock.at(s.events[i], [this, i] { log.emplace_back(static_cast<int>(i) + 1, clock.now()); });
    }
  }
  void advance(const Scenario& s) {
    for (const StationTime step : s.steps) {
      try {
        clock.advance(step);
      } catch (const std::runtime_error&) {
        threw = true;
      }
    }
  }
};

// The form `every` stands for: the action schedules itself anew one period after it ends.
void schedule_self(TimedRun& run, const Scenario& s, StationTime when) {
  run.clock.at(when, [&run, &s] {
    run.repeated_action(s);
    schedule_self(run, s, run.clock.now() + s.period);
  });
}

TEST(Clock, RepeatingEventRunsAsOneThatSchedulesItself) {
  std::mt19937_64 random(2212);
  for (int trial = 0; trial < 3000; ++trial) {
    const Scenario s = random_scenario(random);
    TimedRun repeating;
    TimedRun rescheduling;
    // The one-off events are scheduled before and after the repeating one, in both runs alike.
    const bool one_offs_first = trial % 2 == 0;
    if (one_offs_first) repeating.one_offs(s);
    repeating.clock.every(s.first, s.period, [&repeating, &s] { repeating.repeated_action(s); });
    if (!one_offs_first) repeating.one_offs(s);
    if (one_offs_first) rescheduling.one_offs(s);
    schedule_self(rescheduling, s, s.first);
    if (!one_offs_first) rescheduling.one_offs(s);
    repeating.advance(s);
    rescheduling.advance(s);
    ASSERT_EQ(repeating.log, rescheduling.log) << "trial " << trial;
    ASSERT_EQ(repeating.threw, rescheduling.threw) << "trial " << trial;
    ASSERT_EQ(repeating.clock.now(), rescheduling.clock.now()) << "trial " << trial;
    ASSERT_EQ(repeating.clock.next_event_time(), rescheduling.clock.next_event_time()) << "trial " << trial;
    ASSERT_EQ(repeating.clock.quiet_until(), rescheduling.clock.quiet_until()) << "trial " << trial;
  }
}

TEST(Clock, RepeatingEventNeedsAPeriod) {
  Clock clock;
  EXPECT_THROW(clock.every(10, 0, [] {}), std::invalid_argument);
  EXPECT_FALSE(clock.has_pending_events());
}

}  // namespace
}  // namespace pc
