#pragma once
// The angle of (x, y) in float, for a discriminator that takes one per output sample: a rational
// approximation after one octant reduction, within about 1e-5 rad, several times cheaper than
// the library's atan2 and branch-free enough for the compiler to keep it in registers.
#include <cmath>
#include <numbers>

namespace dsp {

inline float angle_of(float y, float x) {
  const float ax = std::abs(x);
  const float ay = std::abs(y);
  const float larger = ax > ay ? ax : ay;
  if (larger == 0.0f) return 0.0f;
  const float smaller = ax > ay ? ay : ax;
  const float t = smaller / larger;  // 0..1: the angle within the first octant
  const float t2 = t * t;
  // atan t on 0..1, a minimax odd polynomial to t^11 (error under 1e-5 rad).
  float angle =
      t * (0.99997726f +
           t2 * (-0.33262347f +
                 t2 * (0.19354346f + t2 * (-0.11643287f + t2 * (0.05265332f + t2 * -0.01172120f)))));
  if (ay > ax) angle = std::numbers::pi_v<float> / 2.0f - angle;
  if (x < 0.0f) angle = std::numbers::pi_v<float> - angle;
  return y < 0.0f ? -angle : angle;
}

}  // namespace dsp
