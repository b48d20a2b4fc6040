#include "pc/clock.h"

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
  while (!running_events_ && !events_.empty() && events_.begin()->first <= when) {
    auto node = events_.extract(events_.begin());
    update_quiet_until();
    if (node.key() > now_) now_ = node.key();
    running_events_ = true;
    try {
      node.mapped()();
    } catch (...) {
      running_events_ = false;
      throw;
    }
    running_events_ = false;
  }
  update_quiet_until();
  now_ = when;
  if (pacer_) pacer_(now_);
  check_power();
}

void Clock::at(StationTime when, std::function<void()> action) {
  events_.emplace(when, std::move(action));
  update_quiet_until();
}

StationTime Clock::next_event_time() const {
  return events_.empty() ? std::numeric_limits<StationTime>::max() : events_.begin()->first;
}

}  // namespace pc
