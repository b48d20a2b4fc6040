#pragma once
// The evidence of one short block of the FM-demodulated signal: its mean frequency, how much of
// its swing is each APT alternation (start at 300 or 675 Hz, stop at 450 Hz), and how smooth it
// is. A picture's frequency moves smoothly between black and white; noise's jumps at random.
#include <array>
#include <span>

namespace air::wefax {

enum class Alternation { kStart576, kStop, kStart288 };
inline constexpr std::array<double, 3> kAlternationHz = {300.0, 450.0, 675.0};

struct ToneEvidence {
  double mean_hz = 0;
  std::array<double, 3> fraction{};  // of the block's variance, one an alternation
  double step_hz = 0;                // mean step of the frequency from one sample to the next
  double swing_hz = 0;               // the frequency's standard deviation over the block
};

// `hz`: the instantaneous frequency at `rate_hz` samples a second.
ToneEvidence tone_evidence(std::span<const float> hz, double rate_hz);

}  // namespace air::wefax
