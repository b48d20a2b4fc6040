// The station's own FAX lines received whole beside the station: its transmissions made by the
// korapix program itself (encode --fax), one row for every line sent.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "air/wefax/wefax_receiver.h"
#include "host/picture/png_image.h"
#include "pc/scratch_directory.h"
#include "support/korapix_program.h"
#include "support/reference_sstv.h"
#include "support/reference_wefax.h"
#include "support/samples.h"
#include "support/weak_signal.h"

namespace {

using air::AirPicture;
using air::wefax::StationFaxFormat;
using air::wefax::StationFaxRate;

constexpr int kRate = 11025;
// The station's FAX window on its VGA screen, which encode stretches a picture to.
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 464;

struct Collected : air::AirListener {
  std::vector<AirPicture> pictures;
  int abandoned = 0;
  void transmission_started(std::string_view, double) override {}
  void picture_received(AirPicture picture) override { pictures.push_back(std::move(picture)); }
  void transmission_abandoned(double, double) override { ++abandoned; }
};

Collected receive(const std::vector<float>& samples, StationFaxFormat format, int rate = kRate) {
  Collected collected;
  air::wefax::StationFaxReceiver receiver(rate, format, 0, collected);
  for (size_t at = 0; at < samples.size(); at += 5000)
    receiver.receive(
        std::span<const float>(samples).subspan(at, std::min<size_t>(5000, samples.size() - at)));
  receiver.finish();
  return collected;
}

// `korapix encode --fax` of a chart-like picture at the window's size.
std::vector<float> station_fax(const pc::testing::ScratchDirectory& scratch,
                               const test_support::GreyChart& chart, const char* rate) {
  std::string error;
  const host::GreyImage image{chart.width, chart.height, chart.pixels};
  EXPECT_TRUE(host::write_grey_png(scratch.path() / "chart.png", image, &error)) << error;
  const auto outcome = test_support::run_korapix(
      std::string("encode chart.png --fax ") + rate + " --sample-rate 11025 -o chart.wav", scratch.path());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  int sample_rate = 0;
  std::vector<float> samples = test_support::read_audio(scratch.path() / "chart.wav", &sample_rate);
  EXPECT_EQ(sample_rate, kRate);
  return samples;
}

struct StationCase {
  const char* rate;
  StationFaxRate format;
  const char* label;
};

class StationFaxRoundTrip : public ::testing::TestWithParam<StationCase> {};

TEST_P(StationFaxRoundTrip, GivesOneRowForEveryLineSentAlignedOnItsStart) {
  const pc::testing::ScratchDirectory scratch;
  const test_support::GreyChart sent = test_support::reference_weather_chart(kWindowWidth, kWindowHeight);
  const std::vector<float> samples = station_fax(scratch, sent, GetParam().rate);
  const Collected collected = receive(samples, {GetParam().format});
  ASSERT_EQ(collected.pictures.size(), 1u);
  const AirPicture& picture = collected.pictures[0];
  EXPECT_EQ(picture.label, GetParam().label);
  EXPECT_EQ(picture.width, kWindowWidth);
  EXPECT_NEAR(picture.height, kWindowHeight, 14);
  const double score =
      test_support::chart_correlation(sent, {picture.width, picture.height, picture.pixels}, 0.01);
  std::printf("[ %s ] rows %d score %.4f\n", GetParam().label, picture.height, score);
  EXPECT_GE(score, 0.9);
}

INSTANTIATE_TEST_SUITE_P(Rates, StationFaxRoundTrip,
                         ::testing::Values(StationCase{"120", StationFaxRate::k120, "FAX120"},
                                           StationCase{"90", StationFaxRate::k90, "FAX90"}),
                         [](const auto& test) { return std::string(test.param.label); });

// Sent one right after another, two transmissions are heard with the station's short pause
// between them and start their lines at places of their own: each is a picture. A fade of the
// same length inside one transmission leaves its lines where they were: one picture.
TEST(StationFaxReceiver, TransmissionsBackToBackAreTwoPicturesAndAFadeInOneIsNot) {
  const pc::testing::ScratchDirectory scratch;
  const test_support::GreyChart sent = test_support::reference_weather_chart(kWindowWidth, kWindowHeight);
  const std::vector<float> once = station_fax(scratch, sent, "120");
  std::vector<float> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  const Collected both = receive(twice, {StationFaxRate::k120});
  EXPECT_EQ(both.abandoned, 0);
  ASSERT_EQ(both.pictures.size(), 2u);
  for (const AirPicture& picture : both.pictures) {
    EXPECT_NEAR(picture.height, kWindowHeight, 14);
    EXPECT_GE(test_support::chart_correlation(sent, {picture.width, picture.height, picture.pixels}, 0.01),
              0.9);
  }

  std::vector<float> faded = once;
  std::fill(faded.begin() + 100 * kRate, faded.begin() + 101 * kRate, 0.0f);
  const Collected one = receive(faded, {StationFaxRate::k120});
  ASSERT_EQ(one.pictures.size(), 1u);
  EXPECT_NEAR(one.pictures[0].height, kWindowHeight, 14);
}

TEST(StationFaxReceiver, TheStationsLinePeriodsAreItsTimerTicks) {
  EXPECT_NEAR(StationFaxFormat{StationFaxRate::k120}.line_seconds(), 0.500192, 1e-6);
  // "90" sends a line every 0.75 s: 80 lines a minute.
  EXPECT_NEAR(StationFaxFormat{StationFaxRate::k90}.line_seconds(), 0.750284, 1e-6);
}

TEST(StationFaxReceiver, AMinuteOfNoiseGivesNoPicture) {
  const std::vector<double> noise = test_support::band_noise(60 * kRate, kRate, 7);
  std::vector<float> samples(noise.size());
  for (size_t k = 0; k < noise.size(); ++k) samples[k] = static_cast<float>(0.25 * noise[k]);
  EXPECT_TRUE(receive(samples, {StationFaxRate::k120}).pictures.empty());
  EXPECT_TRUE(receive(samples, {StationFaxRate::k90}).pictures.empty());
}

// SSTV lines whose period divides the station's FAX line (Robot 12 B/W: 100 ms, five to a
// "120" line) put their syncs at one place of it too; they are not the station's line mark.
class SstvIsNotTheStationsFax : public ::testing::TestWithParam<const char*> {};

TEST_P(SstvIsNotTheStationsFax, GivesNoPicture) {
  const test_support::ReferenceMode* mode = test_support::find_reference_mode(GetParam());
  ASSERT_NE(mode, nullptr);
  test_support::ReferenceOptions options;
  options.sample_rate_hz = kRate;
  std::vector<float> samples;
  for (int frame = 0; frame < 3; ++frame) {
    const auto signal = test_support::reference_sstv_signal(*mode, options);
    samples.insert(samples.end(), signal.samples.begin(), signal.samples.end());
  }
  EXPECT_TRUE(receive(samples, {StationFaxRate::k120}).pictures.empty());
  EXPECT_TRUE(receive(samples, {StationFaxRate::k90}).pictures.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, SstvIsNotTheStationsFax,
                         ::testing::Values("robot12bw", "robot24bw", "pd120", "martin1"));

TEST(StationFaxReceiver, TheSharedRobotRecordingIsNotTheStationsFax) {
  std::string where;
  const auto recording = test_support::sample_recording("Robot_12_BW.wav", &where);
  if (recording.empty()) GTEST_SKIP() << where;
  int rate = 0;
  const std::vector<float> samples = test_support::read_audio(recording, &rate);
  EXPECT_TRUE(receive(samples, {StationFaxRate::k120}, rate).pictures.empty());
}

TEST(StationFaxReceiver, ABroadcastIsNotTakenForTheStationsLines) {
  const test_support::GreyChart chart = test_support::reference_weather_chart(1810, 100);
  const std::vector<float> samples = test_support::reference_wefax_broadcast({}, chart);
  EXPECT_TRUE(receive(samples, {StationFaxRate::k120}).pictures.empty());
}

}  // namespace
