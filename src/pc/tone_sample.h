#pragma once
// One sample of the interface box's transmit tone, as a float: amplitude x sin(2 pi x phase).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace pc {

// The sine of 2 pi x phase_cycles for phase_cycles in [0, 1), from the odd Taylor series on a
// quarter cycle; within 2e-15 of the true sine.
inline double sine_of_cycles(double phase_cycles) {
  // Folded into [-1/4, 1/4] of a cycle; each subtraction is exact.
  double quarter = phase_cycles >= 0.5 ? phase_cycles - 1.0 : phase_cycles;
  if (quarter > 0.25) quarter = 0.5 - quarter;
  if (quarter < -0.25) quarter = -0.5 - quarter;
  const double x = 2.0 * std::numbers::pi * quarter;
  const double x2 = x * x;
  // x - x^3/3! + ... - x^19/19!; the first term left out is below 3e-16 at pi/2.
  double series = -1.0 / 121645100408832000.0;
  series = series * x2 + 1.0 / 355687428096000.0;
  series = series * x2 - 1.0 / 1307674368000.0;
  series = series * x2 + 1.0 / 6227020800.0;
  series = series * x2 - 1.0 / 39916800.0;
  series = series * x2 + 1.0 / 362880.0;
  series = series * x2 - 1.0 / 5040.0;
  series = series * x2 + 1.0 / 120.0;
  series = series * x2 - 1.0 / 6.0;
  series = series * x2 + 1.0;
  return series * x;
}

// float(amplitude x std::sin(2 pi x phase_cycles)), bit for bit: the series gives the sample
// unless the float it rounds to could differ from the library sine's, that is unless a margin
// far wider than both errors keeps it clear of a float rounding boundary; then std::sin does.
inline float tone_sample(double amplitude, double phase_cycles) {
  const double angle = 2.0 * std::numbers::pi * phase_cycles;
  if (phase_cycles >= 0.0 && phase_cycles < 1.0) {
    constexpr double kMargin = 1e-14;  // the series, the library and the folding are each below 1e-15
    const double value = amplitude * sine_of_cycles(phase_cycles);
    const double margin = kMargin * (amplitude < 0 ? -amplitude : amplitude);
    const float low = static_cast<float>(value - margin);
    if (low == static_cast<float>(value + margin)) return low;
  }
  return static_cast<float>(amplitude * std::sin(angle));
}

// tone_sample from a table of the sine and cosine at 256 points of the cycle, turned on to the
// phase by short series: within 1e-15 of the true sine, so the same margin decides when the
// library sine must give the sample, and the samples are the same floats.
class ToneSineTable {
 public:
  static constexpr int kPoints = 256;

  ToneSineTable() {
    for (int k = 0; k < kPoints; ++k) {
      const double angle = 2.0 * std::numbers::pi * k / kPoints;
      sine_[k] = std::sin(angle);
      cosine_[k] = std::cos(angle);
    }
  }

  // For phase_cycles in [0, 1).
  double sine_of_cycles(double phase_cycles) const {
    const double scaled = phase_cycles * kPoints;  // exact: a power of two
    const auto point = static_cast<int64_t>(scaled + 0.5);
    const double rest = scaled - static_cast<double>(point);  // exact, at most half a point
    const double x = rest * (2.0 * std::numbers::pi / kPoints);
    const double x2 = x * x;
    // The terms left out are below 1e-17 for |x| up to pi / 256.
    const double sine = x + x * x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0));
    const double cosine = 1.0 + x2 * (-1.0 / 2.0 + x2 * (1.0 / 24.0 + x2 * (-1.0 / 720.0)));
    const auto index = static_cast<size_t>(point & (kPoints - 1));
    return sine_[index] * cosine + cosine_[index] * sine;
  }

  float sample(double amplitude, double phase_cycles) const {
    if (phase_cycles >= 0.0 && phase_cycles < 1.0) {
      constexpr double kMargin = 1e-14;
      const double value = amplitude * sine_of_cycles(phase_cycles);
      const double margin = kMargin * (amplitude < 0 ? -amplitude : amplitude);
      const float low = static_cast<float>(value - margin);
      if (low == static_cast<float>(value + margin)) return low;
    }
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * phase_cycles));
  }

 private:
  std::array<double, kPoints> sine_;
  std::array<double, kPoints> cosine_;
};

}  // namespace pc
