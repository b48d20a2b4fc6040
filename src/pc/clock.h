#pragma once
// The PC's clock: station time, the cost model, timed events from the host, and power-off.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include "pc/cpu_model.h"
#include "pc/station_time.h"

namespace pc {

// Thrown out of the station when the host has powered the PC off.
struct PowerOff {};

// Thrown out of the station when the program ends through DOS (function 4Ch).
struct ProgramExit {
  int code;
};

class Clock {
 public:
  explicit Clock(CpuModel cpu = kFastCpu) : cpu_(cpu) {}

  StationTime now() const { return now_; }
  const CpuModel& cpu() const { return cpu_; }

  // Costs of the processor's work; each runs due events and honours a power-off request.
  void port_access() { advance(cpu_.port_access); }
  void service_call() { advance(cpu_.service_call); }
  void loop_passes(int64_t passes) { advance(cpu_.loop_pass * passes); }

  void advance(StationTime duration) { advance_to(now_ + duration); }
  void advance_to(StationTime when) {
    // Every port access comes here: with nothing due, no pacing and no power-off asked for,
    // time simply moves on.
    if (quiet_through(when)) {
      if (when > now_) now_ = when;
      return;
    }
    advance_with_events(when);
  }

  // True when time can move on to `when` with nothing to run, pace or honour on the way, so
  // that several accesses up to then may be charged as one.
  bool quiet_through(StationTime when) const {
    return when < quiet_until_ && !pacing_ && !power_off_requested_.load(std::memory_order_relaxed);
  }

  // Time moves on to `when`, which quiet_through has just allowed: several accesses charged as
  // one without asking again.
  void move_quietly_to(StationTime when) {
    if (when > now_) now_ = when;
  }

  // A loop that charges `cost` a pass and ends only through an event: the passes that would
  // find nothing due, charged at once. The next pass, charged as usual, runs what is due. With
  // pacing, a power-off asked for, or nothing ever due, no pass is skipped.
  void skip_quiet_passes(StationTime cost) {
    if (cost <= 0 || quiet_until_ == INT64_MAX || !quiet_through(now_ + cost)) return;
    now_ += (quiet_until_ - 1 - now_) / cost * cost;
  }

  // A pacer keeps station time near the wall clock (a live session).
  bool paced() const { return pacing_; }

  // Time moves on quietly up to (not including) this: now when pacing or a power-off is asked for.
  StationTime quiet_until() const {
    return pacing_ || power_off_requested_.load(std::memory_order_relaxed) ? now_ : quiet_until_;
  }

  // Schedules an action of the host (a key, a mouse move, a screenshot) at a station time.
  // Actions at the same time run in the order they were scheduled.
  void at(StationTime when, std::function<void()> action);
  // An action that runs at `first` and then again `period` after the time each run ends, as an
  // action that schedules itself anew as its last step would, without a new event each time.
  void every(StationTime first, StationTime period, std::function<void()> action);
  bool has_pending_events() const { return !due_.empty(); }
  StationTime next_event_time() const;

  // The host's request: the next access or service call throws PowerOff.
  // Safe to call from another thread.
  void request_power_off() { power_off_requested_ = true; }
  bool power_off_requested() const { return power_off_requested_; }
  void check_power() const {
    if (power_off_requested_) throw PowerOff{};
  }

  // Station time the run may reach before the PC powers itself off (--until).
  void set_power_off_at(StationTime when) {
    power_off_at_ = when;
    update_quiet_until();
  }

  // A live session keeps station time near the wall clock; the pacer is called on every
  // advance and may sleep. Headless runs leave it empty.
  void set_pacer(std::function<void(StationTime)> pacer) {
    pacer_ = std::move(pacer);
    pacing_ = static_cast<bool>(pacer_);
  }

 private:
  void advance_with_events(StationTime when);
  void update_quiet_until();

  CpuModel cpu_;
  StationTime now_ = 0;
  StationTime power_off_at_ = -1;
  // The events wait in a list sorted by time, the next one last; at equal times the one
  // scheduled first runs first, so a new event goes in before (runs after) every one due at its
  // time or earlier. Their actions keep a slot each, which stays where it is while the action
  // runs (an action may schedule more).
  struct Due {
    StationTime when;
    uint32_t slot;
  };
  struct Slot {
    std::function<void()> action;
    StationTime period = 0;  // 0: once
  };
  void schedule(StationTime when, std::function<void()> action, StationTime period);
  void insert_due(StationTime when, uint32_t slot);
  void release(uint32_t slot);
  std::vector<Due> due_;  // the next event last
  std::deque<Slot> slots_;
  std::vector<uint32_t> free_slots_;
  std::atomic<bool> power_off_requested_{false};
  std::function<void(StationTime)> pacer_;
  bool running_events_ = false;
  bool pacing_ = false;
  StationTime quiet_until_ = INT64_MAX;  // the first event or the power-off time
};

}  // namespace pc
