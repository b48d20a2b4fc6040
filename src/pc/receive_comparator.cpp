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

// Where between samples 1 and 2 of each window of four filtered samples (0..1) the signal
// crosses zero, for two windows at once. The band-passed signal is locally a sine: its frequency
// follows from the four samples (y[n-1] + y[n+1] = 2 cos w y[n]), and the crossing of the sine
// through samples 1 and 2 is exact for a steady tone at any rate. A straight line between the
// two samples is off by several timer clocks at 8 kHz. Each window's offset is the one it gives
// alone, bit for bit; both are worked out side by side, every choice made for each from values
// worked out both ways, so that placing crossings never waits on a branch guessed wrong.
DoublePair crossing_offsets(const double* first, const double* second) {
  const DoublePair none{};
  const DoublePair y0 = {first[0], second[0]};
  const DoublePair y1 = {first[1], second[1]};
  const DoublePair y2 = {first[2], second[2]};
  const DoublePair y3 = {first[3], second[3]};
  // Sign chosen so that the signal rises through zero: the crossing stays where it is.
  const DoublePair sign = y1 < 0.0 ? none + 1.0 : none - 1.0;
  const DoublePair before = sign * y1;
  const DoublePair after = sign * y2;
  const DoublePair straight = -before / (after - before);
  const DoublePair energy = y1 * y1 + y2 * y2;
  const DoublePair cos_w = ((y0 + y2) * y1 + (y1 + y3) * y2) / (2.0 * energy);
  const MaskPair sine_fits = (energy > 0.0) & (cos_w > -kSineFitLimit) & (cos_w < kSineFitLimit);
  const DoublePair sin_squared = 1.0 - cos_w * cos_w;
  const DoublePair usable = sin_squared > 0.0 ? sin_squared : none;       // no usable tone otherwise
  const DoublePair sin_w = {std::sqrt(usable[0]), std::sqrt(usable[1])};  // w lies in 0..pi
  const DoublePair w = arc_tangent(sin_w, cos_w);
  const DoublePair offset = arc_tangent(-before * sin_w, after - before * cos_w) / w;
  return (sine_fits & (offset >= 0.0) & (offset <= 1.0)) ? offset : straight;
}

// The filters have rung down far below any threshold: silence from here on gives no edges
// and need not be filtered sample by sample. `last_four`: the latest filtered samples.
bool rung_down(const Biquad& high_pass, const Biquad& low_pass, const double* last_four) {
  for (const double value : {high_pass.z1, high_pass.z2, low_pass.z1, low_pass.z2, last_four[0], last_four[1],
                             last_four[2], last_four[3]}) {
    if (std::abs(value) > kQuietLevel) return false;
  }
  return true;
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
  filtered_.resize(recent_.size() + kRunSamples);
  thresholds_.resize(kRunSamples);
  decided_.resize(kRunSamples);
  placing_.resize(kRunSamples + 2);
  crossings_.resize(kRunSamples + 4);  // pairs: one more for an odd number
}

bool ReceiveComparator::quiet() const { return rung_down(high_pass_, low_pass_, recent_.data()); }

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
  size_t i = 0;
  while (i < samples.size()) {
    if (samples[i] == 0.0f && quiet()) {
      i = skip_silence(samples, i);
      continue;
    }
    const size_t count = filter_run(samples, i);
    judge_run(count, first_sample + static_cast<int64_t>(i) - 1, edges);
    i += count;
  }
}

// Filters samples from `begin` on into filtered_, up to a run's length, the end, or silence the
// filters have rung down for; returns how many. Tracks the level of each sample judged with them.
size_t ReceiveComparator::filter_run(std::span<const float> samples, size_t begin) {
  const double fraction_per_magnitude = kHysteresisFraction * std::numbers::pi / 2.0;  // mean |sin| = 2/pi
  const size_t end = std::min(samples.size(), begin + kRunSamples);
  double* const filtered = filtered_.data() + recent_.size();  // filtered[-4..-1]: the recent samples
  double* const thresholds = thresholds_.data();
  std::copy(recent_.begin(), recent_.end(), filtered_.begin());
  Biquad high_pass = high_pass_;
  Biquad low_pass = low_pass_;
  double mean_magnitude = mean_magnitude_;
  const double level_coefficient = level_coefficient_;
  // Signed: the samples before the run are read at negative indices.
  ptrdiff_t k = 0;
  const auto filter_one = [&](size_t i) {
    filtered[k] = low_pass.step(high_pass.step(samples[i]));
    mean_magnitude += (std::abs(filtered[k - 1]) - mean_magnitude) * level_coefficient;
    thresholds[k] = std::max(fraction_per_magnitude * mean_magnitude, kHysteresisFloor);
  };
  // Only a silent sample can end the run early: up to the first one (almost always the whole
  // run) the samples are filtered without asking.
  const size_t first_silent =
      static_cast<size_t>(std::find(samples.begin() + static_cast<ptrdiff_t>(begin),
                                    samples.begin() + static_cast<ptrdiff_t>(end), 0.0f) -
                          samples.begin());
  for (size_t i = begin; i < first_silent; ++i, ++k) filter_one(i);
  for (size_t i = first_silent; i < end; ++i, ++k) {
    if (samples[i] == 0.0f && k > 0 && rung_down(high_pass, low_pass, filtered + k - 4)) break;
    filter_one(i);
  }
  high_pass_ = high_pass;
  low_pass_ = low_pass;
  mean_magnitude_ = mean_magnitude;
  std::copy(filtered + k - 4, filtered + k, recent_.begin());
  return static_cast<size_t>(k);
}

// Judges the samples one before each of the run's `count`, the first of them sample number
// `first_judged`: zero crossings are found, and those the signal then goes past the opposite
// threshold from become edges. The crossings are placed between the samples afterwards, only
// those that became edges and the latest of each direction, two at a time.
void ReceiveComparator::judge_run(size_t count, int64_t first_judged, ReceiveEdges& edges) {
  const double* const filtered = filtered_.data() + recent_.size();
  const double* const thresholds = thresholds_.data();
  // Crossings by the run's index of the sample after them; kEarlier: the one placed before it.
  constexpr int kEarlier = -1;
  int last_fall = kEarlier;
  int last_rise = kEarlier;
  size_t decided = 0;
  Side side = side_;
  for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(count); ++k) {
    const double previous = filtered[k - 2];
    const double y = filtered[k - 1];
    const double threshold = thresholds[k];
    if (previous >= 0.0 && y < 0.0) {
      last_fall = static_cast<int>(k);
    } else if (previous < 0.0 && y >= 0.0) {
      last_rise = static_cast<int>(k);
    }
    if (side != Side::kNegative && y < -threshold) {
      if (side == Side::kPositive) decided_[decided++] = {last_fall, static_cast<int>(k), true};
      side = Side::kNegative;
    } else if (side != Side::kPositive && y > threshold) {
      if (side == Side::kNegative) decided_[decided++] = {last_rise, static_cast<int>(k), false};
      side = Side::kPositive;
    }
  }
  side_ = side;
  // The crossings to place: each edge's own from this run, then the latest of each direction.
  size_t placing = 0;
  for (size_t i = 0; i < decided; ++i) {
    if (decided_[i].crossing != kEarlier) placing_[placing++] = decided_[i].crossing;
  }
  const size_t latest = placing;
  if (last_fall != kEarlier) placing_[placing++] = last_fall;
  if (last_rise != kEarlier) placing_[placing++] = last_rise;
  // Two at a time (the last of an odd number twice), each between judged samples n - 1 and n,
  // where n is the judged sample at its run index k.
  for (size_t i = 0; i < placing; i += 2) {
    const int k = placing_[i];
    const int next = placing_[std::min(i + 1, placing - 1)];
    const DoublePair offsets = crossing_offsets(filtered + k - 3, filtered + next - 3);
    crossings_[i] = static_cast<double>(first_judged + k - 1) + offsets[0];
    crossings_[i + 1] = static_cast<double>(first_judged + next - 1) + offsets[1];
  }
  for (size_t i = 0, placed = 0; i < decided; ++i) {
    const Decision& edge = decided_[i];
    const double crossing = edge.crossing != kEarlier ? crossings_[placed++]
                            : edge.falling            ? last_fall_samples_
                                                      : last_rise_samples_;
    edges.emit(crossing, first_judged + edge.judged);
  }
  size_t placed = latest;
  if (last_fall != kEarlier) last_fall_samples_ = crossings_[placed++];
  if (last_rise != kEarlier) last_rise_samples_ = crossings_[placed];
}

}  // namespace pc
