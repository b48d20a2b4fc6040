#pragma once
// The angle of (x, y) without the library's atan2: the receive circuits need one or two per
// sample or crossing, and a polynomial after two reductions is several times cheaper. Accurate
// to about 1e-12 rad over the whole plane.
#include <cmath>
#include <numbers>

namespace pc {

inline double arc_tangent(double y, double x) {
  constexpr double kTanTwelfth = 0.26794919243112270;  // tan(pi / 12)
  constexpr double kInverseSqrt3 = 0.57735026918962576;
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
  // |t| <= tan(pi/12): the series to t^17 is within 4e-13.
  const double t2 = t * t;
  double series = 1.0 / 17.0;
  for (const double coefficient :
       {-1.0 / 15.0, 1.0 / 13.0, -1.0 / 11.0, 1.0 / 9.0, -1.0 / 7.0, 1.0 / 5.0, -1.0 / 3.0, 1.0}) {
    series = series * t2 + coefficient;
  }
  double angle = base + t * series;
  if (steep) angle = std::numbers::pi / 2.0 - angle;
  if (x < 0.0) angle = std::numbers::pi - angle;
  return y < 0.0 ? -angle : angle;
}

}  // namespace pc
