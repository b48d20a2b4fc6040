#include "air/sstv/sstv_sync.h"

#include <algorithm>
#include <cmath>

namespace air::sstv {

void SyncDetector::search(const FrequencyTrack& track, std::vector<SyncPulse>& pulses) {
  const auto window = std::max<std::int64_t>(2, std::llround(window_s_ * track.rate_hz()));
  const std::int64_t half = window / 2;
  if (next_ < track.begin() + half) next_ = track.begin() + half;
  for (; next_ + window - half <= track.end(); ++next_) {
    const double likeness = track.sync_likeness(next_ - half, next_ - half + window);
    if (likeness >= threshold_ && previous_ < threshold_) {
      // The crossing between this sample and the last, linearly.
      const double fraction = previous_ < -1 ? 0 : (threshold_ - previous_) / (likeness - previous_);
      run_start_ = static_cast<double>(next_) - 1 + fraction;
    } else if (likeness < threshold_ && previous_ >= threshold_ && run_start_ >= 0) {
      const double fraction = (previous_ - threshold_) / (previous_ - likeness);
      const double run_end = static_cast<double>(next_) - 1 + fraction;
      SyncPulse pulse;
      pulse.centre_s = track.time_of((run_start_ + run_end) / 2);
      pulse.length_s = (run_end - run_start_) / track.rate_hz() + window_s_ * (1 - threshold_);
      pulses.push_back(pulse);
      run_start_ = -1;
    }
    previous_ = likeness;
  }
}

double place_sync(const FrequencyTrack& track, double centre_s, double length_s, double reach_s) {
  const double rate = track.rate_hz();
  const auto window = std::max<std::int64_t>(2, std::llround(length_s * rate));
  const auto from = static_cast<std::int64_t>(std::floor(track.index_of(centre_s - reach_s) - static_cast<double>(window) / 2));
  const auto to = static_cast<std::int64_t>(std::ceil(track.index_of(centre_s + reach_s) - static_cast<double>(window) / 2));
  double best = -2, best_start = -1;
  double previous = -2, before_best = -2, after_best = -2;
  for (std::int64_t start = from; start <= to; ++start) {
    if (start < track.begin() || start + window > track.end()) continue;
    const double likeness = track.sync_likeness(start, start + window);
    if (likeness > best) {
      best = likeness;
      best_start = static_cast<double>(start);
      before_best = previous;
      after_best = -2;
    } else if (static_cast<double>(start) == best_start + 1) {
      after_best = likeness;
    }
    previous = likeness;
  }
  if (best < 0.2) return -1;
  // Between samples: the peak of a parabola through the best and its neighbours.
  if (before_best > -2 && after_best > -2) {
    const double curvature = before_best - 2 * best + after_best;
    if (curvature < 0) best_start += std::clamp(0.5 * (before_best - after_best) / curvature, -0.5, 0.5);
  }
  return track.time_of(best_start - 0.5);  // the first sample's time is the middle of its span
}

}  // namespace air::sstv
