#include "pc/clock.h"

#include <algorithm>
#include <limits>

namespace pc {

void Clock::update_quiet_until() {
  quiet_until_ = next_event_time();
  if (power_off_at_ >= 0 && power_off_at_ < quiet_until_) quiet_until_ = power_off_at_;
}

void Clock::advance_with_events(StationTime when) {
  check_power();
  if (when < now_) when = now_;
  if (power_off_at_ >= 0 && when >= power_off_at_) {
    when = power_off_at_;
    power_off_requested_ = true;
  }
  // Due events run at their own times, before the clock passes them.
  while (!running_events_ && !due_.empty() && due_.back().when <= when) {
    const Due next = due_.back();
    due_.pop_back();
    update_quiet_until();
    if (next.when > now_) now_ = next.when;
    Slot& slot = slots_[next.slot];
    running_events_ = true;
    try {
      slot.action();
    } catch (...) {
      running_events_ = false;
      release(next.slot);
      throw;
    }
    running_events_ = false;
    if (slot.period > 0) {
      // Scheduled again as the action's own last step would: after the events already due then.
      insert_due(now_ + slot.period, next.slot);
    } else {
      release(next.slot);
    }
  }
  update_quiet_until();
  now_ = when;
  if (pacer_) pacer_(now_);
  check_power();
}

void Clock::insert_due(StationTime when, uint32_t slot) {
  // Usually the new event runs before every other (the watch's next look): it goes last.
  auto place = due_.end();
  if (!due_.empty() && due_.back().when <= when)
    place = std::partition_point(due_.begin(), due_.end(), [when](const Due& d) { return d.when > when; });
  due_.insert(place, Due{when, slot});
}

void Clock::release(uint32_t slot) {
  slots_[slot].action = nullptr;
  free_slots_.push_back(slot);
}

void Clock::schedule(StationTime when, std::function<void()> action, StationTime period) {
  uint32_t slot;
  if (free_slots_.empty()) {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.push_back(Slot{std::move(action), period});
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    slots_[slot] = Slot{std::move(action), period};
  }
  insert_due(when, slot);
  update_quiet_until();
}

void Clock::at(StationTime when, std::function<void()> action) { schedule(when, std::move(action), 0); }

void Clock::every(StationTime first, StationTime period, std::function<void()> action) {
  if (period <= 0) throw std::invalid_argument("a repeating event needs a period");
  schedule(first, std::move(action), period);
}

StationTime Clock::next_event_time() const {
  return due_.empty() ? std::numeric_limits<StationTime>::max() : due_.back().when;
}

}  // namespace pc
