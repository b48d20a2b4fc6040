#include "pc/box/signal_gauge.h"

#include <algorithm>
#include <cmath>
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

}  // namespace pc
