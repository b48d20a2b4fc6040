// The weather-FAX receiver on broadcasts made by the tests' own reference generator.
#include "air/wefax/wefax_receiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/reference_sstv.h"
#include "support/reference_wefax.h"
#include "support/weak_signal.h"

namespace {

using air::AirPicture;
using test_support::GreyChart;
using test_support::PhasingPulse;
using test_support::ReferenceBroadcast;

constexpr int kRate = 11025;

struct Collected : air::AirListener {
  std::vector<AirPicture> pictures;
  std::vector<std::string> started;
  int progress = 0;
  void transmission_started(std::string_view label, double) override { started.emplace_back(label); }
  void picture_progress(const AirPicture&) override { ++progress; }
  void picture_received(AirPicture picture) override { pictures.push_back(std::move(picture)); }
};

// Receives `samples` in chunks of an awkward size, as a recording's reader hands them on.
Collected receive(const std::vector<float>& samples, air::wefax::DecoderSettings settings = {}) {
  Collected collected;
  air::wefax::WefaxReceiver receiver(kRate, settings, collected);
  constexpr size_t kChunk = 4099;
  for (size_t at = 0; at < samples.size(); at += kChunk)
    receiver.receive(std::span<const float>(samples).subspan(at, std::min(kChunk, samples.size() - at)));
  receiver.finish();
  return collected;
}

GreyChart grey_chart(const AirPicture& picture) {
  return GreyChart{picture.width, picture.height, picture.pixels};
}

struct BroadcastCase {
  const char* name;
  int lpm;
  int ioc;
  int lines;
  double snr_db;  // NAN: clean
  double clock_ppm;
  double mistune_hz;
  PhasingPulse pulse;
  double at_least;
};

class BroadcastReception : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(BroadcastReception, GivesTheChartAtFullWidthWithEveryLine) {
  const BroadcastCase& c = GetParam();
  ReferenceBroadcast broadcast;
  broadcast.lines_per_minute = c.lpm;
  broadcast.ioc = c.ioc;
  broadcast.clock_ppm = c.clock_ppm;
  broadcast.mistune_hz = c.mistune_hz;
  broadcast.pulse = c.pulse;
  const int width = test_support::reference_line_pixels(c.ioc);
  const GreyChart sent = test_support::reference_weather_chart(width, c.lines);
  std::vector<float> samples = test_support::reference_wefax_broadcast(broadcast, sent);
  if (!std::isnan(c.snr_db)) test_support::add_unclipped_band_noise(samples, kRate, c.snr_db, 2027);

  const Collected collected = receive(samples);
  ASSERT_EQ(collected.pictures.size(), 1u);
  const AirPicture& chart = collected.pictures[0];
  const std::string ioc = c.ioc == 576 ? "" : "-" + std::to_string(c.ioc);
  EXPECT_EQ(chart.label, "WEFAX" + std::to_string(c.lpm) + ioc);
  EXPECT_EQ(chart.width, width);
  EXPECT_EQ(chart.channels, 1);
  EXPECT_NEAR(chart.height, c.lines, 1);
  const double score = test_support::chart_correlation(sent, grey_chart(chart));
  RecordProperty("score", std::to_string(score));
  std::printf("[ %s ] score %.4f rows %d\n", c.name, score, chart.height);
  EXPECT_GE(score, c.at_least);
}

INSTANTIATE_TEST_SUITE_P(
    Broadcasts, BroadcastReception,
    ::testing::Values(
        BroadcastCase{"Clean120", 120, 576, 300, NAN, 0, 0, PhasingPulse::kFirstFivePercent, 0.95},
        BroadcastCase{"Clean120PulseCentred", 120, 576, 300, NAN, 0, 0, PhasingPulse::kCentredOnStart, 0.95},
        BroadcastCase{"Noise10dB", 120, 576, 300, 10, 0, 0, PhasingPulse::kFirstFivePercent, 0.88},
        BroadcastCase{"Noise3dB", 120, 576, 300, 3, 0, 0, PhasingPulse::kFirstFivePercent, 0.75},
        BroadcastCase{"ClockFast300ppm", 120, 576, 300, NAN, 300, 0, PhasingPulse::kFirstFivePercent, 0.93},
        BroadcastCase{"ClockSlow300ppm", 120, 576, 300, NAN, -300, 0, PhasingPulse::kCentredOnStart, 0.93},
        BroadcastCase{"MistunedMinus60", 120, 576, 300, NAN, 0, -60, PhasingPulse::kFirstFivePercent, 0.93},
        BroadcastCase{"MistunedPlus100", 120, 576, 300, NAN, 0, 100, PhasingPulse::kCentredOnStart, 0.93},
        BroadcastCase{"Clean60", 60, 576, 150, NAN, 0, 0, PhasingPulse::kFirstFivePercent, 0.95},
        BroadcastCase{"Clean120Ioc288", 120, 288, 300, NAN, 0, 0, PhasingPulse::kFirstFivePercent, 0.95},
        BroadcastCase{"Clean90", 90, 576, 200, NAN, 0, 0, PhasingPulse::kCentredOnStart, 0.95},
        BroadcastCase{"Clean240Ioc288", 240, 288, 400, NAN, 0, 0, PhasingPulse::kFirstFivePercent, 0.95}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
