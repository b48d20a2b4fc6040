#include "air/sstv/sstv_track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/angle.h"

namespace air::sstv {

FrequencyTrack::FrequencyTrack(double rate_hz, double centre_hz, double start_s, double delay_s, bool farther)
    : rate_hz_(rate_hz),
      centre_hz_(centre_hz),
      start_s_(start_s),
      delay_s_(delay_s),
      // About half a millisecond, and short enough that the band's edges (800 Hz and more from
      // the middle) cannot turn the product a half turn.
      lag_(std::max(2, static_cast<int>(rate_hz / 2000))),
      farther_(farther),
      recent_(static_cast<std::size_t>(lag_ + 1)) {}

void FrequencyTrack::append(std::span<const std::complex<float>> baseband) {
  if (farther_) {
    append_products<true>(baseband);
  } else {
    append_products<false>(baseband);
  }
}

template <bool kFarther>
void FrequencyTrack::append_products(std::span<const std::complex<float>> baseband) {
  std::complex<double> close = close_sums_.back(), far = far_sums_.back(), farther = farther_sums_.back();
  // The ring of the last lag + 1 samples: `oldest` holds sample k - lag - 1, the slot after
  // it k - lag, the one before it k - 1.
  const std::size_t size = recent_.size();
  std::size_t oldest = static_cast<std::size_t>(end() % static_cast<std::int64_t>(size));
  std::size_t after = oldest + 1 == size ? 0 : oldest + 1;
  std::size_t before = oldest == 0 ? size - 1 : oldest - 1;
  for (const std::complex<float> sample : baseband) {
    close += std::complex<double>(sample * std::conj(recent_[before]));
    far += std::complex<double>(sample * std::conj(recent_[after]));
    if constexpr (kFarther) farther += std::complex<double>(sample * std::conj(recent_[oldest]));
    recent_[oldest] = sample;
    before = oldest;
    oldest = after;
    after = after + 1 == size ? 0 : after + 1;
    close_sums_.push_back(close);
    far_sums_.push_back(far);
    if constexpr (kFarther) farther_sums_.push_back(farther);
  }
}

std::complex<double> FrequencyTrack::sum_at(const std::vector<std::complex<double>>& sums, double at) {
  at = std::clamp(at, 0.0, static_cast<double>(sums.size() - 1));
  const auto below = static_cast<std::size_t>(at);
  if (below + 1 >= sums.size()) return sums.back();
  return sums[below] + (at - static_cast<double>(below)) * (sums[below + 1] - sums[below]);
}

// A product of samples k and k - lag stands for the time between them, lag / 2 before k; sums
// before index i hold the products of samples below i.
double FrequencyTrack::close_frequency(double from, double to) const {
  const double base = static_cast<double>(first_) - 0.5;
  return angle_frequency(sum_at(close_sums_, to - base) - sum_at(close_sums_, from - base), 1);
}

double FrequencyTrack::frequency(double from, double to) const {
  if (to - from < 2 * lag_) return close_frequency(from, to);
  const double base = static_cast<double>(first_) - lag_ / 2.0;
  return angle_frequency(sum_at(far_sums_, to - base) - sum_at(far_sums_, from - base), lag_);
}

double FrequencyTrack::farther_frequency(double from, double to) const {
  const int lag = lag_ + 1;
  const double base = static_cast<double>(first_) - lag / 2.0;
  return angle_frequency(sum_at(farther_sums_, to - base) - sum_at(farther_sums_, from - base), lag);
}

double FrequencyTrack::frequency_between(double from_s, double to_s) const {
  return frequency(index_of(from_s), index_of(to_s));
}

double FrequencyTrack::sync_likeness(double from, double to, double contrast) const {
  const double whole_from = std::floor(from), whole_to = std::floor(to);
  const double heard =
      whole_from == from && whole_to == to
          ? frequency_of_samples(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to))
          : frequency(from, to);
  return std::clamp((1500.0 - undo_contrast(heard, contrast)) / 200.0, -1.0, 1.0);
}

void FrequencyTrack::drop_before(std::int64_t k) {
  k = std::clamp(k, first_, end());
  const auto count = static_cast<std::ptrdiff_t>(k - first_);
  if (count == 0) return;
  close_sums_.erase(close_sums_.begin(), close_sums_.begin() + count);
  far_sums_.erase(far_sums_.begin(), far_sums_.begin() + count);
  if (farther_) farther_sums_.erase(farther_sums_.begin(), farther_sums_.begin() + count);
  first_ = k;
}

}  // namespace air::sstv
