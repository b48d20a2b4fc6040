#pragma once
// One sample of the interface box's transmit tone, as a float: amplitude x sin(2 pi x phase).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// How far a sample's value must stay from a float rounding boundary, for the amplitude, for the
// series to give the sample: the series, the library and the folding are each below 1e-15.
inline double tone_sample_margin(double amplitude) {
  constexpr double kMargin = 1e-14;
  return kMargin * (amplitude < 0 ? -amplitude : amplitude);
}

// float(amplitude x std::sin(2 pi x phase_cycles)), bit for bit: the series gives the sample
// unless the float it rounds to could differ from the library sine's, that is unless a margin
// far wider than both errors keeps it clear of a float rounding boundary; then std::sin does.
inline float tone_sample(double amplitude, double phase_cycles) {
  const double angle = 2.0 * std::numbers::pi * phase_cycles;
  if (phase_cycles >= 0.0 && phase_cycles < 1.0) {
    const double value = amplitude * sine_of_cycles(phase_cycles);
    const double margin = tone_sample_margin(amplitude);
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
      points_[k] = Point{std::sin(angle), std::cos(angle)};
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
    const Point& nearest = points_[static_cast<size_t>(point & (kPoints - 1))];
    return nearest.sine * cosine + nearest.cosine * sine;
  }

  float sample(double amplitude, double phase_cycles) const {
    if (phase_cycles >= 0.0 && phase_cycles < 1.0) {
      const double value = amplitude * sine_of_cycles(phase_cycles);
      const double margin = tone_sample_margin(amplitude);
      const float low = static_cast<float>(value - margin);
      if (low == static_cast<float>(value + margin)) return low;
    }
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * phase_cycles));
  }

  // sample() of each phase into out[0..]: four at a time where the processor has SSE2, with the
  // same operations in the same order on each (so the same doubles and floats), and one at a time
  // for the last few phases and wherever the library sine must give the sample.
  void samples(double amplitude, std::span<const double> phases_cycles, float* out) const {
    size_t n = 0;
#if defined(__SSE2__)
    const __m128d amplitudes = _mm_set1_pd(amplitude);
    const __m128d margins = _mm_set1_pd(tone_sample_margin(amplitude));
    const __m128d points = _mm_set1_pd(kPoints);
    const __m128d halves = _mm_set1_pd(0.5);
    const __m128d zeros = _mm_setzero_pd();
    const __m128d ones = _mm_set1_pd(1.0);
    const __m128d radians_per_point = _mm_set1_pd(2.0 * std::numbers::pi / kPoints);
    const __m128i point_mask = _mm_set1_epi32(kPoints - 1);
    const auto* table = reinterpret_cast<const char*>(points_.data());
    const auto constant = [](double value) { return _mm_set1_pd(value); };
    // amplitude x sine_of_cycles for two phases.
    const auto values = [&](__m128d phase) {
      // The nearest point (a 32-bit conversion suffices in [0, 1); outside, the library sine
      // gives the sample), the rest of the way by the short series.
      const __m128d scaled = _mm_mul_pd(phase, points);
      const __m128i point = _mm_cvttpd_epi32(_mm_add_pd(scaled, halves));
      const __m128d rest = _mm_sub_pd(scaled, _mm_cvtepi32_pd(point));
      const __m128d x = _mm_mul_pd(rest, radians_per_point);
      const __m128d x2 = _mm_mul_pd(x, x);
      const __m128d sine =
          _mm_add_pd(x, _mm_mul_pd(_mm_mul_pd(x, x2),
                                   _mm_add_pd(constant(-1.0 / 6.0), _mm_mul_pd(x2, constant(1.0 / 120.0)))));
      const __m128d cosine = _mm_add_pd(
          ones,
          _mm_mul_pd(x2, _mm_add_pd(constant(-1.0 / 2.0),
                                    _mm_mul_pd(x2, _mm_add_pd(constant(1.0 / 24.0),
                                                              _mm_mul_pd(x2, constant(-1.0 / 720.0)))))));
      // Byte offsets of the two points in the table.
      const __m128i offset = _mm_slli_epi32(_mm_and_si128(point, point_mask), kPointShift);
      const auto first_offset = static_cast<uint32_t>(_mm_cvtsi128_si32(offset));
      const auto second_offset = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(offset, 1)));
      const __m128d first_point = _mm_load_pd(reinterpret_cast<const double*>(table + first_offset));
      const __m128d second_point = _mm_load_pd(reinterpret_cast<const double*>(table + second_offset));
      const __m128d nearest_sine = _mm_unpacklo_pd(first_point, second_point);
      const __m128d nearest_cosine = _mm_unpackhi_pd(first_point, second_point);
      return _mm_mul_pd(amplitudes,
                        _mm_add_pd(_mm_mul_pd(nearest_sine, cosine), _mm_mul_pd(nearest_cosine, sine)));
    };
    const auto in_range = [&](__m128d phase) {
      return _mm_castpd_ps(_mm_and_pd(_mm_cmpge_pd(phase, zeros), _mm_cmplt_pd(phase, ones)));
    };
    for (; n + 4 <= phases_cycles.size(); n += 4) {
      const __m128d first_phases = _mm_loadu_pd(phases_cycles.data() + n);
      const __m128d second_phases = _mm_loadu_pd(phases_cycles.data() + n + 2);
      const __m128d first_values = values(first_phases);
      const __m128d second_values = values(second_phases);
      const __m128 low = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(first_values, margins)),
                                       _mm_cvtpd_ps(_mm_sub_pd(second_values, margins)));
      const __m128 high = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(first_values, margins)),
                                        _mm_cvtpd_ps(_mm_add_pd(second_values, margins)));
      // The four phases' range as four float lanes, beside the four samples' margins.
      const __m128 ranges =
          _mm_shuffle_ps(in_range(first_phases), in_range(second_phases), _MM_SHUFFLE(2, 0, 2, 0));
      if (_mm_movemask_ps(_mm_and_ps(ranges, _mm_cmpeq_ps(low, high))) == 0xF) {
        _mm_storeu_ps(out + n, low);
      } else {
        for (size_t k = n; k < n + 4; ++k) out[k] = sample(amplitude, phases_cycles[k]);
      }
    }
#endif
    for (; n < phases_cycles.size(); ++n) out[n] = sample(amplitude, phases_cycles[n]);
  }

 private:
  // The sine and the cosine at one point, side by side: one load gives both.
  struct alignas(16) Point {
    double sine;
    double cosine;
  };
  static constexpr int kPointShift = 4;  // a Point is 16 bytes
  static_assert(sizeof(Point) == 1 << kPointShift);
  std::array<Point, kPoints> points_;
};

}  // namespace pc
