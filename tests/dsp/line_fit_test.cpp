#include "dsp/line_fit.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct SyncCase {
  const char* name;
  double nominal_s;
  double actual_s;  // the period the syncs really come at
  double drop;      // the share of syncs lost
  int false_syncs;  // syncs at random times added
  double jitter_s;  // each sync's own error (standard deviation)
};

class LineFitCases : public testing::TestWithParam<SyncCase> {};

TEST_P(LineFitCases, FindsThePeriodAndTheLines) {
  const SyncCase c = GetParam();
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::normal_distribution<double> jitter(0, c.jitter_s > 0 ? c.jitter_s : 1e-12);
  const double start = 1.234;
  const int lines = 256;
  std::vector<double> times;
  std::vector<int> true_line;
  for (int n = 0; n < lines; ++n) {
    if (n > 0 && uniform(random) < c.drop) continue;
    times.push_back(start + n * c.actual_s + jitter(random));
    true_line.push_back(n);
  }
  for (int i = 0; i < c.false_syncs; ++i) {
    times.push_back(start + uniform(random) * lines * c.actual_s);
    true_line.push_back(-1);
  }
  std::vector<std::size_t> order(times.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return times[a] < times[b]; });
  std::vector<double> sorted;
  std::vector<int> sorted_line;
  for (auto i : order) {
    sorted.push_back(times[i]);
    sorted_line.push_back(true_line[i]);
  }

  dsp::LineFitSettings settings;
  settings.nominal_period_s = c.nominal_s;
  const dsp::LineFit fit = dsp::fit_lines(sorted, settings);
  ASSERT_TRUE(fit.found) << c.name;
  EXPECT_NEAR(fit.period_s, c.actual_s, c.actual_s * 2e-5 + 4 * c.jitter_s / lines) << c.name;
  EXPECT_NEAR(fit.first_line_s, start, 3 * c.jitter_s + 1e-9) << c.name;
  int misplaced = 0, true_kept = 0, last_true_line = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted_line[i] >= 0) {
      last_true_line = std::max(last_true_line, sorted_line[i]);
      true_kept += fit.line_of_sync[i] >= 0;
      misplaced += fit.line_of_sync[i] >= 0 && fit.line_of_sync[i] != sorted_line[i];
    }
  }
  EXPECT_EQ(misplaced, 0) << c.name;
  EXPECT_GE(true_kept, static_cast<int>((1 - c.drop) * lines * 0.9)) << c.name;
  EXPECT_EQ(fit.line_span, last_true_line) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Syncs, LineFitCases,
    testing::Values(SyncCase{"exact", 0.446446, 0.446446, 0, 0, 0},
                    SyncCase{"slow_clock", 0.446446, 0.446446 * 1.0195, 0, 0, 0.0001},
                    SyncCase{"fast_clock", 0.428238, 0.428238 * 0.981, 0, 0, 0.0001},
                    SyncCase{"lost_syncs", 0.15, 0.15 * 1.002, 0.4, 0, 0.0002},
                    SyncCase{"false_syncs", 0.446446, 0.446446 * 0.995, 0.2, 150, 0.0003},
                    SyncCase{"jitter", 0.5081, 0.5081 * 1.01, 0.1, 40, 0.0006}),
    [](const testing::TestParamInfo<SyncCase>& param) { return std::string(param.param.name); });

// Noise moves the first few syncs by a millisecond or two and doubles one: a period taken from
// those alone would lose every line after them.
TEST(LineFit, FirstSyncsOffInNoiseDoNotSetThePeriod) {
  constexpr double kPeriod = 0.446446;
  std::vector<double> times = {1.0, 1.0005, 1.0 + kPeriod + 0.0015};
  for (int n = 2; n < 256; ++n) times.push_back(1.0 + n * kPeriod);
  dsp::LineFitSettings settings;
  settings.nominal_period_s = kPeriod;
  settings.max_period_error = 0.025;
  settings.tolerance_s = 0.0022;
  const dsp::LineFit fit = dsp::fit_lines(times, settings);
  ASSERT_TRUE(fit.found);
  EXPECT_NEAR(fit.period_s, kPeriod, 1e-5);
  EXPECT_GE(fit.lines_used, 250);
  EXPECT_EQ(fit.line_span, 255);
}

TEST(LineFit, NoFitFromTooFewOrUnrelatedSyncs) {
  dsp::LineFitSettings settings;
  settings.nominal_period_s = 0.3;
  EXPECT_FALSE(dsp::fit_lines(std::vector<double>{}, settings).found);
  EXPECT_FALSE(dsp::fit_lines(std::vector<double>{1.0, 1.3}, settings).found);
  // A period 5 % off is outside the range looked in.
  std::vector<double> times;
  for (int n = 0; n < 50; ++n) times.push_back(n * 0.3 * 1.05);
  EXPECT_FALSE(dsp::fit_lines(times, settings).found);
  settings.nominal_period_s = 0;
  EXPECT_THROW(dsp::fit_lines(times, settings), std::invalid_argument);
}

}  // namespace
