// The weather-FAX transmitter: its tones as the conventions have them, and its charts received
// back by the receiver.
#include "air/wefax/wefax_transmitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "air/wefax/wefax_receiver.h"
#include "dsp/fm_demodulator.h"
#include "support/reference_wefax.h"

namespace {

using air::AirPicture;
using air::wefax::BroadcastSettings;
using air::wefax::WefaxFormat;

constexpr int kRate = 11025;

// What the signal does over [from_s, to_s), through the shared FM front end: how many times a
// second its frequency crosses the centre of black and white, and its mean frequency above and
// below that centre.
struct Swing {
  double crossings_per_s = 0;
  double high_hz = 0;
  double low_hz = 0;
};

Swing swing_of(const std::vector<float>& samples, double from_s, double to_s) {
  dsp::FmSettings fm;
  fm.sample_rate_hz = kRate;
  fm.bandwidth_hz = 2400;
  fm.min_output_rate_hz = 5000;
  dsp::FmDemodulator demodulator(fm);
  std::vector<float> hz;
  demodulator.process(samples, hz);
  const double rate = demodulator.output_rate_hz();
  const auto from = static_cast<size_t>((from_s + demodulator.delay_s()) * rate);
  const auto to = static_cast<size_t>((to_s + demodulator.delay_s()) * rate);
  Swing swing;
  int crossings = 0, highs = 0, lows = 0;
  for (size_t k = from; k < to; ++k) {
    const bool high = hz[k] > 1900.0f;
    if (k > from && high != (hz[k - 1] > 1900.0f)) ++crossings;
    (high ? swing.high_hz : swing.low_hz) += hz[k];
    ++(high ? highs : lows);
  }
  swing.crossings_per_s = crossings / (to_s - from_s);
  swing.high_hz = highs ? swing.high_hz / highs : 0;
  swing.low_hz = lows ? swing.low_hz / lows : 0;
  return swing;
}

AirPicture test_picture(int width, int height) {
  const test_support::GreyChart chart = test_support::reference_weather_chart(width, height);
  AirPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels = chart.pixels;
  return picture;
}

struct Collected : air::AirListener {
  std::vector<AirPicture> pictures;
  void transmission_started(std::string_view, double) override {}
  void picture_received(AirPicture picture) override { pictures.push_back(std::move(picture)); }
};

TEST(WefaxTransmitter, StartsWithTheStartToneAndEndsWithTheStopToneThenBlack) {
  BroadcastSettings settings;
  settings.sample_rate_hz = kRate;
  const std::vector<float> samples = air::wefax::wefax_broadcast(test_picture(905, 60), settings);
  const double chart_end_s = 5.0 + 30.0 + 120 * 0.5;  // the picture at 1810 pixels is 120 lines
  ASSERT_NEAR(static_cast<double>(samples.size()) / kRate, chart_end_s + 5.0 + 10.0, 0.01);
  // Black and white alternating 300 times a second: 600 crossings of the centre a second.
  const Swing start = swing_of(samples, 0.5, 4.5);
  EXPECT_NEAR(start.crossings_per_s, 600, 6);
  EXPECT_NEAR(start.high_hz, 2300, 60);
  EXPECT_NEAR(start.low_hz, 1500, 60);
  const Swing stop = swing_of(samples, chart_end_s + 0.5, chart_end_s + 4.5);
  EXPECT_NEAR(stop.crossings_per_s, 900, 9);
  EXPECT_NEAR(stop.high_hz, 2300, 100);  // the faster swing rounded more by the band filter
  EXPECT_NEAR(stop.low_hz, 1500, 100);
  // Then black, steady.
  const Swing black = swing_of(samples, chart_end_s + 6, chart_end_s + 14);
  EXPECT_EQ(black.crossings_per_s, 0);
  EXPECT_NEAR(black.low_hz, 1500, 5);
  // The phasing lines: black, white over each line's first 5 %.
  const Swing pulse = swing_of(samples, 5.0 + 10 * 0.5 + 0.003, 5.0 + 10 * 0.5 + 0.022);
  EXPECT_EQ(pulse.crossings_per_s, 0);
  EXPECT_NEAR(pulse.high_hz, 2300, 20);
  const Swing rest = swing_of(samples, 5.0 + 10 * 0.5 + 0.03, 5.0 + 10 * 0.5 + 0.49);
  EXPECT_EQ(rest.crossings_per_s, 0);
  EXPECT_NEAR(rest.low_hz, 1500, 20);
}

TEST(WefaxTransmitter, TheStartToneOfIoc288AlternatesAt675Hz) {
  BroadcastSettings settings;
  settings.sample_rate_hz = kRate;
  settings.format = WefaxFormat{120, 288};
  const std::vector<float> samples = air::wefax::wefax_broadcast(test_picture(100, 10), settings);
  EXPECT_NEAR(swing_of(samples, 0.5, 4.5).crossings_per_s, 1350, 14);
}

TEST(WefaxTransmitter, PicturesKeepTheirShapeAtTheLinesFullWidth) {
  AirPicture colour;
  colour.width = 4;
  colour.height = 2;
  colour.channels = 3;
  colour.pixels.assign(4 * 2 * 3, 0);
  for (size_t i = 0; i < 4 * 3; ++i) colour.pixels[i] = 255;  // white top row
  const AirPicture chart = air::wefax::chart_of(colour, WefaxFormat{120, 576});
  EXPECT_EQ(chart.width, 1810);
  EXPECT_EQ(chart.height, 905);
  EXPECT_EQ(chart.channels, 1);
  EXPECT_EQ(chart.pixels.front(), 255);
  EXPECT_EQ(chart.pixels.back(), 0);
}

class TransmitterRoundTrip : public ::testing::TestWithParam<WefaxFormat> {};

TEST_P(TransmitterRoundTrip, ItsBroadcastDecodesBack) {
  BroadcastSettings settings;
  settings.sample_rate_hz = kRate;
  settings.format = GetParam();
  const AirPicture picture = test_picture(GetParam().line_pixels(), 240);
  const std::vector<float> samples = air::wefax::wefax_broadcast(picture, settings);
  Collected collected;
  air::wefax::WefaxReceiver receiver(kRate, {}, collected);
  receiver.receive(samples);
  receiver.finish();
  ASSERT_EQ(collected.pictures.size(), 1u);
  EXPECT_EQ(collected.pictures[0].label, GetParam().label());
  EXPECT_NEAR(collected.pictures[0].height, 240, 1);
  const test_support::GreyChart sent{picture.width, picture.height, picture.pixels};
  const test_support::GreyChart got{collected.pictures[0].width, collected.pictures[0].height,
                                    collected.pictures[0].pixels};
  EXPECT_GE(test_support::chart_correlation(sent, got), 0.95);
}

INSTANTIATE_TEST_SUITE_P(Formats, TransmitterRoundTrip,
                         ::testing::Values(WefaxFormat{120, 576}, WefaxFormat{60, 576}, WefaxFormat{90, 288},
                                           WefaxFormat{240, 288}),
                         [](const auto& test) {
                           return test.param.label().replace(
                               test.param.label().find('-') == std::string::npos
                                   ? 0
                                   : test.param.label().find('-'),
                               test.param.label().find('-') == std::string::npos ? 0 : 1, "_");
                         });

}  // namespace
