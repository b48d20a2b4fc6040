#pragma once
// The demodulated frequency of one stretch of audio, kept whole so that the later stages (VIS,
// sync, slant, scan) can look back at any part of it: each output sample of the FM front end,
// with running sums for the mean of any span in constant time.
#include <cstdint>
#include <span>
#include <vector>

namespace air::sstv {

class FrequencyTrack {
 public:
  // Sample k of the track describes the audio at `start_s + k / rate_hz - delay_s`.
  FrequencyTrack(double rate_hz, double start_s, double delay_s);

  void append(std::span<const float> frequency_hz);

  std::int64_t begin() const { return first_; }  // the oldest sample still kept
  std::int64_t end() const { return first_ + static_cast<std::int64_t>(values_.size()); }
  double rate_hz() const { return rate_hz_; }
  double time_of(double index) const { return start_s_ + index / rate_hz_ - delay_s_; }
  double index_of(double time_s) const { return (time_s - start_s_ + delay_s_) * rate_hz_; }
  double end_time_s() const { return time_of(static_cast<double>(end())); }

  float at(std::int64_t k) const { return values_[static_cast<std::size_t>(k - first_)]; }
  // The frequency at a time between samples, linearly; the nearest end outside the track.
  double value_at(double time_s) const;
  // The means over samples [from, to) (clamped to what is kept): of the frequency, limited to
  // the signal's range so that noise spikes weigh little, and of its likeness to a sync tone
  // (+1 at or below 1300 Hz, 0 at black, -1 from 1700 Hz up).
  double mean(std::int64_t from, std::int64_t to) const;
  double sync_likeness(std::int64_t from, std::int64_t to) const;
  double mean_between(double from_s, double to_s) const;

  // Forgets samples before `k`, keeping the indices of the rest.
  void drop_before(std::int64_t k);

 private:
  double rate_hz_, start_s_, delay_s_;
  std::int64_t first_ = 0;
  std::vector<float> values_;
  std::vector<double> frequency_sums_{0.0};  // sums of the limited frequency before each sample
  std::vector<double> likeness_sums_{0.0};
};

}  // namespace air::sstv
