#include "air/sstv/sstv_track.h"

#include <algorithm>
#include <cmath>

namespace air::sstv {
namespace {

constexpr float kLowestHz = 1000, kHighestHz = 2500;

float sync_likeness_of(float frequency_hz) { return std::clamp((1500.0f - frequency_hz) / 200.0f, -1.0f, 1.0f); }

}  // namespace

FrequencyTrack::FrequencyTrack(double rate_hz, double start_s, double delay_s)
    : rate_hz_(rate_hz), start_s_(start_s), delay_s_(delay_s) {}

void FrequencyTrack::append(std::span<const float> frequency_hz) {
  values_.insert(values_.end(), frequency_hz.begin(), frequency_hz.end());
  double frequency_sum = frequency_sums_.back(), likeness_sum = likeness_sums_.back();
  for (const float f : frequency_hz) {
    frequency_sum += std::clamp(f, kLowestHz, kHighestHz);
    likeness_sum += sync_likeness_of(f);
    frequency_sums_.push_back(frequency_sum);
    likeness_sums_.push_back(likeness_sum);
  }
}

double FrequencyTrack::value_at(double time_s) const {
  if (values_.empty()) return 0;
  const double index = index_of(time_s) - static_cast<double>(first_);
  if (index <= 0) return values_.front();
  const auto last = static_cast<double>(values_.size() - 1);
  if (index >= last) return values_.back();
  const auto below = static_cast<std::size_t>(index);
  const double fraction = index - static_cast<double>(below);
  return values_[below] + fraction * (values_[below + 1] - values_[below]);
}

double FrequencyTrack::mean(std::int64_t from, std::int64_t to) const {
  from = std::clamp(from, first_, end());
  to = std::clamp(to, first_, end());
  if (to <= from) return 0;
  const auto a = static_cast<std::size_t>(from - first_), b = static_cast<std::size_t>(to - first_);
  return (frequency_sums_[b] - frequency_sums_[a]) / static_cast<double>(b - a);
}

double FrequencyTrack::sync_likeness(std::int64_t from, std::int64_t to) const {
  from = std::clamp(from, first_, end());
  to = std::clamp(to, first_, end());
  if (to <= from) return -1;
  const auto a = static_cast<std::size_t>(from - first_), b = static_cast<std::size_t>(to - first_);
  return (likeness_sums_[b] - likeness_sums_[a]) / static_cast<double>(b - a);
}

double FrequencyTrack::mean_between(double from_s, double to_s) const {
  const auto from = static_cast<std::int64_t>(std::ceil(index_of(from_s)));
  const auto to = static_cast<std::int64_t>(std::floor(index_of(to_s)));
  return mean(from, std::max(to, from + 1));
}

void FrequencyTrack::drop_before(std::int64_t k) {
  k = std::clamp(k, first_, end());
  const auto count = static_cast<std::size_t>(k - first_);
  if (count == 0) return;
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(count));
  frequency_sums_.erase(frequency_sums_.begin(), frequency_sums_.begin() + static_cast<std::ptrdiff_t>(count));
  likeness_sums_.erase(likeness_sums_.begin(), likeness_sums_.begin() + static_cast<std::ptrdiff_t>(count));
  first_ = k;
}

}  // namespace air::sstv
