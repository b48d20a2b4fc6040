#pragma once
// The demodulated signal of one stretch of audio, kept whole so that the later stages (VIS,
// sync, slant, scan) can look back at any part of it: products of the front end's band-filtered
// samples, summed as they come, so that the frequency over any window (a pixel, a bit, a sync)
// is the angle of one difference of two sums. Summing before the angle lets noise cancel rather
// than pile up, as in a decoder that takes each pixel's spectrum. Short windows use products of
// successive samples; longer ones products a few samples apart (about half a millisecond),
// whose noise no longer shares a sample and so no longer pulls the tone towards the middle.
// A pixel's window long enough takes products one sample further apart still: their angle
// turns further for the same tone, and the noise moves it no more.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/angle.h"

namespace air::sstv {

class FrequencyTrack {
 public:
  // Sample k of the track describes the audio at `start_s + k / rate_hz - delay_s`; the
  // samples are mixed down around `centre_hz`. The farther products are summed only when asked
  // for (the pixels of a picture read in noise).
  FrequencyTrack(double rate_hz, double centre_hz, double start_s, double delay_s, bool farther = false);

  void append(std::span<const std::complex<float>> baseband);
  void reserve(std::size_t samples) {
    close_sums_.reserve(samples);
    far_sums_.reserve(samples);
    if (farther_) farther_sums_.reserve(samples);
  }

  std::int64_t begin() const { return first_; }  // the oldest sample still kept
  std::int64_t end() const { return first_ + static_cast<std::int64_t>(close_sums_.size()) - 1; }
  double rate_hz() const { return rate_hz_; }
  double centre_hz() const { return centre_hz_; }
  double time_of(double index) const { return start_s_ + index / rate_hz_ - delay_s_; }
  double index_of(double time_s) const { return (time_s - start_s_ + delay_s_) * rate_hz_; }
  double end_time_s() const { return time_of(static_cast<double>(end())); }

  // The frequency over samples [from, to), which may fall between samples (clamped to what is
  // kept); the centre where nothing is there.
  double frequency(double from, double to) const;
  // The same for whole samples [from, to), both kept: the detectors' fast path.
  double frequency_of_samples(std::int64_t from, std::int64_t to) const {
    const SumOfSamples sum = sum_of_samples(from, to);
    return angle_frequency(sum.sum, sum.lag);
  }
  // The products summed over whole samples [from, to) that frequency_of_samples() takes the
  // angle of, and the lag of those products.
  struct SumOfSamples {
    std::complex<double> sum;
    int lag;
  };
  SumOfSamples sum_of_samples(std::int64_t from, std::int64_t to) const {
    const int lag = lag_for(to - from);
    const std::vector<std::complex<double>>& sums = lag == 1 ? close_sums_ : far_sums_;
    // Sample-centred windows shift by the products' own half span, rounded to whole samples.
    const std::int64_t shift = lag / 2;
    const auto a =
        static_cast<std::size_t>(std::clamp<std::int64_t>(from - first_ + shift, 0, end() - first_));
    const auto b = static_cast<std::size_t>(std::clamp<std::int64_t>(to - first_ + shift, 0, end() - first_));
    return {sums[b] - sums[a], lag};
  }
  // The frequency of a sum of products of `lag`, as frequency_of_samples() gives it.
  double frequency_of_sum(const SumOfSamples& sum) const { return angle_frequency(sum.sum, sum.lag); }
  // The same from successive samples only, whatever the window: noise pulls it towards the
  // middle by a share that says how strong the noise is.
  double close_frequency(double from, double to) const;
  int lag() const { return lag_; }
  double frequency_between(double from_s, double to_s) const;
  double close_frequency_between(double from_s, double to_s) const {
    return close_frequency(index_of(from_s), index_of(to_s));
  }
  double frequency_at(double time_s, double window_s) const {
    return frequency_between(time_s - window_s / 2, time_s + window_s / 2);
  }
  // The same for a pixel's window: from products `lag() + 1` apart where it holds two of them
  // (and the track sums them).
  double pixel_frequency_at(double time_s, double window_s) const {
    if (!farther_ || window_s * rate_hz_ < 2 * (lag_ + 1)) return frequency_at(time_s, window_s);
    return farther_frequency(index_of(time_s - window_s / 2), index_of(time_s + window_s / 2));
  }
  // Likeness to a sync tone over the window: +1 at or below 1300 Hz, 0 at black, -1 from 1700,
  // once the pull of noise towards the middle (`contrast`, as the VIS measured it) is undone.
  double sync_likeness(double from, double to, double contrast = 1) const;
  // The same over whole samples [from, to), both kept: the sync detector's fast path.
  double sync_likeness_of_samples(std::int64_t from, std::int64_t to, double contrast = 1) const {
    return likeness_of(frequency_of_samples(from, to), contrast);
  }
  // The lag of the products that a window of `length` samples is measured with.
  int lag_for(std::int64_t length) const { return length < 2 * lag_ ? 1 : lag_; }
  // A frequency heard with `contrast` as it was sent.
  double undo_contrast(double frequency_hz, double contrast) const {
    // (A division by one changes nothing and is left out.)
    return centre_hz_ +
           (contrast == 1.0 ? frequency_hz - centre_hz_ : (frequency_hz - centre_hz_) / contrast);
  }

  // Forgets samples before `k`, keeping the indices of the rest.
  void drop_before(std::int64_t k);

 private:
  static std::complex<double> sum_at(const std::vector<std::complex<double>>& sums, double at);
  // Inline: the detectors take one per sample.
  double angle_frequency(std::complex<double> sum, int lag) const {
    if (sum == std::complex<double>{}) return centre_hz_;
    const float angle = dsp::angle_of(static_cast<float>(sum.imag()), static_cast<float>(sum.real()));
    return centre_hz_ + angle * rate_hz_ / (2 * std::numbers::pi * lag);
  }
  double likeness_of(double heard_hz, double contrast) const {
    return std::clamp((1500.0 - undo_contrast(heard_hz, contrast)) / 200.0, -1.0, 1.0);
  }
  double farther_frequency(double from, double to) const;
  template <bool kFarther>
  void append_products(std::span<const std::complex<float>> baseband);

  double rate_hz_, centre_hz_, start_s_, delay_s_;
  int lag_;  // samples between the two of a distant product (one more for the farther ones)
  bool farther_;
  std::int64_t first_ = 0;
  std::vector<std::complex<float>> recent_;  // the last `lag_ + 1` samples
  // Sums of the products before each sample: of successive samples (sample k with k - 1), of
  // samples `lag_` apart (k with k - lag) and of samples `lag_ + 1` apart.
  std::vector<std::complex<double>> close_sums_{{0.0, 0.0}};
  std::vector<std::complex<double>> far_sums_{{0.0, 0.0}};
  std::vector<std::complex<double>> farther_sums_{{0.0, 0.0}};
};

}  // namespace air::sstv
