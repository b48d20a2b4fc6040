#include "pc/receive_adaptive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace pc {

namespace {
// The gauge works on groups of samples summed to about 8000 a second, as the discriminator does.
constexpr int kGroupRateHz = 8000;
// The tones' band, and the two quiet bands below sync and above white. Of the two quiet bands,
// the one with the less power measures the noise, since a picture's fine detail throws some of
// its power into one or the other.
constexpr double kToneLowHz = 1100.0;
constexpr double kToneHighHz = 2300.0;
constexpr double kLowBandFromHz = 350.0;
constexpr double kLowBandToHz = 600.0;
constexpr double kHighBandFromHz = 2750.0;
constexpr double kHighBandToHz = 2950.0;
constexpr double kReceiverBandwidthHz = 2700.0;
// The powers are followed over this time: long enough for a steady figure from narrow bands.
constexpr double kGaugeSeconds = 0.4;
// One frame in so many is looked at: the noise changes slowly beside a frame of 32 ms.
constexpr int kFramesPerLook = 4;
// Below a tone of this amplitude the line is silent: the comparator gives no edges there.
constexpr double kSilentAmplitude = 0.002;
constexpr double kFaded = 1e-30;  // a power faded this far is zero, not a subnormal

// The gauge's signal to noise ratio (in the measure above, which reads a few dB high on most
// pictures): the discriminator starts below the first and stops above the second; the station
// is given its edges below the third, and the comparator's again above the fourth.
constexpr double kRunBelowDb = 21.0;
constexpr double kStopAboveDb = 22.0;
constexpr double kWeakBelowDb = 16.5;
constexpr double kStrongAboveDb = 19.0;
const double kRunBelow = std::pow(10.0, kRunBelowDb / 10.0);
const double kStopAbove = std::pow(10.0, kStopAboveDb / 10.0);
const double kWeakBelow = std::pow(10.0, kWeakBelowDb / 10.0);
const double kStrongAbove = std::pow(10.0, kStrongAboveDb / 10.0);
// The discriminator's first edges after it starts, before its filters and its measure of the
// tone's steadiness have settled, are not passed on.
constexpr StationTime kSettling = milliseconds(30);
// Switching over to the discriminator: its edge nearest the comparator's last one, within this,
// is moved onto it. Coming back, an edge of each within this fraction of the half-period is a
// meeting; until then each discriminator edge is drawn towards the nearest comparator edge by
// at most the second fraction, less than a grey step. A discriminator silent for the gap, or a
// return that takes longer than the limit, switches at once.
constexpr StationTime kSeamReach = microseconds(600);
constexpr double kMeeting = 0.1;
constexpr double kPull = 0.02;
constexpr StationTime kSilentGap = milliseconds(2);
constexpr StationTime kReturnLimit = milliseconds(40);
constexpr StationTime kLargestShift = milliseconds(1);
// How far the seam looks past an edge before passing it on.
constexpr StationTime kLookahead = kSeamReach + microseconds(200);

}  // namespace

void SignalGauge::reset(int sample_rate_hz) {
  *this = SignalGauge{};
  group_samples_ = std::max(1, sample_rate_hz / kGroupRateHz);
  const double group_rate_hz = static_cast<double>(sample_rate_hz) / static_cast<double>(group_samples_);
  const double bin_hz = group_rate_hz / kHalfGroups;
  const auto bin_from = [&](double hz) { return static_cast<int>(std::ceil(hz / bin_hz)); };
  const auto bin_to = [&](double hz) { return static_cast<int>(std::floor(hz / bin_hz)) + 1; };
  tone_first_ = bin_from(kToneLowHz);
  tone_last_ = bin_to(kToneHighHz);
  low_first_ = bin_from(kLowBandFromHz);
  low_last_ = bin_to(kLowBandToHz);
  high_first_ = bin_from(kHighBandFromHz);
  high_last_ = std::min(bin_to(kHighBandToHz), kHalfGroups / 2);
  quiet_bins_ = static_cast<size_t>((low_last_ - low_first_) + (high_last_ - high_first_));
  receiver_bins_ = kReceiverBandwidthHz / bin_hz;
  for (int n = 0; n < kHalfGroups; ++n) {
    window_[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / kHalfGroups);
    int reversed = 0;
    for (int bit = 1, mirror = kHalfGroups / 2; bit < kHalfGroups; bit <<= 1, mirror >>= 1) {
      if (n & bit) reversed |= mirror;
    }
    reversed_[n] = static_cast<uint8_t>(reversed);
  }
  // Stage with butterflies of span h uses h twiddles, stored from index h - 1 on.
  for (int span = 1; span < kHalfGroups; span <<= 1) {
    for (int k = 0; k < span; ++k) {
      const double angle = -std::numbers::pi * k / span;
      twiddle_real_[span - 1 + k] = std::cos(angle);
      twiddle_imaginary_[span - 1 + k] = std::sin(angle);
    }
  }
  frame_samples_ = kFrameGroups * group_samples_;
  const double seconds_per_cycle = kFramesPerLook * static_cast<double>(frame_samples_) / sample_rate_hz;
  coefficient_ = 1.0 - std::exp(-seconds_per_cycle / kGaugeSeconds);
  // The least tone: its power over the tones' bins (half a tone's power lies at the negative
  // frequencies) from both halves of a frame.
  double window_power = 0;
  for (const double w : window_) window_power += w * w;
  const double silent_group =
      kSilentAmplitude * static_cast<double>(group_samples_);  // a group sums its samples
  silent_power_ = kHalfGroups * window_power * silent_group * silent_group / 2.0;
}

size_t SignalGauge::take(std::span<const float> samples, bool& judged) {
  const size_t group = static_cast<size_t>(group_samples_);
  size_t taken = 0;
  while (taken < samples.size()) {
    const size_t left = samples.size() - taken;
    if (passing_ > 0) {  // the frame passed over
      const size_t passed = std::min(left, static_cast<size_t>(passing_));
      taken += passed;
      passing_ -= static_cast<int64_t>(passed);
      continue;
    }
    // Whole groups at a time where they are whole, else the part of one there is.
    const float* next = samples.data() + taken;
    if (grouped_ == 0 && left >= group) {
      const size_t groups = std::min(left / group, static_cast<size_t>(kFrameGroups - framed_));
      for (size_t g = 0; g < groups; ++g, next += group) {
        double sum = 0;
        for (size_t k = 0; k < group; ++k) sum += next[k];
        frame_[static_cast<size_t>(framed_++)] = sum;
      }
      taken += groups * group;
    } else {
      const size_t count = std::min(left, group - static_cast<size_t>(grouped_));
      for (size_t k = 0; k < count; ++k) group_sum_ += next[k];
      grouped_ += static_cast<int64_t>(count);
      taken += count;
      if (grouped_ < group_samples_) break;
      frame_[static_cast<size_t>(framed_++)] = group_sum_;
      group_sum_ = 0;
      grouped_ = 0;
    }
    if (framed_ == kFrameGroups) {
      framed_ = 0;
      passing_ = (kFramesPerLook - 1) * frame_samples_;
      measure();
      judged = true;
      return taken;
    }
  }
  return taken;
}

// In place, radix 2, on values already in bit-reversed order. The first two stages turn by
// multiples of a quarter and need no products.
void SignalGauge::transform() {
  for (size_t n = 0; n < kHalfGroups; n += 4) {
    const double r0 = real_[n] + real_[n + 1], i0 = imaginary_[n] + imaginary_[n + 1];
    const double r1 = real_[n] - real_[n + 1], i1 = imaginary_[n] - imaginary_[n + 1];
    const double r2 = real_[n + 2] + real_[n + 3], i2 = imaginary_[n + 2] + imaginary_[n + 3];
    const double r3 = real_[n + 2] - real_[n + 3], i3 = imaginary_[n + 2] - imaginary_[n + 3];
    real_[n] = r0 + r2, imaginary_[n] = i0 + i2;
    real_[n + 2] = r0 - r2, imaginary_[n + 2] = i0 - i2;
    real_[n + 1] = r1 + i3, imaginary_[n + 1] = i1 - r3;  // (r3, i3) turned by -j
    real_[n + 3] = r1 - i3, imaginary_[n + 3] = i1 + r3;
  }
  for (int span = 4; span < kHalfGroups; span <<= 1) {
    const double* const cosines = &twiddle_real_[static_cast<size_t>(span - 1)];
    const double* const sines = &twiddle_imaginary_[static_cast<size_t>(span - 1)];
    for (int start = 0; start < kHalfGroups; start += 2 * span) {
      double* const even_real = &real_[static_cast<size_t>(start)];
      double* const even_imaginary = &imaginary_[static_cast<size_t>(start)];
      double* const odd_real = even_real + span;
      double* const odd_imaginary = even_imaginary + span;
      for (int k = 0; k < span; ++k) {
        const double turned_real = odd_real[k] * cosines[k] - odd_imaginary[k] * sines[k];
        const double turned_imaginary = odd_real[k] * sines[k] + odd_imaginary[k] * cosines[k];
        odd_real[k] = even_real[k] - turned_real;
        odd_imaginary[k] = even_imaginary[k] - turned_imaginary;
        even_real[k] += turned_real;
        even_imaginary[k] += turned_imaginary;
      }
    }
  }
}

void SignalGauge::measure() {
  bool silent = true;
  for (size_t n = 0; n < kHalfGroups; ++n) {
    real_[reversed_[n]] = frame_[n] * window_[n];
    imaginary_[reversed_[n]] = frame_[n + kHalfGroups] * window_[n];
    silent &= frame_[n] == 0.0 && frame_[n + kHalfGroups] == 0.0;
  }
  double tone = 0;
  // From the start, and after digital silence, the powers are the mean of the frames heard so far
  // until the smoothing's own time takes over: the first judgement comes after a frame.
  heard_ = silent ? 0 : heard_ + 1;
  const double weight = silent ? coefficient_ : std::max(coefficient_, 1.0 / static_cast<double>(heard_));
  if (silent) {
    for (double& power : quiet_) power = power < kFaded ? 0.0 : power * (1.0 - coefficient_);
  } else {
    transform();
    // The two halves' power at bin k together: (|Z(k)|^2 + |Z(N - k)|^2) / 2.
    const auto power = [&](int k) {
      const size_t up = static_cast<size_t>(k);
      const size_t down = static_cast<size_t>(kHalfGroups - k);
      return (real_[up] * real_[up] + imaginary_[up] * imaginary_[up] + real_[down] * real_[down] +
              imaginary_[down] * imaginary_[down]) /
             2.0;
    };
    for (int k = tone_first_; k < tone_last_; ++k) tone += power(k);
    size_t q = 0;
    for (const auto& [first, last] : {std::pair{low_first_, low_last_}, std::pair{high_first_, high_last_}}) {
      for (int k = first; k < last; ++k, ++q) quiet_[q] += (power(k) - quiet_[q]) * weight;
    }
  }
  tone_power_ += (tone - tone_power_) * weight;
}

double SignalGauge::signal_to_noise() const {
  constexpr double kVeryLarge = 1e12;
  if (tone_power_ < silent_power_) return kVeryLarge;
  // The quietest bin: noise is flat, a picture's detail lifts some bins and not others.
  const double noise_per_bin =
      *std::min_element(quiet_.begin(), quiet_.begin() + static_cast<std::ptrdiff_t>(quiet_bins_));
  const double signal = tone_power_ - noise_per_bin * (tone_last_ - tone_first_);
  if (signal <= 0.0) return 0.0;
  const double noise = noise_per_bin * receiver_bins_;
  return noise > signal / kVeryLarge ? signal / noise : kVeryLarge;
}

void ReceiveAdaptive::reset(int sample_rate_hz) {
  *this = ReceiveAdaptive{};
  sample_rate_hz_ = sample_rate_hz;
  nanoseconds_per_sample_ = static_cast<double>(kNanosecondsPerSecond) / sample_rate_hz;
  comparator_.reset(sample_rate_hz);
  discriminator_.reset(sample_rate_hz);
  gauge_.reset(sample_rate_hz);
  comparator_edges_.reset(nanoseconds_per_sample_, ReceiveComparator::kDecisionWindow);
  discriminator_edges_.reset(nanoseconds_per_sample_, discriminator_.decision_window());
  // The discriminator runs from the start until the gauge's first judgement, so that a signal
  // that is weak from the start (or noise alone) is handed over at once.
  discriminator_from_ = 0;
  decision_window_ = std::max(ReceiveComparator::kDecisionWindow, discriminator_.decision_window()) +
                     kLookahead + kSilentGap + kLargestShift + microseconds(1);
}

void ReceiveAdaptive::process(std::span<const float> samples, int64_t first_sample, ReceiveEdges& edges) {
  comparator_.process(samples, first_sample, comparator_edges_);
  const int64_t end = first_sample + static_cast<int64_t>(samples.size());
  for (size_t i = 0; i < samples.size();) {
    bool judged = false;
    i += gauge_.take(samples.subspan(i), judged);
    if (!judged) continue;
    const int64_t next = first_sample + static_cast<int64_t>(i);
    const bool running = discriminator_from_ >= 0;
    const double ratio = gauge_.signal_to_noise();
    const bool start = !running && ratio < kRunBelow;
    const bool stop = running && !weak_ && ratio > kStopAbove;
    if (start || stop) {
      if (running) {
        run_discriminator(samples.subspan(static_cast<size_t>(fed_until_ - first_sample),
                                          static_cast<size_t>(next - fed_until_)),
                          fed_until_);
        take_edges(discriminator_edges_, discriminator_queue_);
      }
      discriminator_from_ = start ? next : -1;
      if (start) {
        discriminator_.reset(sample_rate_hz_);
        discriminator_.start_at(next);
        fed_until_ = next;
      }
    }
    const StationTime now = static_cast<StationTime>(static_cast<double>(next) * nanoseconds_per_sample_);
    if (!weak_ && ratio < kWeakBelow && discriminator_from_ >= 0) {
      // The discriminator takes over once it has settled.
      weak_ = true;
      const StationTime settled =
          static_cast<StationTime>(static_cast<double>(discriminator_from_) * nanoseconds_per_sample_) +
          kSettling;
      requests_.push_back({std::max(now, settled), true});
    } else if (weak_ && ratio > kStrongAbove) {
      weak_ = false;
      requests_.push_back({now, false});
    }
  }
  if (discriminator_from_ >= 0) {
    run_discriminator(samples.subspan(static_cast<size_t>(fed_until_ - first_sample)), fed_until_);
  }
  take_edges(discriminator_edges_, discriminator_queue_);
  // Every edge of either circuit up to here has been found.
  const StationTime found_until =
      static_cast<StationTime>(static_cast<double>(end - 1 - kSamplesAhead) * nanoseconds_per_sample_) -
      std::max(ReceiveComparator::kDecisionWindow, discriminator_.decision_window());
  const StationTime until = found_until - kLookahead;
  if (source_ == Source::kComparator && requests_.empty()) {
    // Nothing to switch: the comparator's edges go straight through once those held are out.
    merge(until, edges);
    if (comparator_queue_.empty()) {
      comparator_edges_.drain([&](StationTime edge) {
        if (edge <= until && comparator_queue_.empty()) {
          put(edge, edges);
        } else {
          comparator_queue_.push_back(edge);
        }
      });
      return;
    }
  }
  take_edges(comparator_edges_, comparator_queue_);
  merge(until, edges);
}

void ReceiveAdaptive::finish(ReceiveEdges& edges) {
  take_edges(comparator_edges_, comparator_queue_);
  merge(kNever / 2, edges);
}

void ReceiveAdaptive::run_discriminator(std::span<const float> samples, int64_t first_sample) {
  if (samples.empty()) return;
  discriminator_.process(samples, first_sample, discriminator_edges_);
  fed_until_ = first_sample + static_cast<int64_t>(samples.size());
}

void ReceiveAdaptive::take_edges(ReceiveEdges& from, std::deque<StationTime>& to) {
  if (&from == &comparator_edges_) {
    from.drain([&](StationTime edge) { to.push_back(edge); });
    return;
  }
  // The discriminator's first edges after it starts are not passed on.
  const StationTime settled =
      static_cast<StationTime>(static_cast<double>(discriminator_from_) * nanoseconds_per_sample_) +
      kSettling;
  from.drain([&](StationTime edge) {
    if (discriminator_from_ < 0 || edge >= settled) to.push_back(edge);
  });
}

void ReceiveAdaptive::put(StationTime edge, ReceiveEdges& edges) {
  if (edge <= last_edge_) return;
  edges.add(edge);
  last_edge_ = edge;
}

void ReceiveAdaptive::merge(StationTime until, ReceiveEdges& edges) {
  while (true) {
    bool switched = false;
    switch (source_) {
      case Source::kComparator:
        switched = merge_comparator(until, edges);
        break;
      case Source::kDiscriminator:
        switched = merge_discriminator(until, edges);
        break;
      case Source::kReturning:
        switched = merge_return(until, edges);
        break;
    }
    if (!switched) return;
  }
}

// The comparator in charge: its edges until the gauge asks for the discriminator.
bool ReceiveAdaptive::merge_comparator(StationTime until, ReceiveEdges& edges) {
  while (!requests_.empty() && !requests_.front().weak) requests_.pop_front();
  const StationTime stop = requests_.empty() ? kNever : requests_.front().when;
  while (!comparator_queue_.empty() && comparator_queue_.front() <= until &&
         comparator_queue_.front() < stop) {
    put(comparator_queue_.front(), edges);
    comparator_queue_.pop_front();
  }
  auto& tones = discriminator_queue_;
  while (!tones.empty() && tones.front() < std::min(until, stop) - 2 * kSeamReach) tones.pop_front();
  if (stop > until) return false;
  // The discriminator's edge nearest the comparator's last one continues the comparator's line.
  shift_ = 0;
  previous_discriminator_edge_ = -1;
  if (last_edge_ >= stop - kSeamReach) {
    StationTime nearest = -1;
    for (const StationTime tone : tones) {
      if (tone > last_edge_ + kSeamReach) break;
      if (tone >= last_edge_ - kSeamReach &&
          (nearest < 0 || std::abs(tone - last_edge_) < std::abs(nearest - last_edge_)))
        nearest = tone;
    }
    if (nearest >= 0) {
      shift_ = last_edge_ - nearest;
      previous_discriminator_edge_ = nearest;
      while (!tones.empty() && tones.front() <= nearest) tones.pop_front();
    }
  }
  if (previous_discriminator_edge_ < 0) {
    while (!tones.empty() && tones.front() < stop) tones.pop_front();
  }
  requests_.pop_front();
  source_ = Source::kDiscriminator;
  ++switches_;
  return true;
}

// The discriminator in charge: its edges, moved by the seam's shift, until the gauge asks for the
// comparator again.
bool ReceiveAdaptive::merge_discriminator(StationTime until, ReceiveEdges& edges) {
  while (!requests_.empty() && requests_.front().weak) requests_.pop_front();
  const StationTime stop = requests_.empty() ? kNever : requests_.front().when;
  auto& tones = discriminator_queue_;
  while (!tones.empty() && tones.front() + shift_ <= until && tones.front() + shift_ < stop) {
    previous_discriminator_edge_ = tones.front();
    put(tones.front() + shift_, edges);
    tones.pop_front();
  }
  auto& crossings = comparator_queue_;
  while (!crossings.empty() && crossings.front() < std::min(until, stop) - 2 * kSeamReach)
    crossings.pop_front();
  if (stop > until) return false;
  requests_.pop_front();
  returning_since_ = stop;
  source_ = Source::kReturning;
  return true;
}

// On the way back: the discriminator's edges, drawn towards the comparator's, until one of each
// meet; from there on the comparator's.
bool ReceiveAdaptive::merge_return(StationTime until, ReceiveEdges& edges) {
  auto& tones = discriminator_queue_;
  auto& crossings = comparator_queue_;
  const auto hand_over = [&](StationTime after) {
    while (!crossings.empty() && crossings.front() <= after) crossings.pop_front();
    source_ = Source::kComparator;
    ++switches_;
    return true;
  };
  while (true) {
    const StationTime reference = std::max(last_edge_, returning_since_);
    if (!requests_.empty() && requests_.front().weak && requests_.front().when <= until &&
        (tones.empty() || tones.front() + shift_ >= requests_.front().when)) {
      requests_.pop_front();  // weak again before the two met: the discriminator stays
      source_ = Source::kDiscriminator;
      return true;
    }
    if (tones.empty() || tones.front() + shift_ > reference + kSilentGap) {
      // The discriminator is silent (squelched): nothing to continue.
      if (reference + kSilentGap > until) return false;
      return hand_over(reference);
    }
    const StationTime tone = tones.front();
    StationTime edge = tone + shift_;
    if (edge > until) return false;
    if (edge > returning_since_ + kReturnLimit) return hand_over(last_edge_);
    const StationTime half = previous_discriminator_edge_ >= 0 ? tone - previous_discriminator_edge_ : 0;
    while (!crossings.empty() && crossings.front() < edge - kSeamReach) crossings.pop_front();
    StationTime nearest = -1;
    for (const StationTime crossing : crossings) {
      if (crossing > edge + kSeamReach) break;
      if (nearest < 0 || std::abs(crossing - edge) < std::abs(nearest - edge)) nearest = crossing;
    }
    tones.pop_front();
    previous_discriminator_edge_ = tone;
    if (nearest >= 0 && half > 0) {
      const StationTime apart = nearest - edge;
      if (static_cast<double>(std::abs(apart)) <= kMeeting * static_cast<double>(half)) {
        put(nearest, edges);
        return hand_over(nearest);
      }
      const StationTime pull = static_cast<StationTime>(kPull * static_cast<double>(half));
      shift_ = std::clamp(shift_ + std::clamp(apart, -pull, pull), -kLargestShift, kLargestShift);
      edge = tone + shift_;
    }
    put(edge, edges);
  }
}

}  // namespace pc
