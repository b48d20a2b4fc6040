#pragma once
// The angle of (x, y) without the library's atan2: the receive circuits need one or two per
// sample or crossing, and a polynomial after two reductions is several times cheaper. Accurate
// to about 1e-12 rad over the whole plane. A second form takes two angles at once, in the
// processor's pairs of doubles, with the same result for each, bit for bit.
#include <cmath>
#include <cstdint>
#include <numbers>

namespace pc {

// Two doubles worked on side by side, operation for operation as each alone.
using DoublePair = double __attribute__((vector_size(16)));
using MaskPair = int64_t __attribute__((vector_size(16)));  // a comparison's answer: all ones or zero

namespace arc_tangent_parts {
inline constexpr double kTanTwelfth = 0.26794919243112270;  // tan(pi / 12)
inline constexpr double kInverseSqrt3 = 0.57735026918962576;

// atan t for |t| <= tan(pi/12): the series to t^17 is within 4e-13.
template <typename Value>
Value series(Value t) {
  const Value t2 = t * t;
  Value series = Value{} + 1.0 / 17.0;
  for (const double coefficient :
       {-1.0 / 15.0, 1.0 / 13.0, -1.0 / 11.0, 1.0 / 9.0, -1.0 / 7.0, 1.0 / 5.0, -1.0 / 3.0, 1.0}) {
    series = series * t2 + coefficient;
  }
  return t * series;
}
}  // namespace arc_tangent_parts

inline double arc_tangent(double y, double x) {
  using namespace arc_tangent_parts;
  const double ax = std::abs(x);
  const double ay = std::abs(y);
  if (ax == 0.0 && ay == 0.0) return 0.0;
  // The angle within the first octant, as the arc tangent of t in 0..1.
  const bool steep = ay > ax;
  double t = steep ? ax / ay : ay / ax;
  double base = 0.0;
  if (t > kTanTwelfth) {  // atan t = pi/6 + atan((t - 1/sqrt 3) / (1 + t/sqrt 3))
    t = (t - kInverseSqrt3) / (1.0 + t * kInverseSqrt3);
    base = std::numbers::pi / 6.0;
  }
  double angle = base + series(t);
  if (steep) angle = std::numbers::pi / 2.0 - angle;
  if (x < 0.0) angle = std::numbers::pi - angle;
  return y < 0.0 ? -angle : angle;
}

inline DoublePair absolute(DoublePair value) {
  constexpr int64_t kMagnitudeBits = INT64_MAX;  // all but the sign
  return reinterpret_cast<DoublePair>(reinterpret_cast<MaskPair>(value) & kMagnitudeBits);
}

// Each choice of the single form is made for both angles at once, from values worked out both
// ways.
inline DoublePair arc_tangent(DoublePair y, DoublePair x) {
  using namespace arc_tangent_parts;
  const DoublePair none{};
  const DoublePair ax = absolute(x);
  const DoublePair ay = absolute(y);
  const MaskPair steep = ay > ax;
  const DoublePair ratio = (steep ? ax : ay) / (steep ? ay : ax);
  const DoublePair reduced = (ratio - kInverseSqrt3) / (1.0 + ratio * kInverseSqrt3);
  const MaskPair far = ratio > kTanTwelfth;
  DoublePair angle = (far ? none + std::numbers::pi / 6.0 : none) + series(far ? reduced : ratio);
  angle = steep ? std::numbers::pi / 2.0 - angle : angle;
  angle = x < 0.0 ? std::numbers::pi - angle : angle;
  angle = y < 0.0 ? -angle : angle;
  return ((ax == 0.0) & (ay == 0.0)) ? none : angle;
}

}  // namespace pc
