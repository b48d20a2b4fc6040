// The SSTV transmitter against the independent reference synthesiser (the same signal, sample for
// sample, where the two tables agree) and against what the table itself says.
#include "air/sstv/sstv_encoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/reference_sstv.h"

namespace {

using test_support::ReferenceOptions;

constexpr int kRateHz = 11025;

std::vector<std::uint8_t> card_for(const air::sstv::Mode& mode) {
  return test_support::reference_test_card(mode.width, mode.height).pixels;
}

// The largest difference between the two signals, and how long each is.
struct Comparison {
  float largest_difference = 0;
  size_t encoder_samples = 0;
  size_t reference_samples = 0;
};

Comparison compare_with_reference(const char* name) {
  const air::sstv::Mode& mode = *air::sstv::find_mode(name);
  ReferenceOptions options;
  options.sample_rate_hz = kRateHz;
  options.amplitude = 0.5;
  options.lead_silence_s = options.tail_silence_s = 0;
  const auto card = test_support::reference_test_card(mode.width, mode.height);
  options.picture = card;
  const auto reference =
      test_support::reference_sstv_signal(*test_support::find_reference_mode(name), options);
  const auto encoded = air::sstv::encode_sstv(mode, card.pixels, kRateHz, 0.5f);
  Comparison comparison{0, encoded.size(), reference.samples.size()};
  for (size_t n = 0; n < std::min(encoded.size(), reference.samples.size()); ++n)
    comparison.largest_difference =
        std::max(comparison.largest_difference, std::abs(encoded[n] - reference.samples[n]));
  return comparison;
}

// Where the two tables agree on a mode's whole line, the two transmitters make the same signal.
TEST(SstvEncoder, MakesTheReferenceSynthesisersSignalSampleForSample) {
  for (const char* name : {"martin1", "martin4", "scottie1", "scottie2", "scottiedx", "robot36", "robot72",
                           "robot24bw", "pd50", "pd120", "pd290", "sc2-180", "pasokon3"}) {
    const Comparison comparison = compare_with_reference(name);
    EXPECT_NEAR(static_cast<double>(comparison.encoder_samples),
                static_cast<double>(comparison.reference_samples), 1)
        << name;
    EXPECT_LT(comparison.largest_difference, 2e-3) << name;
  }
}

TEST(SstvEncoder, EveryModeLastsItsHeaderAndItsLines) {
  for (const air::sstv::Mode& mode : air::sstv::all_modes()) {
    const auto encoded = air::sstv::encode_sstv(mode, card_for(mode), 8000);
    EXPECT_NEAR(static_cast<double>(encoded.size()) / 8000, air::sstv::transmission_seconds(mode), 1.5 / 8000)
        << mode.label;
    // The reference's own table gives the same line period within the spread published for it.
    const auto* reference = test_support::find_reference_mode(mode.name);
    ASSERT_NE(reference, nullptr) << mode.name;
    EXPECT_EQ(reference->vis, mode.vis) << mode.label;
    EXPECT_NEAR(mode.line_ms(), reference->line_ms, reference->line_ms * 0.002) << mode.label;
  }
  EXPECT_NEAR(air::sstv::transmission_seconds(*air::sstv::find_mode("m1")), 0.910 + 256 * 0.446446, 1e-9);
}

TEST(SstvEncoder, PeakIsTheAmplitudeAndAWrongSizedPictureGivesNothing) {
  const air::sstv::Mode& mode = *air::sstv::find_mode("robot36");
  const auto encoded = air::sstv::encode_sstv(mode, card_for(mode), 44100, 0.25f);
  float peak = 0;
  for (const float s : encoded) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.25f, 1e-3);
  EXPECT_TRUE(air::sstv::encode_sstv(mode, std::vector<std::uint8_t>(10), 44100).empty());
  EXPECT_TRUE(air::sstv::encode_sstv(mode, card_for(mode), 0).empty());
}

}  // namespace
