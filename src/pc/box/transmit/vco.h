#pragma once
// The interface box's transmit VCO: the frequency the pixel window's space time gives, the phase
// it turns on by each sample, and the samples of a block of windows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "pc/box/interface_box.h"
#include "pc/box/transmit/tone_sample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pc {

constexpr size_t kVcoBlockSamples = 1024;  // phases worked out at once

// The VCO's frequency for the fraction of the pixel window that TXD spent in space.
inline double vco_frequency_hz(double space_fraction) {
  return InterfaceBox::kIdleHz + InterfaceBox::kSpanHz * space_fraction;
}

// The VCO's phase turned on by one sample of `step_cycles` (phase continuous; kept below one
// cycle).
inline void advance_vco_phase(double& phase, double step_cycles) {
  phase += step_cycles;
  if (phase >= 1.0) phase -= std::floor(phase);  // below 1: floor is 0
}

// The cycles one sample at `frequency_hz` turns the phase on by: a division, not a product with
// the reciprocal of the rate, which would round differently.
inline double vco_phase_step(double frequency_hz, double rate_hz) { return frequency_hz / rate_hz; }

inline void turn_vco_phase(double& phase, double frequency_hz, double rate_hz) {
  advance_vco_phase(phase, vco_phase_step(frequency_hz, rate_hz));
}

// The VCO over a block of pixel windows' space times (of any length): each sample from the
// phase, then the phase turned on by the frequency the sample's space time gives. The steps do
// not depend on the phase and the sines not on each other: only the phases' sum is done one
// sample after another.
inline void vco_samples(std::span<const double> space_ns, double rate_hz, const ToneSineTable& table,
                        double& phase, float* out) {
  constexpr double pixel_ns = InterfaceBox::kPixelTimeUs * 1000.0;
  std::array<double, kVcoBlockSamples> phases;  // each sample's step, then its phase
  for (size_t done = 0; done < space_ns.size(); done += phases.size()) {
    const std::span<const double> block =
        space_ns.subspan(done, std::min(phases.size(), space_ns.size() - done));
    size_t n = 0;
#if defined(__SSE2__)
    // Two at a time, each as the line below it: the minimum and maximum in this order are
    // std::clamp's, signed zeros and NaN included.
    const __m128d pixels = _mm_set1_pd(pixel_ns);
    const __m128d zeros = _mm_setzero_pd();
    const __m128d ones = _mm_set1_pd(1.0);
    const __m128d idle = _mm_set1_pd(InterfaceBox::kIdleHz);
    const __m128d span = _mm_set1_pd(InterfaceBox::kSpanHz);
    const __m128d rates = _mm_set1_pd(rate_hz);
    for (; n + 2 <= block.size(); n += 2) {
      const __m128d fraction =
          _mm_min_pd(ones, _mm_max_pd(zeros, _mm_div_pd(_mm_loadu_pd(&block[n]), pixels)));
      _mm_storeu_pd(&phases[n], _mm_div_pd(_mm_add_pd(idle, _mm_mul_pd(span, fraction)), rates));
    }
#endif
    for (; n < block.size(); ++n)
      phases[n] = vco_phase_step(vco_frequency_hz(std::clamp(block[n] / pixel_ns, 0.0, 1.0)), rate_hz);
    double turned = phase;
    const auto turn = [&](size_t at) {
      const double step = phases[at];
      phases[at] = turned;
      advance_vco_phase(turned, step);
    };
    for (n = 0; n + 4 <= block.size(); n += 4) {
      turn(n);
      turn(n + 1);
      turn(n + 2);
      turn(n + 3);
    }
    for (; n < block.size(); ++n) turn(n);
    phase = turned;
    table.samples(InterfaceBox::kToneAmplitude, std::span<const double>(phases.data(), block.size()),
                  out + done);
  }
}

}  // namespace pc
