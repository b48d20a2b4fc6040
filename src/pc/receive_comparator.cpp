#include "pc/receive_comparator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pc/arc_tangent.h"

namespace pc {

namespace {
constexpr double kBandLowHz = 1000.0;
constexpr double kBandHighHz = 2600.0;
// The comparator switches at this fraction of the tracked tone amplitude on either side of zero,
// and never below the floor, so silence and faint hiss give no edges.
constexpr double kHysteresisFraction = 0.15;
constexpr double kHysteresisFloor = 0.002;
constexpr double kLevelTimeConstantSeconds = 0.005;
constexpr double kQuietLevel = 1e-9;     // far below kHysteresisFloor
constexpr double kSineFitLimit = 0.999;  // |cos w| beyond this: no usable tone frequency

// Where between samples 1 and 2 of `y` (0..1) the signal crosses zero. The band-passed signal
// is locally a sine: its frequency follows from the four samples (y[n-1] + y[n+1] = 2 cos w y[n]),
// and the crossing of the sine through samples 1 and 2 is exact for a steady tone at any rate.
// A straight line between the two samples is off by several timer clocks at 8 kHz.
double crossing_offset(const std::array<double, 4>& y) {
  // Sign chosen so that the signal rises through zero: the crossing stays where it is.
  const double sign = y[1] < 0.0 ? 1.0 : -1.0;
  const double before = sign * y[1];
  const double after = sign * y[2];
  const double straight = -before / (after - before);
  const double energy = y[1] * y[1] + y[2] * y[2];
  if (energy <= 0.0) return straight;
  const double cos_w = ((y[0] + y[2]) * y[1] + (y[1] + y[3]) * y[2]) / (2.0 * energy);
  if (!(cos_w > -kSineFitLimit && cos_w < kSineFitLimit)) return straight;
  const double sin_w = std::sqrt(1.0 - cos_w * cos_w);  // w lies in 0..pi
  const double w = arc_tangent(sin_w, cos_w);
  const double offset = arc_tangent(-before * sin_w, after - before * cos_w) / w;
  return offset >= 0.0 && offset <= 1.0 ? offset : straight;
}
}  // namespace

Biquad butterworth_section(double corner_hz, double sample_rate_hz, bool high_pass, double q) {
  const double w0 = 2.0 * std::numbers::pi * corner_hz / sample_rate_hz;
  const double cos_w0 = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  Biquad section;
  const double edge = high_pass ? (1.0 + cos_w0) / 2.0 : (1.0 - cos_w0) / 2.0;
  section.b0 = edge / a0;
  section.b1 = (high_pass ? -2.0 * edge : 2.0 * edge) / a0;
  section.b2 = edge / a0;
  section.a1 = -2.0 * cos_w0 / a0;
  section.a2 = (1.0 - alpha) / a0;
  return section;
}

void ReceiveComparator::reset(int sample_rate_hz) {
  *this = ReceiveComparator{};
  high_pass_ = butterworth_section(kBandLowHz, sample_rate_hz, true);
  low_pass_ = butterworth_section(kBandHighHz, sample_rate_hz, false);
  level_coefficient_ = 1.0 - std::exp(-1.0 / (kLevelTimeConstantSeconds * sample_rate_hz));
}

// The filters have rung down far below any threshold: silence from here on gives no edges
// and need not be filtered sample by sample.
bool ReceiveComparator::quiet() const {
  for (const double value : {high_pass_.z1, high_pass_.z2, low_pass_.z1, low_pass_.z2, recent_[0], recent_[1],
                             recent_[2], recent_[3]}) {
    if (std::abs(value) > kQuietLevel) return false;
  }
  return true;
}

// Skips the run of silent samples from samples[i] on (the capture's stand-in for audio the
// station left unread, or a silent stretch of a recording); returns where it ends.
size_t ReceiveComparator::skip_silence(std::span<const float> samples, size_t i) {
  size_t end = i;
  while (end < samples.size() && samples[end] == 0.0f) ++end;
  high_pass_.z1 = high_pass_.z2 = low_pass_.z1 = low_pass_.z2 = 0.0;
  recent_ = {};
  mean_magnitude_ *= std::pow(1.0 - level_coefficient_, static_cast<double>(end - i));
  return end;
}

void ReceiveComparator::process(std::span<const float> samples, int64_t first_sample, ReceiveEdges& edges) {
  const double fraction_per_magnitude = kHysteresisFraction * std::numbers::pi / 2.0;  // mean |sin| = 2/pi
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] == 0.0f && quiet()) {
      i = skip_silence(samples, i);
      if (i == samples.size()) break;
    }
    recent_ = {recent_[1], recent_[2], recent_[3], low_pass_.step(high_pass_.step(samples[i]))};
    const int64_t n = first_sample + static_cast<int64_t>(i) - 1;  // the sample judged now
    const double previous = recent_[1];
    const double y = recent_[2];
    mean_magnitude_ += (std::abs(y) - mean_magnitude_) * level_coefficient_;
    const double threshold = std::max(fraction_per_magnitude * mean_magnitude_, kHysteresisFloor);
    if (previous >= 0.0 && y < 0.0) {
      last_fall_samples_ = static_cast<double>(n - 1) + crossing_offset(recent_);
    } else if (previous < 0.0 && y >= 0.0) {
      last_rise_samples_ = static_cast<double>(n - 1) + crossing_offset(recent_);
    }
    if (side_ != Side::kNegative && y < -threshold) {
      if (side_ == Side::kPositive) edges.emit(last_fall_samples_, n);
      side_ = Side::kNegative;
    } else if (side_ != Side::kPositive && y > threshold) {
      if (side_ == Side::kNegative) edges.emit(last_rise_samples_, n);
      side_ = Side::kPositive;
    }
  }
}

}  // namespace pc
