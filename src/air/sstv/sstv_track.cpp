#include "air/sstv/sstv_track.h"

#include <algorithm>
#include <cmath>

namespace air::sstv {

FrequencyTrack::FrequencyTrack(double rate_hz, double centre_hz, double start_s, double delay_s)
    : rate_hz_(rate_hz),
      centre_hz_(centre_hz),
      start_s_(start_s),
      delay_s_(delay_s),
      // About half a millisecond, and short enough that the band's edges (800 Hz and more from
      // the middle) cannot turn the product a half turn.
      lag_(std::max(2, static_cast<int>(rate_hz / 2000))),
      recent_(static_cast<std::size_t>(lag_)) {}

void FrequencyTrack::append(std::span<const std::complex<float>> baseband) {
  std::complex<double> close = close_sums_.back(), far = far_sums_.back();
  const std::size_t lag = recent_.size();
  std::size_t slot = static_cast<std::size_t>(end() % lag_);  // where sample k - lag waits
  std::size_t last = slot == 0 ? lag - 1 : slot - 1;          // where sample k - 1 waits
  for (const std::complex<float> sample : baseband) {
    const std::complex<float> product = sample * std::conj(recent_[last]);
    close += std::complex<double>(product);
    far += std::complex<double>(sample * std::conj(recent_[slot]));
    recent_[slot] = sample;
    last = slot;
    slot = slot + 1 == lag ? 0 : slot + 1;  // no division at every sample
    close_sums_.push_back(close);
    far_sums_.push_back(far);
  }
}

double FrequencyTrack::sync_likeness(double from, double to, double contrast) const {
  const double whole_from = std::floor(from), whole_to = std::floor(to);
  const double heard =
      whole_from == from && whole_to == to
          ? frequency_of_samples(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to))
          : frequency(from, to);
  return likeness_of(heard, contrast);
}

void FrequencyTrack::drop_before(std::int64_t k) {
  k = std::clamp(k, first_, end());
  const auto count = static_cast<std::ptrdiff_t>(k - first_);
  if (count == 0) return;
  close_sums_.erase(close_sums_.begin(), close_sums_.begin() + count);
  far_sums_.erase(far_sums_.begin(), far_sums_.begin() + count);
  first_ = k;
}

}  // namespace air::sstv
