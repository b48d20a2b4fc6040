#include "air/wefax/chart_slant.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace air::wefax {
namespace {

constexpr int kFewestRows = 40;
// The first and last rows' patterns must be at least this alike once aligned to be believed.
constexpr double kAlikeness = 0.5;
constexpr double kLargestClockError = 0.002;  // a sound card is not off by more than this
constexpr int kFineLagSamples = 12;
constexpr int kBlockRows = 10;
constexpr int kApartRows = 20;

// The lag within +-largest at which `b` is most like `a` (circularly), between samples, and how
// alike they are there (1: the same pattern).
struct Drift {
  double lag = 0;
  double alikeness = 0;
};

Drift best_lag(const std::vector<double>& a, const std::vector<double>& b, int largest) {
  const auto n = static_cast<std::ptrdiff_t>(a.size());
  double power_a = 0, power_b = 0;
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    power_a += a[static_cast<size_t>(p)] * a[static_cast<size_t>(p)];
    power_b += b[static_cast<size_t>(p)] * b[static_cast<size_t>(p)];
  }
  if (power_a <= 0 || power_b <= 0 || n == 0) return {};
  std::vector<double> alike(static_cast<size_t>(2 * largest + 1));
  for (int lag = -largest; lag <= largest; ++lag) {
    double sum = 0;
    for (std::ptrdiff_t p = 0; p < n; ++p)
      sum += a[static_cast<size_t>(p)] * b[static_cast<size_t>(((p + lag) % n + n) % n)];
    alike[static_cast<size_t>(lag + largest)] = sum / std::sqrt(power_a * power_b);
  }
  const auto peak = static_cast<int>(std::max_element(alike.begin(), alike.end()) - alike.begin());
  Drift drift{static_cast<double>(peak - largest), alike[static_cast<size_t>(peak)]};
  if (peak > 0 && peak < 2 * largest) {
    // Between samples: the parabola through the peak and its neighbours.
    const double before = alike[static_cast<size_t>(peak - 1)], after = alike[static_cast<size_t>(peak + 1)];
    const double curvature = before - 2 * drift.alikeness + after;
    if (curvature < 0) drift.lag += 0.5 * (before - after) / curvature;
  }
  return drift;
}

// The mean level at each place in the line over rows [from_row, to_row), less its mean.
std::vector<double> row_pattern(std::span<const float> level, int from_row, int to_row, double line_samples) {
  const auto bins = static_cast<size_t>(line_samples);
  std::vector<double> mean(bins, 0.0);
  for (int row = from_row; row < to_row; ++row) {
    const double start = row * line_samples;
    for (size_t p = 0; p < bins; ++p) {
      const auto k = static_cast<size_t>(start + static_cast<double>(p));
      if (k < level.size()) mean[p] += level[k];
    }
  }
  double sum = 0;
  for (double v : mean) sum += v;
  for (double& v : mean) v -= sum / static_cast<double>(bins);
  return mean;
}

}  // namespace

double chart_line_samples(std::span<const float> level, int rows, double line_samples) {
  if (rows < kFewestRows) return line_samples;
  // First from blocks of rows a little apart, where the drift is less than half the spacing of a
  // chart's meridians, so that one meridian is not taken for the next: their median.
  const int largest = static_cast<int>(std::ceil(kLargestClockError * line_samples * kApartRows)) + 2;
  std::vector<std::vector<double>> patterns;
  for (int from = 0; from + kBlockRows <= rows; from += kBlockRows)
    patterns.push_back(row_pattern(level, from, from + kBlockRows, line_samples));
  constexpr size_t kApartBlocks = kApartRows / kBlockRows;
  std::vector<double> per_row;
  for (size_t i = 0; i + kApartBlocks < patterns.size(); ++i) {
    const Drift drift = best_lag(patterns[i], patterns[i + kApartBlocks], largest);
    if (drift.alikeness >= kAlikeness && std::abs(drift.lag) < largest)
      per_row.push_back(drift.lag / kApartRows);
  }
  if (per_row.size() < 3) return line_samples;
  std::nth_element(per_row.begin(), per_row.begin() + static_cast<std::ptrdiff_t>(per_row.size() / 2),
                   per_row.end());
  double period = line_samples + per_row[per_row.size() / 2];
  // Then over the whole chart, its first quarter against its last, the drift left now small.
  const int quarter = rows / 4;
  const Drift whole = best_lag(row_pattern(level, 0, quarter, period),
                               row_pattern(level, rows - quarter, rows, period), kFineLagSamples);
  if (whole.alikeness >= kAlikeness && std::abs(whole.lag) < kFineLagSamples)
    period += whole.lag / (rows - quarter);
  if (std::abs(period / line_samples - 1.0) > kLargestClockError) return line_samples;
  return period;
}

}  // namespace air::wefax
