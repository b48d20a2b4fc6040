// Weather FAX from the command line: encode --wefax writes a broadcast that decode finds by
// itself; decode --fax writes the station's own FAX lines from the receiver beside it, and
// nothing for noise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/picture/png_image.h"
#include "support/korapix_program.h"
#include "support/reference_wefax.h"
#include "support/station_fixture.h"
#include "support/weak_signal.h"

namespace {

namespace fs = std::filesystem;
using test_support::GreyChart;
using test_support::run_korapix;

constexpr int kRate = 11025;

fs::path write_chart(const fs::path& file, const GreyChart& chart) {
  std::string error;
  EXPECT_TRUE(host::write_grey_png(file, host::GreyImage{chart.width, chart.height, chart.pixels}, &error))
      << error;
  return file;
}

GreyChart read_chart(const fs::path& file) {
  std::string error;
  const auto image = host::read_png(file, &error);
  EXPECT_TRUE(image) << error;
  if (!image) return {};
  GreyChart chart{image->width, image->height, {}};
  for (size_t i = 0; i < image->pixels.size(); i += 3) chart.pixels.push_back(image->pixels[i]);
  return chart;
}

TEST(WefaxCommand, EncodeSendsABroadcastThatDecodeFindsByItself) {
  test_support::TemporaryDirectory directory;
  // At the line's full width the chart is twice as tall: 1810 x 160, 80 s of chart.
  const GreyChart picture = test_support::reference_weather_chart(905, 80);
  write_chart(directory.path() / "chart.png", picture);
  const auto encoded =
      run_korapix("encode chart.png --wefax 120 --sample-rate 11025 -o chart.wav", directory.path());
  ASSERT_EQ(encoded.exit_code, 0) << encoded.output;
  EXPECT_NE(encoded.output.find("as WEFAX 120/576 into chart.wav"), std::string::npos) << encoded.output;

  const auto decoded = run_korapix("decode chart.wav -d out", directory.path());
  ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
  EXPECT_NE(decoded.output.find("out/chart-001.png WEFAX120 160 rows"), std::string::npos) << decoded.output;
  EXPECT_FALSE(fs::exists(directory.path() / "out/chart-002.png")) << "one picture a broadcast";
  const GreyChart received = read_chart(directory.path() / "out/chart-001.png");
  EXPECT_EQ(received.width, 1810);
  EXPECT_GE(test_support::chart_correlation(picture, received), 0.95);
}

// The formats typed beside --wefax ask for two things at once; from the settings file they give
// way to it.
TEST(WefaxCommand, TheStationsFormatsGiveWayFromTheSettingsFileAndAreRefusedWhenTyped) {
  test_support::TemporaryDirectory directory;
  write_chart(directory.path() / "card.png", test_support::reference_weather_chart(64, 8));
  std::ofstream(directory.path() / "fax.conf") << "[encode]\nfax = 120\nformat = 16\n";
  std::ofstream(directory.path() / "clock.conf") << "[decode]\nclock-ppm = 250\n";
  std::ofstream(directory.path() / "wild.conf") << "[decode]\nclock-ppm = 9000\n";
  struct Case {
    const char* arguments;
    int exit_code;
    const char* said;
  };
  const Case cases[] = {
      {"encode card.png --wefax 240/288 --sample-rate 11025 -o a.wav", 0, "as WEFAX 240/288"},
      {"--config fax.conf encode card.png --wefax 60 --sample-rate 11025 -o b.wav", 0, "as WEFAX 60/576"},
      {"encode card.png --wefax 120 --fax 120 -o x.wav", 2, "--wefax names the whole transmission"},
      {"encode card.png --wefax 120 --format 8 -o x.wav", 2, "leave out --fax and --format"},
      {"encode card.png --wefax 120 --sstv m1 -o x.wav", 2, "--sstv and --wefax: use one of them"},
      {"encode card.png --wefax 100 -o x.wav", 2, "--wefax 100: use LPM[/IOC]"},
      {"encode card.png --wefax 120/300 -o x.wav", 2, "--wefax 120/300: use LPM[/IOC]"},
      {"decode a.wav --wefax 90/577", 2, "--wefax 90/577: use LPM[/IOC]"},
      {"decode a.wav --clock-ppm 9000", 2, "--clock-ppm"},
      {"--config wild.conf decode a.wav", 2, "clock-ppm"},
      {"--config clock.conf decode a.wav", 0, "a-001.png WEFAX240-288"},
      {"send card.png", 2, "name the mode with --sstv NAME or --wefax LPM"},
  };
  for (const Case& c : cases) {
    const auto outcome = run_korapix(c.arguments, directory.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.said), std::string::npos) << c.arguments << "\n" << outcome.output;
  }
  EXPECT_FALSE(fs::exists(directory.path() / "x.wav"));
  // 60 lines a minute: start 5 s, phasing 30 s, 8 lines at the full width of 1810 (226 rows of a
  // 64-wide picture's 8), stop 5 s, black 10 s, and half a second of silence each side.
  int rate = 0;
  const double seconds =
      static_cast<double>(test_support::read_audio(directory.path() / "b.wav", &rate).size()) / rate;
  EXPECT_NEAR(seconds, 1 + 5 + 30 + 226 + 5 + 10, 0.5);
}

TEST(WefaxCommand, TheStationsFax120ComesBackWithARowForEveryLine) {
  test_support::TemporaryDirectory directory;
  const GreyChart sent = test_support::reference_weather_chart(640, 464);
  write_chart(directory.path() / "chart.png", sent);
  ASSERT_EQ(
      run_korapix("encode chart.png --fax 120 --sample-rate 11025 -o fax.wav", directory.path()).exit_code,
      0);
  const auto decoded = run_korapix("decode fax.wav --fax 120 -o got.png", directory.path());
  ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
  EXPECT_NE(decoded.output.find("got-001.png FAX120"), std::string::npos) << decoded.output;
  EXPECT_FALSE(fs::exists(directory.path() / "got-002.png")) << "one picture a transmission\n"
                                                             << decoded.output;
  const GreyChart received = read_chart(directory.path() / "got-001.png");
  EXPECT_EQ(received.width, 640);
  EXPECT_NEAR(received.height, 464, 14);
  const double score = test_support::chart_correlation(sent, received);
  std::printf("[ decode --fax 120 ] rows %d score %.4f\n", received.height, score);
  EXPECT_GE(score, 0.9);
}

// Band noise through a whole FAX decode (the station, the weather-FAX receiver and the one of
// the station's FAX lines), a minute of it at "120" and at "90", and ten minutes: no picture,
// exit 1.
TEST(WefaxCommand, BandNoiseWithFaxGivesNoPictureAndExit1) {
  struct Case {
    int seconds;
    const char* fax;
    uint32_t seed;
  };
  for (const Case& c : {Case{60, "120", 29}, Case{60, "90", 30}, Case{600, "120", 31}}) {
    test_support::TemporaryDirectory directory;
    const std::vector<double> noise =
        test_support::band_noise(static_cast<size_t>(c.seconds) * kRate, kRate, c.seed);
    std::vector<float> samples(noise.size());
    for (size_t k = 0; k < noise.size(); ++k) samples[k] = static_cast<float>(0.2 * noise[k]);
    test_support::write_audio(directory.path() / "noise.wav", samples, kRate);
    const auto decoded = run_korapix(std::string("decode noise.wav --fax ") + c.fax, directory.path());
    EXPECT_EQ(decoded.exit_code, 1) << c.seconds << " s at " << c.fax << "\n" << decoded.output;
    EXPECT_NE(decoded.output.find("no picture received"), std::string::npos) << decoded.output;
    EXPECT_FALSE(fs::exists(directory.path() / "noise-001.png"));
  }
}

}  // namespace
