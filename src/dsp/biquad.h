#pragma once
// Second-order IIR sections: the Butterworth band edges of the interface box's comparator and the
// low-delay low-pass of the FM front end.
#include <cmath>
#include <numbers>

namespace dsp {

// Second-order section, transposed direct form II.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  double step(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
  // The section at rest, its coefficients kept.
  void rest() { z1 = z2 = 0; }
};

// A Butterworth high-pass or low-pass section by the bilinear transform (Q = 1/sqrt 2 for a
// second-order filter; the Q of each section of a higher order).
inline Biquad butterworth_section(double corner_hz, double sample_rate_hz, bool high_pass,
                                  double q = 0.7071067811865476) {
  const double w0 = 2.0 * std::numbers::pi * corner_hz / sample_rate_hz;
  const double cos_w0 = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  Biquad section;
  const double edge = high_pass ? (1.0 + cos_w0) / 2.0 : (1.0 - cos_w0) / 2.0;
  section.b0 = edge / a0;
  section.b1 = (high_pass ? -2.0 * edge : 2.0 * edge) / a0;
  section.b2 = edge / a0;
  section.a1 = -2.0 * cos_w0 / a0;
  section.a2 = (1.0 - alpha) / a0;
  return section;
}

}  // namespace dsp
