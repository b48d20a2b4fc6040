#pragma once
// How strong the received signal stands above the noise, for the adaptive receive circuit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

// The signal's strength: the power in the tones' band over the noise that two quiet bands
// measure. The audio, summed to about 8000 samples a second, is looked at in frames of two
// halves, one frame in every two; each half is windowed, and one transform of the two (one as
// the real part, the other as the imaginary) gives both halves' power in every bin.
class SignalGauge {
 public:
  void reset(int sample_rate_hz);
  // Takes samples from the start of `samples` up to the end of a frame looked at: returns how
  // many, and sets `judged` if a frame ended with them (the ratio below is new).
  size_t take(std::span<const float> samples, bool& judged);
  // The signal's power over the noise's in a receiver's 300-3000 Hz; very large in silence.
  double signal_to_noise() const;

 private:
  static constexpr int kHalfGroups = 128;  // a power of two: one transform of this size a frame
  static constexpr int kFrameGroups = 2 * kHalfGroups;
  static_assert(kHalfGroups % 4 == 0 && (kHalfGroups & (kHalfGroups - 1)) == 0);

  void measure();
  void transform();

  int64_t group_samples_ = 1;
  int64_t frame_samples_ = 0;
  int64_t passing_ = 0;  // samples still to pass over after a frame looked at
  int64_t grouped_ = 0;
  double group_sum_ = 0;
  int framed_ = 0;
  std::array<double, kFrameGroups> frame_{};
  std::array<double, kHalfGroups> window_{};
  std::array<double, kHalfGroups> real_{}, imaginary_{};
  std::array<double, kHalfGroups> twiddle_real_{}, twiddle_imaginary_{};  // stage by stage
  std::array<uint8_t, kHalfGroups> reversed_{};
  // The bins of each band: [first, last).
  int tone_first_ = 0, tone_last_ = 0, low_first_ = 0, low_last_ = 0, high_first_ = 0, high_last_ = 0;
  double receiver_bins_ = 0;        // the bins of a receiver's 300-3000 Hz
  double coefficient_ = 0;          // of the powers' smoothing, per frame looked at
  int64_t heard_ = 0;               // frames looked at since the start or since digital silence
  double tone_power_ = 0;           // over the tones' bins, per frame
  std::array<double, 16> quiet_{};  // each quiet bin's, per frame
  size_t quiet_bins_ = 0;
  double silent_power_ = 0;
};

}  // namespace pc
