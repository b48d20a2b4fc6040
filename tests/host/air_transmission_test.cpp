// Pictures sent in the standard SSTV modes by `encode --sstv`: read, fitted to the mode and
// written as the mode's transmission between half-second silences.
#include "host/run/air_transmission.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "air/sstv/sstv_encoder.h"
#include "host/audio/transmit_level.h"
#include "host/picture/png_image.h"
#include "host/run/commands.h"
#include "support/korapix_program.h"
#include "support/reference_sstv.h"
#include "support/station_fixture.h"
#include "support/weak_signal.h"

namespace {

namespace fs = std::filesystem;

fs::path write_card(const fs::path& directory, int width, int height) {
  const auto card = test_support::reference_test_card(width, height);
  const fs::path file = directory / "card.png";
  std::string error;
  EXPECT_TRUE(host::write_png(file, pc::RgbImage{width, height, card.pixels}, &error)) << error;
  return file;
}

TEST(EncodeStandardSstv, WritesTheModesTransmissionBetweenSilences) {
  test_support::TemporaryDirectory directory;
  host::EncodeOptions options;
  options.input = write_card(directory.path(), 320, 256);
  options.output = directory.path() / "m1.wav";
  options.sstv = "M1";
  options.session.sample_rate_hz = 22050;
  ASSERT_EQ(host::run_encode(options), 0);
  int rate = 0;
  const auto samples = test_support::read_audio(options.output, &rate);
  ASSERT_EQ(rate, 22050);
  const air::sstv::Mode& m1 = *air::sstv::find_mode("martin1");
  EXPECT_NEAR(static_cast<double>(samples.size()) / rate, 1.0 + air::sstv::transmission_seconds(m1),
              2.0 / rate);
  // Silent for the first half second, then the leader at the level asked for (-6 dBFS).
  const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
  EXPECT_NEAR(static_cast<double>(first - samples.begin()) / rate, 0.5, 2.0 / rate);
  float peak = 0;
  for (const float s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  // The same samples as the transmitter makes of the picture at the mode's size.
  const auto level = static_cast<float>(std::pow(10.0, host::kDefaultTransmitLevelDbfs / 20));
  const auto expected =
      air::sstv::encode_sstv(m1, test_support::reference_test_card(320, 256).pixels, rate, level);
  float largest = 0;
  for (size_t n = 0; n < expected.size(); ++n)
    largest = std::max(largest, std::abs(samples[n + static_cast<size_t>(rate / 2)] - expected[n]));
  EXPECT_LT(largest, 1e-3f);  // 16-bit samples
}

TEST(EncodeStandardSstv, FitsAPictureOfAnyShapeAndRefusesWhatItCannotSend) {
  test_support::TemporaryDirectory directory;
  host::EncodeOptions options;
  options.input = write_card(directory.path(), 100, 300);
  options.output = directory.path() / "r36.wav";
  options.sstv = "robot36";
  options.fit = host::PictureFit::Pad;
  options.session.sample_rate_hz = 8000;
  EXPECT_EQ(host::run_encode(options), 0);
  EXPECT_TRUE(fs::exists(options.output));

  struct Case {
    const char* what;
    std::function<void(host::EncodeOptions&)> change;
  };
  const Case refused[] = {
      {"no such mode", [](host::EncodeOptions& o) { o.sstv = "martin9"; }},
      {"with --fax", [](host::EncodeOptions& o) { o.fax = "120"; }},
      {"with --format", [](host::EncodeOptions& o) { o.format_seconds = 8; }},
      {"a missing picture", [&](host::EncodeOptions& o) { o.input = directory.path() / "none.png"; }},
  };
  for (const Case& c : refused) {
    host::EncodeOptions bad = options;
    bad.output = directory.path() / "bad.wav";
    c.change(bad);
    EXPECT_EQ(host::run_encode(bad), 2) << c.what;
    EXPECT_FALSE(fs::exists(bad.output)) << c.what;
  }
}

TEST(EncodeStandardSstv, ModeNamesListEveryModeWithItsShortForm) {
  const std::string names = host::sstv_mode_names();
  for (const air::sstv::Mode& mode : air::sstv::all_modes())
    EXPECT_NE(names.find(std::string(mode.name)), std::string::npos) << mode.name;
  EXPECT_NE(names.find("martin1 (m1)"), std::string::npos);
  EXPECT_NE(names.find("robot36 (r36)"), std::string::npos);
  EXPECT_NE(names.find("pd120,"), std::string::npos);  // no short form beside the same name
}

}  // namespace

namespace {

using test_support::run_korapix;

// encode --sstv from the command line: names in any of their forms, the station's formats
// refused beside it when typed and giving way to it when they come from the settings file.
TEST(EncodeStandardSstvCommand, NamesFormsAndTheStationsFormats) {
  test_support::TemporaryDirectory directory;
  write_card(directory.path(), 64, 48);
  struct Case {
    const char* arguments;
    int exit_code;
    const char* said;  // on stderr or stdout
  };
  std::ofstream(directory.path() / "fax.conf") << "[encode]\nfax = 120\nformat = 16\n";
  const Case cases[] = {
      {"encode card.png --sstv robot8bw -o a.wav", 0, "as Robot 8 B/W into a.wav"},
      {"encode card.png --sstv R8BW -o b.wav", 0, "as Robot 8 B/W"},
      {"encode card.png --sstv 'Robot 8 B/W' -o c.wav --fit crop", 0, "as Robot 8 B/W"},
      {"encode card.png --sstv r8bw --fax 120 -o d.wav", 2, "leave out --fax and --format"},
      {"encode card.png --sstv r8bw --format=16 -o d.wav", 2, "leave out --fax and --format"},
      {"--config fax.conf encode card.png --sstv r8bw -o e.wav", 0, "as Robot 8 B/W"},
      {"encode card.png --sstv m99 -o d.wav", 2, "--sstv m99: no such mode; use one of robot8bw (r8bw)"},
  };
  for (const Case& c : cases) {
    const auto outcome = run_korapix(c.arguments, directory.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.said), std::string::npos) << c.arguments << "\n" << outcome.output;
  }
  EXPECT_FALSE(fs::exists(directory.path() / "d.wav"));
  // The settings file's FAX gave way: the file is the SSTV transmission, not 464 FAX lines.
  int rate = 0;
  EXPECT_NEAR(static_cast<double>(test_support::read_audio(directory.path() / "e.wav", &rate).size()) / rate,
              1.0 + air::sstv::transmission_seconds(*air::sstv::find_mode("r8bw")), 0.01);
  // Without --sstv the settings file's format is the station's own, as before (the file's FAX
  // and SSTV frame together are two things at once, refused with the file's line).
  EXPECT_EQ(run_korapix("--config fax.conf encode card.png -o f.wav", directory.path()).exit_code, 2);
  std::ofstream(directory.path() / "fax-only.conf") << "[encode]\nfax = 120\n";
  EXPECT_EQ(run_korapix("--config fax-only.conf encode card.png -o f.wav", directory.path()).exit_code, 0);
  EXPECT_GT(static_cast<double>(test_support::read_audio(directory.path() / "f.wav", &rate).size()) / rate,
            60);
  // --help lists every mode.
  const std::string help = run_korapix("encode --help", directory.path()).output;
  for (const air::sstv::Mode& mode : air::sstv::all_modes())
    EXPECT_NE(help.find(std::string(mode.name)), std::string::npos) << mode.name;
}

}  // namespace
