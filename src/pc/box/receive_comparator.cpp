#include "pc/box/receive_comparator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "pc/box/arc_tangent.h"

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

// `first` where `pick` is 1, `second` where it is 0, by arithmetic: a compiler turns a plain
// choice into a branch, which would be guessed wrong at every zero crossing.
int chosen(int pick, int first, int second) { return second ^ (-pick & (first ^ second)); }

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

void ReceiveComparator::reset(int sample_rate_hz) {
  *this = ReceiveComparator{};
  high_pass_ = butterworth_section(kBandLowHz, sample_rate_hz, true);
  low_pass_ = butterworth_section(kBandHighHz, sample_rate_hz, false);
  level_coefficient_ = 1.0 - std::exp(-1.0 / (kLevelTimeConstantSeconds * sample_rate_hz));
  judge_while_filtering_ = sample_rate_hz < kSearchFromHz;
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
    size_t count = 0;
    if (judge_while_filtering_) {
      count = filter_run<true>(samples, i);
    } else {
      count = filter_run<false>(samples, i);
      judge_run(count);
    }
    place_run(count, first_sample + static_cast<int64_t>(i) - 1, edges);
    i += count;
  }
}

// Filters samples from `begin` on into filtered_, up to a run's length, the end, or silence the
// filters have rung down for; returns how many. Tracks the level of each sample judged with them,
// and `judging`, judges that sample as well.
//
// That judging takes no branch: a guess at a zero crossing or at a side that goes wrong would
// stall the filters, whose chain from sample to sample bounds the loop. Every choice is a
// selection between values worked out both ways, so that the judging runs in the time the filters
// leave free; where the crossings come every few samples, that is the quicker way.
template <bool judging>
size_t ReceiveComparator::filter_run(std::span<const float> samples, size_t begin) {
  const double fraction_per_magnitude = kHysteresisFraction * std::numbers::pi / 2.0;  // mean |sin| = 2/pi
  const size_t end = std::min(samples.size(), begin + kRunSamples);
  double* const filtered = filtered_.data() + recent_.size();  // filtered[-4..-1]: the recent samples
  double* const thresholds = thresholds_.data();
  Decision* const decided = decided_.data();
  std::copy(recent_.begin(), recent_.end(), filtered_.begin());
  Biquad high_pass = high_pass_;
  Biquad low_pass = low_pass_;
  double mean_magnitude = mean_magnitude_;
  const double level_coefficient = level_coefficient_;
  int side = static_cast<int>(side_);
  int was_negative = filtered[-2] < 0.0;
  int last_crossing = kEarlier;
  int decisions = 0;
  // Signed: the samples before the run are read at negative indices.
  ptrdiff_t k = 0;
  const auto filter_one = [&](size_t i) {
    filtered[k] = low_pass.step(high_pass.step(samples[i]));
    const double y = filtered[k - 1];
    mean_magnitude += (std::abs(y) - mean_magnitude) * level_coefficient;
    const double threshold = std::max(fraction_per_magnitude * mean_magnitude, kHysteresisFloor);
    if constexpr (!judging) {
      thresholds[k] = threshold;
    } else {
      const int index = static_cast<int>(k);
      // A fall is a step from at or above zero to below it, a rise the step back; the two take
      // turns. An edge's sample is past a threshold on its own side of zero, so the latest
      // crossing is the one of the edge's direction (the box hands on finite samples only).
      const int negative = y < 0.0;
      last_crossing = chosen(negative ^ was_negative, index, last_crossing);
      was_negative = negative;
      // Past both thresholds at once cannot be: the threshold is above zero.
      const int below = y < -threshold;
      const int above = y > threshold;
      const int now = above - below;
      const int next_side = chosen(now != 0, now, side);
      decided[decisions] = {last_crossing, index, below != 0};
      decisions += (side * next_side) < 0;
      side = next_side;
    }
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
  if constexpr (judging) {
    side_ = static_cast<Side>(side);
    decisions_ = static_cast<size_t>(decisions);
  }
  return static_cast<size_t>(k);
}

namespace {

// The run index of the first sample from `k` on (up to `count`) at which the signal is past the
// threshold it is looked at against: below its negative as `flip` turns the signal over, or
// either as `magnitude` takes its size; `count` if none is. Four samples a compare, and a branch
// only where one is found: the side the signal is on changes only at an edge.
ptrdiff_t first_past(const double* filtered, const double* thresholds, ptrdiff_t k, ptrdiff_t count,
                     MaskPair magnitude, MaskPair flip) {
  const auto looked_at = [&](ptrdiff_t at) {
    DoublePair value;
    __builtin_memcpy(&value, filtered + at - 1, sizeof value);
    return reinterpret_cast<DoublePair>((reinterpret_cast<MaskPair>(value) & magnitude) ^ flip);
  };
  const auto threshold = [&](ptrdiff_t at) {
    DoublePair value;
    __builtin_memcpy(&value, thresholds + at, sizeof value);
    return value;
  };
  for (; k + 4 <= count; k += 4) {
    const MaskPair past = (looked_at(k) > threshold(k)) | (looked_at(k + 2) > threshold(k + 2));
    if ((past[0] | past[1]) != 0) break;
  }
  for (; k < count; ++k) {
    const double value =
        std::bit_cast<double>((std::bit_cast<int64_t>(filtered[k - 1]) & magnitude[0]) ^ flip[0]);
    if (value > thresholds[k]) break;
  }
  return k;
}

// The run index of the latest zero crossing at or before `k` in the direction asked for, going
// back from there; -1 where there is none in the run. The crossing at index k lies between the
// samples before k - 1 and at it.
int latest_crossing(const double* filtered, int k, bool falling) {
  for (; k >= 0; --k) {
    const double previous = filtered[k - 2];
    const double y = filtered[k - 1];
    if (falling ? (previous >= 0.0 && y < 0.0) : (previous < 0.0 && y >= 0.0)) return k;
  }
  return -1;
}

}  // namespace

// Judges the samples one before each of the run's `count`: zero crossings are found, and those
// the signal then goes past the opposite threshold from become edges. The judging goes from one
// deciding sample to the next, and each edge's crossing is found back from the sample that
// decided it: the latest of its direction there is the one it goes back to. Where the crossings
// are many samples apart, that is the quicker way.
void ReceiveComparator::judge_run(size_t count) {
  const double* const filtered = filtered_.data() + recent_.size();
  const double* const thresholds = thresholds_.data();
  constexpr int64_t kSign = INT64_MIN;
  constexpr int64_t kAll = -1;
  const auto judged = static_cast<ptrdiff_t>(count);
  size_t decided = 0;
  Side side = side_;
  for (ptrdiff_t k = 0;; ++k) {
    // Undecided, the signal past either threshold; above, past the negative one; below, past the
    // positive one.
    const MaskPair magnitude = MaskPair{} + (side == Side::kUndecided ? INT64_MAX : kAll);
    const MaskPair flip = MaskPair{} + (side == Side::kPositive ? kSign : 0);
    k = first_past(filtered, thresholds, k, judged, magnitude, flip);
    if (k == judged) break;
    const bool falling = side == Side::kPositive || (side == Side::kUndecided && filtered[k - 1] < 0.0);
    if (side != Side::kUndecided) {
      decided_[decided++] = {latest_crossing(filtered, static_cast<int>(k), falling), static_cast<int>(k),
                             falling};
    }
    side = falling ? Side::kNegative : Side::kPositive;
  }
  side_ = side;
  decisions_ = decided;
}

// Places the crossings the `count` judged samples' edges go back to, the first of them being
// sample number `first_judged`, and passes the edges on: only the crossings that became edges and
// the latest of each direction are placed, two at a time.
void ReceiveComparator::place_run(size_t count, int64_t first_judged, ReceiveEdges& edges) {
  const double* const filtered = filtered_.data() + recent_.size();
  const size_t decided = decisions_;
  const int last_fall = latest_crossing(filtered, static_cast<int>(count) - 1, true);
  const int last_rise = latest_crossing(filtered, static_cast<int>(count) - 1, false);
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
