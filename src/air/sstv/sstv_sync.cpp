#include "air/sstv/sstv_sync.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "air/sstv/sstv_modes.h"

namespace air::sstv {

namespace {

// Which side of the threshold a window's likeness falls, without its angle where that is plain.
// The likeness passes the threshold where the angle of the window's sum of products is at or
// below one angle, between a half turn back and none: there the sum's cross product with that
// angle's direction says the side, and within a milliradian of it (far beyond the angle's own
// error) the likeness is worked out in full.
class ThresholdSide {
 public:
  ThresholdSide(const FrequencyTrack& track, std::int64_t window, double threshold, double contrast) {
    const double below_hz = 1500.0 - 200.0 * threshold;  // the likeness's threshold as a tone heard
    const double angle = contrast * (below_hz - track.centre_hz()) * 2 * std::numbers::pi *
                         track.lag_for(window) / track.rate_hz();
    usable_ = threshold > -1 && threshold < 1 && contrast > 0 && angle > -3.0 && angle < -0.01;
    cos_ = std::cos(angle);
    sin_ = std::sin(angle);
  }
  // +1 above the threshold, -1 below, 0 too near to say.
  int side(std::complex<double> sum) const {
    if (!usable_) return 0;
    // The angle is taken of the sum in single precision: so is this.
    const double x = static_cast<float>(sum.real()), y = static_cast<float>(sum.imag());
    if (y >= 0) return -1;  // an angle from none to a half turn: above the threshold's tone
    const double cross = cos_ * y - sin_ * x;
    const double margin = 1e-3 * (std::abs(x) + std::abs(y));
    return cross < -margin ? 1 : cross > margin ? -1 : 0;
  }

 private:
  bool usable_ = false;
  double cos_ = 1, sin_ = 0;
};

}  // namespace

void SyncDetector::search(const FrequencyTrack& track, std::vector<SyncPulse>& pulses) {
  const auto window = std::max<std::int64_t>(2, std::llround(window_s_ * track.rate_hz()));
  const std::int64_t half = window / 2;
  if (next_ < track.begin() + half) next_ = track.begin() + half;
  const auto likeness_at = [&](std::int64_t k) {
    return track.sync_likeness_of_samples(k - half, k - half + window, contrast_);
  };
  // Only a crossing of the threshold needs the likeness itself, of the sample and the one before.
  const ThresholdSide threshold_side(track, window, threshold_, contrast_);
  bool previous_known = true;
  bool previous_above = previous_ >= threshold_;
  for (; next_ + window - half <= track.end(); ++next_) {
    const int side = threshold_side.side(track.sum_of_samples(next_ - half, next_ - half + window).sum);
    double likeness = 0;
    bool known = side == 0;
    if (known) likeness = likeness_at(next_);
    const bool above = known ? likeness >= threshold_ : side > 0;
    if (above != previous_above) {
      if (!known) likeness = likeness_at(next_);
      known = true;
      if (!previous_known) previous_ = likeness_at(next_ - 1);
      if (above) {
        // The crossing between this sample and the last, linearly.
        const double fraction = previous_ < -1 ? 0 : (threshold_ - previous_) / (likeness - previous_);
        run_start_ = static_cast<double>(next_) - 1 + fraction;
      } else if (run_start_ >= 0) {
        const double fraction = (previous_ - threshold_) / (previous_ - likeness);
        const double run_end = static_cast<double>(next_) - 1 + fraction;
        SyncPulse pulse;
        pulse.centre_s = track.time_of((run_start_ + run_end) / 2);
        pulse.length_s = (run_end - run_start_) / track.rate_hz() + window_s_ * (1 - threshold_);
        pulses.push_back(pulse);
        run_start_ = -1;
      }
    }
    previous_ = likeness;
    previous_known = known;
    previous_above = above;
  }
  // The last likeness is kept for the next call, as the track stands now.
  if (!previous_known) previous_ = likeness_at(next_ - 1);
}

namespace {

// Where a window of the sync's length has its lowest frequency: anything but the sync that it
// takes in raises it. Less exact beside a picture's edges than the edges themselves, but it holds
// where noise breaks the pulse into pieces.
double lowest_window(const FrequencyTrack& track, double centre_s, double length_s, double reach_s) {
  const double rate = track.rate_hz();
  const double step = 1 / rate;
  double best = 1e9, best_start = -1;
  for (double start = centre_s - length_s / 2 - reach_s; start <= centre_s - length_s / 2 + reach_s;
       start += step) {
    const double f = track.frequency_between(start, start + length_s);
    if (f < best) {
      best = f;
      best_start = start;
    }
  }
  return best < kSyncHz + 200 ? best_start : -1;
}

// An edge of the pulse found at `estimate_s` where the frequency over `probe_s` crossed
// halfway from the sync's tone to black, placed again halfway from the sync's tone to what lies
// just outside it. Beside a porch at black the two are the same; beside a bright pixel the first
// crossing comes late by a share of the probe, which this takes out. `falling` is the edge into
// the sync.
double refined_edge(const FrequencyTrack& track, double estimate_s, double probe_s, bool falling) {
  const double outside = falling ? track.frequency_between(estimate_s - probe_s, estimate_s - probe_s / 2)
                                 : track.frequency_between(estimate_s + probe_s / 2, estimate_s + probe_s);
  const double threshold = (kSyncHz + std::clamp(outside, kBlackHz, kWhiteHz)) / 2;
  const double step = 1 / track.rate_hz();
  double previous_f = track.frequency_at(estimate_s - probe_s / 2, probe_s);
  for (double t = estimate_s - probe_s / 2 + step; t <= estimate_s + probe_s / 2; t += step) {
    const double f = track.frequency_at(t, probe_s);
    if ((falling && previous_f >= threshold && f < threshold) ||
        (!falling && previous_f < threshold && f >= threshold)) {
      return t - step + (previous_f - threshold) / (previous_f - f) * step;
    }
    previous_f = f;
  }
  return estimate_s;
}

}  // namespace

double place_sync(const FrequencyTrack& track, double centre_s, double length_s, double reach_s,
                  SyncEdges edges, bool beside_edges) {
  // The pulse's two edges, where the frequency over a short window crosses halfway from the
  // sync's tone to black: each edge moves little whatever the picture beside it, and the two
  // together say where a pulse of the sync's length stands.
  const double rate = track.rate_hz();
  const double probe = std::clamp(length_s / 3, 2.0 * track.lag() / rate, 0.002);
  const double halfway = (kSyncHz + kBlackHz) / 2;
  const double from_s = centre_s - length_s / 2 - reach_s, to_s = centre_s + length_s / 2 + reach_s;
  const double step = 1 / rate;
  // The run below halfway that holds the most of the expected pulse.
  double best_start = -1, best_end = -1, best_overlap = 0;
  double run_start = -1, previous_f = 0, previous_t = 0;
  for (double t = from_s; t <= to_s + step / 2; t += step) {
    const double f = track.frequency_at(t, probe);
    const bool below = f < halfway;
    if (below && run_start < 0) {
      run_start = t == from_s ? t : previous_t + (previous_f - halfway) / (previous_f - f) * step;
    }
    const bool last = t + step > to_s + step / 2;
    if (run_start >= 0 && (!below || last)) {
      const double run_end = below ? t : previous_t + (previous_f - halfway) / (previous_f - f) * step;
      const double overlap =
          std::min(run_end, centre_s + length_s / 2) - std::max(run_start, centre_s - length_s / 2);
      if (overlap > best_overlap) {
        best_overlap = overlap;
        best_start = run_start;
        best_end = run_end;
      }
      run_start = -1;
    }
    previous_f = f;
    previous_t = t;
  }
  if (best_start < 0 || best_end - best_start < length_s / 2)
    return lowest_window(track, centre_s, length_s, reach_s);
  // An edge cut by the search's ends, or a pulse longer than the sync (merged with a neighbour
  // of its own tone), leaves the other edge to say it alone.
  const double from_falling = beside_edges ? refined_edge(track, best_start, probe, true) : best_start;
  const double from_rising =
      (beside_edges ? refined_edge(track, best_end, probe, false) : best_end) - length_s;
  if (best_start <= from_s + step) return from_rising;
  if (best_end >= to_s - step) return from_falling;
  if (best_end - best_start > length_s * 1.3) return from_falling;
  // Edges placed beside what lies next to them no longer move with the picture: both say it.
  return edges == SyncEdges::kRising && !beside_edges ? from_rising : (from_falling + from_rising) / 2;
}

}  // namespace air::sstv
