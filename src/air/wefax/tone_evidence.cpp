#include "air/wefax/tone_evidence.h"

#include <cmath>
#include <numbers>

namespace air::wefax {

ToneEvidence tone_evidence(std::span<const float> hz, double rate_hz) {
  ToneEvidence evidence;
  const size_t n = hz.size();
  const auto count = static_cast<double>(n);
  if (n < 2) return evidence;
  double sum = 0, steps = 0;
  for (size_t k = 0; k < n; ++k) {
    sum += hz[k];
    if (k > 0) steps += std::abs(hz[k] - hz[k - 1]);
  }
  const double mean = sum / count;
  evidence.mean_hz = mean;
  evidence.step_hz = steps / (count - 1);
  // Goertzel filters on the swing about the mean, one an alternation.
  std::array<double, 3> coefficient{}, s1{}, s2{};
  for (size_t t = 0; t < kAlternationHz.size(); ++t)
    coefficient[t] = 2.0 * std::cos(2.0 * std::numbers::pi * kAlternationHz[t] / rate_hz);
  double variance = 0;
  for (size_t k = 0; k < n; ++k) {
    const double x = hz[k] - mean;
    variance += x * x;
    for (size_t t = 0; t < kAlternationHz.size(); ++t) {
      const double s0 = x + coefficient[t] * s1[t] - s2[t];
      s2[t] = s1[t];
      s1[t] = s0;
    }
  }
  evidence.swing_hz = std::sqrt(variance / count);
  if (variance <= 0) return evidence;
  for (size_t t = 0; t < kAlternationHz.size(); ++t) {
    const double power = s1[t] * s1[t] + s2[t] * s2[t] - coefficient[t] * s1[t] * s2[t];
    // A sine of amplitude a gives power (a n / 2)^2 and variance n a^2 / 2.
    evidence.fraction[t] = 2.0 * power / count / variance;
  }
  return evidence;
}

}  // namespace air::wefax
