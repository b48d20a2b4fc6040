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
      node.mapped().action();
    } catch (...) {
      running_events_ = false;
      throw;
    }
    running_events_ = false;
    if (node.mapped().period > 0) {
      // Scheduled again as the action's own last step would: after the events already due then.
      node.key() = now_ + node.mapped().period;
      events_.insert(std::move(node));
    }
  }
  update_quiet_until();
  now_ = when;
  if (pacer_) pacer_(now_);
  check_power();
}

void Clock::at(StationTime when, std::function<void()> action) {
  events_.emplace(when, Event{std::move(action), 0});
  update_quiet_until();
}

void Clock::every(StationTime first, StationTime period, std::function<void()> action) {
  if (period <= 0) throw std::invalid_argument("a repeating event needs a period");
  events_.emplace(first, Event{std::move(action), period});
  update_quiet_until();
}

StationTime Clock::next_event_time() const {
  return events_.empty() ? std::numeric_limits<StationTime>::max() : events_.begin()->first;
}

}  // namespace pc
