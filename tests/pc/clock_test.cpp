// The clock's repeating events against an action that schedules itself again as its last step.
#include "pc/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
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

// The order events run in, against a plain list searched from end to end for the earliest
// time, the earliest scheduled among equal times: many events on few times, actions that
// schedule more (some at the time they run), repeating ones, and actions that throw.
struct EventPlan {
  StationTime delay;   // scheduled this far after the time of scheduling
  StationTime period;  // 0: once
  int child;           // the plan this event's action schedules as it runs (-1: none)
  bool throws;
};

struct ListedEvent {
  StationTime when;
  uint64_t order;
  int plan;
};

// Runs the plans on a Clock or on the plain list, logging (plan, time) for every action run.
struct OrderRun {
  const std::vector<EventPlan>& plans;
  Log log;
  std::function<StationTime()> now;
  std::function<void(StationTime when, int plan)> schedule;

  void act(int plan) {
    log.emplace_back(plan, now());
    const EventPlan& p = plans[static_cast<size_t>(plan)];
    // Children of children at the time they run could go on without end: a run stops having them.
    if (p.child >= 0 && log.size() < 400)
      schedule(now() + plans[static_cast<size_t>(p.child)].delay, p.child);
    if (p.throws) throw std::runtime_error("the action failed");
  }
};

struct ListClock {
  StationTime now = 0;
  uint64_t scheduled = 0;
  std::vector<ListedEvent> events;
  void advance(StationTime step, OrderRun& run, const std::vector<EventPlan>& plans) {
    const StationTime until = now + step;
    for (;;) {
      auto next = events.end();
      for (auto e = events.begin(); e != events.end(); ++e) {
        if (e->when <= until && (next == events.end() || e->when < next->when ||
                                 (e->when == next->when && e->order < next->order)))
          next = e;
      }
      if (next == events.end()) break;
      const ListedEvent event = *next;
      events.erase(next);
      now = std::max(now, event.when);
      run.act(event.plan);  // a throw leaves the clock where the event ran, the event gone
      const StationTime period = plans[static_cast<size_t>(event.plan)].period;
      if (period > 0) events.push_back({now + period, scheduled++, event.plan});
    }
    now = until;
  }
};

TEST(Clock, EventsRunByTimeAndAtEqualTimesInTheOrderScheduled) {
  std::mt19937_64 random(1522);
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<EventPlan> plans;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      EventPlan p{};
      p.delay = static_cast<StationTime>(random() % 6) * 10;  // few distinct times
      p.period = random() % 6 == 0 ? 10 * (1 + static_cast<StationTime>(random() % 3)) : 0;
      p.child = random() % 3 == 0 ? static_cast<int>(random() % static_cast<uint64_t>(count)) : -1;
      p.throws = random() % 25 == 0;
      plans.push_back(p);
    }
    std::vector<StationTime> steps;
    for (int i = 0; i < 12; ++i) steps.push_back(static_cast<StationTime>(random() % 35));

    Clock clock;
    OrderRun on_clock{plans, {}, [&] { return clock.now(); }, {}};
    on_clock.schedule = [&](StationTime when, int plan) {
      const auto action = [&on_clock, plan] { on_clock.act(plan); };
      if (plans[static_cast<size_t>(plan)].period > 0) {
        clock.every(when, plans[static_cast<size_t>(plan)].period, action);
      } else {
        clock.at(when, action);
      }
    };
    ListClock list;
    OrderRun on_list{plans, {}, [&] { return list.now; }, {}};
    on_list.schedule = [&](StationTime when, int plan) {
      list.events.push_back({when, list.scheduled++, plan});
    };

    const int initial = 1 + static_cast<int>(random() % static_cast<uint64_t>(count));
    for (int i = 0; i < initial; ++i) {
      on_clock.schedule(plans[static_cast<size_t>(i)].delay, i);
      on_list.schedule(plans[static_cast<size_t>(i)].delay, i);
    }
    for (const StationTime step : steps) {
      bool clock_threw = false;
      bool list_threw = false;
      try {
        clock.advance(step);
      } catch (const std::runtime_error&) {
        clock_threw = true;
      }
      try {
        list.advance(step, on_list, plans);
      } catch (const std::runtime_error&) {
        list_threw = true;
      }
      ASSERT_EQ(clock_threw, list_threw) << "trial " << trial;
      ASSERT_EQ(on_clock.log, on_list.log) << "trial " << trial;
      ASSERT_EQ(clock.now(), list.now) << "trial " << trial;
      StationTime next = std::numeric_limits<StationTime>::max();
      for (const ListedEvent& e : list.events) next = std::min(next, e.when);
      ASSERT_EQ(clock.next_event_time(), next) << "trial " << trial;
      ASSERT_EQ(clock.has_pending_events(), !list.events.empty()) << "trial " << trial;
    }
  }
}

TEST(Clock, RepeatingEventNeedsAPeriod) {
  Clock clock;
  EXPECT_THROW(clock.every(10, 0, [] {}), std::invalid_argument);
  EXPECT_FALSE(clock.has_pending_events());
}

}  // namespace
}  // namespace pc
