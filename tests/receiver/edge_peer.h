#pragma once
// A stand-in for the radio interface box: CTS changes at chosen station times.
#include <algorithm>
#include <cmath>
#include <vector>

#include "pc/station_time.h"
#include "pc/uart.h"

namespace station {

inline pc::StationTime time_of_clocks(double timer_clocks) {
  return static_cast<pc::StationTime>(std::llround(timer_clocks * 1e9 / pc::kTimerInputHz));
}

class EdgePeer : public pc::UartPeer {
 public:
  void add_edge(pc::StationTime when) {
    edges_.insert(std::upper_bound(edges_.begin(), edges_.end(), when), when);
  }
  // `count` edges of a steady tone, the first at `start`; returns the time after the last one.
  pc::StationTime add_tone(pc::StationTime start, double half_period_clocks, int count) {
    for (int k = 0; k < count; ++k) add_edge(start + time_of_clocks(half_period_clocks * k));
    return start + time_of_clocks(half_period_clocks * count);
  }
  void clear_from(pc::StationTime when) {
    edges_.erase(std::lower_bound(edges_.begin(), edges_.end(), when), edges_.end());
  }

  pc::StationTime next_line_change_after(pc::StationTime after, pc::StationTime limit) override {
    const auto next = std::upper_bound(edges_.begin(), edges_.end(), after);
    return next == edges_.end() ? limit + 1 : *next;
  }
  void modem_control_changed(pc::StationTime, uint8_t) override {}
  void transmit_line_changed(pc::StationTime, bool) override {}

 private:
  std::vector<pc::StationTime> edges_;
};

}  // namespace station
