#include "pc/box/transmit/tone_sample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

float library_sample(double amplitude, double phase_cycles) {
  return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * phase_cycles));
}

std::vector<double> phases() {
  std::vector<double> list = {0.0,
                              0x1p-60,
                              1e-9,
                              0.125,
                              0.25,
                              std::nextafter(0.25, 0.0),
                              0.375,
                              0.5,
                              std::nextafter(0.5, 1.0),
                              0.75,
                              std::nextafter(0.75, 1.0),
                              std::nextafter(1.0, 0.0)};
  std::mt19937_64 random(1503);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int i = 0; i < 400000; ++i) list.push_back(uniform(random));
  return list;
}

TEST(ToneSample, SeriesIsWithinItsStatedErrorOfTheSine) {
  for (const double phase : phases()) {
    ASSERT_NEAR(pc::sine_of_cycles(phase), std::sin(2.0 * std::numbers::pi * phase), 2e-15) << phase;
  }
}

// The transmit tone's samples are those of the library sine bit for bit, for the box's
// amplitude and others, and outside the series' range too.
TEST(ToneSample, SamplesAreTheLibrarySinesFloats) {
  std::vector<double> list = phases();
  for (const double outside : {-0.25, 1.0, 1.5, 1e6 + 0.3}) list.push_back(outside);
  for (const double amplitude : {0.5, 0.3, 1.0, -0.7}) {
    for (const double phase : list) {
      ASSERT_EQ(pc::tone_sample(amplitude, phase), library_sample(amplitude, phase))
          << amplitude << " " << phase;
    }
  }
}

// The table's sine is as close as the series, and its samples are the library sine's floats too.
TEST(ToneSample, TableGivesTheLibrarySinesFloats) {
  const pc::ToneSineTable table;
  const std::vector<double> list = phases();
  for (const double phase : list) {
    ASSERT_NEAR(table.sine_of_cycles(phase), std::sin(2.0 * std::numbers::pi * phase), 1e-15) << phase;
  }
  std::vector<double> with_outside = list;
  for (const double outside : {-0.25, 1.0, 1.5, 1e6 + 0.3}) with_outside.push_back(outside);
  for (const double amplitude : {0.5, 0.3, 1.0, -0.7}) {
    for (const double phase : with_outside) {
      ASSERT_EQ(table.sample(amplitude, phase), library_sample(amplitude, phase))
          << amplitude << " " << phase;
    }
  }
}

// A block of samples at once gives each sample's float as one at a time does: in groups and
// alone, with phases outside the table's range beside ordinary ones.
TEST(ToneSample, TableBlockGivesTheSamplesOneAtATimeGives) {
  const pc::ToneSineTable table;
  std::vector<double> list = phases();
  const double outside[] = {-0.25, 1.0, 1.5, 1e6 + 0.3, -0.0, std::nan("")};
  for (size_t n = 0; n < std::size(outside); ++n)
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(3 * n + 1), outside[n]);
  list.push_back(0.3);  // an odd count
  for (const double amplitude : {0.5, 0.3, 1.0, -0.7}) {
    std::vector<float> block(list.size());
    table.samples(amplitude, list, block.data());
    for (size_t n = 0; n < list.size(); ++n) {
      const float alone = table.sample(amplitude, list[n]);
      ASSERT_EQ(std::bit_cast<uint32_t>(block[n]), std::bit_cast<uint32_t>(alone))
          << amplitude << " " << list[n];
    }
  }
}

}  // namespace
