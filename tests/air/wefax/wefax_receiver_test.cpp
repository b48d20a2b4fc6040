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

// The broadcast of `lines` lines of the reference chart, clean.
std::vector<float> broadcast_of(const GreyChart& chart, ReferenceBroadcast broadcast = {}) {
  return test_support::reference_wefax_broadcast(broadcast, chart);
}

TEST(WefaxReceiver, TwoBroadcastsInOneRecordingGiveTwoCharts) {
  const GreyChart first = test_support::reference_weather_chart(1810, 120);
  GreyChart second = test_support::reference_weather_chart(905, 160);
  for (uint8_t& v : second.pixels) v = static_cast<uint8_t>(255 - v);
  ReferenceBroadcast second_format;
  second_format.ioc = 288;
  second_format.lines_per_minute = 240;
  std::vector<float> samples = broadcast_of(first);
  const std::vector<float> more = broadcast_of(second, second_format);
  samples.insert(samples.end(), more.begin(), more.end());

  const Collected collected = receive(samples);
  ASSERT_EQ(collected.pictures.size(), 2u);
  EXPECT_EQ(collected.pictures[0].label, "WEFAX120");
  EXPECT_EQ(collected.pictures[1].label, "WEFAX240-288");
  EXPECT_NEAR(collected.pictures[0].height, 120, 1);
  EXPECT_NEAR(collected.pictures[1].height, 160, 1);
  EXPECT_GE(test_support::chart_correlation(first, grey_chart(collected.pictures[0])), 0.95);
  EXPECT_GE(test_support::chart_correlation(second, grey_chart(collected.pictures[1])), 0.95);
  EXPECT_LT(collected.pictures[0].end_s, collected.pictures[1].start_s);
  EXPECT_EQ(collected.started.size(), 2u);
}

TEST(WefaxReceiver, BroadcastsWithoutAStopToneEndAtTheNextStartTone) {
  const GreyChart chart = test_support::reference_weather_chart(1810, 80);
  ReferenceBroadcast no_stop;
  no_stop.stop_tone_s = 0;
  no_stop.black_after_s = 0;
  std::vector<float> samples = broadcast_of(chart, no_stop);
  const std::vector<float> more = broadcast_of(chart);
  samples.insert(samples.end(), more.begin(), more.end());
  const Collected collected = receive(samples);
  ASSERT_EQ(collected.pictures.size(), 2u);
  // The first chart ends where the second start tone begins, give or take a line or two.
  EXPECT_NEAR(collected.pictures[0].height, 80, 3);
  EXPECT_GE(test_support::chart_correlation(chart, grey_chart(collected.pictures[1])), 0.95);
}

TEST(WefaxReceiver, ChartsOfMoreThan1200LinesKeepEveryLine) {
  const GreyChart chart = test_support::reference_weather_chart(905, 1300);
  ReferenceBroadcast fast;
  fast.ioc = 288;
  fast.lines_per_minute = 240;
  const Collected collected = receive(broadcast_of(chart, fast));
  ASSERT_EQ(collected.pictures.size(), 1u);
  EXPECT_NEAR(collected.pictures[0].height, 1300, 1);
  EXPECT_GE(test_support::chart_correlation(chart, grey_chart(collected.pictures[0])), 0.95);
  EXPECT_GT(collected.progress, 10);  // a panel sees it grow
}

TEST(WefaxReceiver, TenMinutesOfBandNoiseGiveNoChart) {
  constexpr double kSeconds = 600;
  const std::vector<double> noise =
      test_support::band_noise(static_cast<size_t>(kSeconds * kRate), kRate, 99);
  std::vector<float> samples(noise.size());
  for (size_t k = 0; k < noise.size(); ++k) samples[k] = static_cast<float>(0.25 * noise[k]);
  const Collected collected = receive(samples);
  EXPECT_TRUE(collected.pictures.empty());
  EXPECT_TRUE(collected.started.empty());
}

// Pictures of the standard SSTV modes, their test card of stripes and bars included, hold no
// start tone.
TEST(WefaxReceiver, SstvTransmissionsGiveNoChart) {
  for (const char* name : {"robot12bw", "robot36", "martin1", "scottie1", "pd120", "sc2-60"}) {
    const test_support::ReferenceMode* mode = test_support::find_reference_mode(name);
    ASSERT_NE(mode, nullptr) << name;
    test_support::ReferenceOptions options;
    options.sample_rate_hz = kRate;
    const auto signal = test_support::reference_sstv_signal(*mode, options);
    const Collected collected = receive(signal.samples);
    EXPECT_TRUE(collected.pictures.empty()) << name;
    EXPECT_TRUE(collected.started.empty()) << name;
  }
}

TEST(WefaxReceiver, SilenceAndSteadyTonesGiveNoChart) {
  std::vector<float> samples(static_cast<size_t>(30 * kRate), 0.0f);
  for (size_t k = 0; k < samples.size() / 2; ++k)
    samples[k] =
        static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * 1900.0 * static_cast<double>(k) / kRate));
  EXPECT_TRUE(receive(samples).pictures.empty());
}

// A chart joined after its start: no start tone, no phasing; forced, it is received from the
// signal's first sound, at the format's period corrected by the clock error given, or else by
// the one the chart's own vertical lines show.
struct JoinedCase {
  const char* name;
  double card_ppm;  // the recording sound card's clock error
  double told_ppm;  // --clock-ppm
};

class JoinedChart : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(JoinedChart, IsReceivedWhenForced) {
  const JoinedCase& c = GetParam();
  const GreyChart chart = test_support::reference_weather_chart(1810, 200);
  ReferenceBroadcast broadcast;
  broadcast.clock_ppm = c.card_ppm;
  std::vector<float> samples = broadcast_of(chart, broadcast);
  // Join 40 lines into the chart, on a line's start.
  const double join_s =
      (test_support::reference_chart_start_s(broadcast) + 40 * 0.5) * (1 + c.card_ppm * 1e-6);
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(join_s * kRate));

  EXPECT_TRUE(receive(samples).pictures.empty()) << "not found without being told";
  air::wefax::DecoderSettings forced;
  forced.forced = air::wefax::WefaxFormat{120, 576};
  forced.clock_ppm = c.told_ppm;
  const Collected collected = receive(samples, forced);
  ASSERT_EQ(collected.pictures.size(), 1u);
  EXPECT_EQ(collected.pictures[0].label, "WEFAX120");
  EXPECT_NEAR(collected.pictures[0].height, 160, 2);
  GreyChart rest{chart.width, 160, {}};
  rest.pixels.assign(chart.pixels.begin() + 40 * chart.width, chart.pixels.end());
  const double score = test_support::chart_correlation(rest, grey_chart(collected.pictures[0]));
  std::printf("[ %s ] score %.4f rows %d\n", c.name, score, collected.pictures[0].height);
  EXPECT_GE(score, 0.93);
}

INSTANTIATE_TEST_SUITE_P(Joined, JoinedChart,
                         ::testing::Values(JoinedCase{"ClockTold", 200, 200},
                                           JoinedCase{"ClockFromTheChart", 300, 0},
                                           JoinedCase{"SlowClockFromTheChart", -250, 0},
                                           JoinedCase{"RightClock", 0, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
