#include "air/wefax/chart_rows.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace air::wefax {

void assemble_row(std::span<const float> level, double start, double line_samples, double active_fraction,
                  std::span<uint8_t> pixels) {
  const size_t width = pixels.size();
  if (width == 0) return;
  const double pixel_samples = line_samples * active_fraction / static_cast<double>(width);
  const double last = static_cast<double>(level.size());
  // A running sum over the track turns each pixel's area average into two look-ups.
  auto sum_to = [&](double position, double& running, size_t& index) {
    const double clamped = std::clamp(position, 0.0, last);
    while (index < static_cast<size_t>(clamped)) running += level[index++];
    const double part = clamped - static_cast<double>(index);
    return running + (index < level.size() ? part * level[index] : 0.0);
  };
  double running = 0;
  size_t index = 0;
  // The sum up to the row's start, from the first sample it needs.
  const double from = std::clamp(start, 0.0, last);
  index = static_cast<size_t>(from);
  double previous = sum_to(from, running, index);
  double edge = start;
  for (size_t x = 0; x < width; ++x) {
    const double next_edge = start + static_cast<double>(x + 1) * pixel_samples;
    const double total = sum_to(next_edge, running, index);
    const double span = std::clamp(next_edge, 0.0, last) - std::clamp(edge, 0.0, last);
    double value = span > 0 ? (total - previous) / span : 0.0;
    value = std::clamp(value, 0.0, 1.0);
    pixels[x] = static_cast<uint8_t>(std::lround(value * 255.0));
    previous = total;
    edge = next_edge;
  }
}

}  // namespace air::wefax
