// `korapix encode` and `korapix decode` together: the picture comes back where the line timing
// puts it, with the levels the transmitted tones predict.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "host/picture/picture_convert.h"
#include "host/picture/png_image.h"
#include "host/run/commands.h"
#include "support/korapix_program.h"
#include "support/station_fixture.h"

namespace {

constexpr uint8_t kBandLevels[] = {0, 5, 10, 15};

int level_of_grey(int grey) {
  int best = 0;
  for (int level = 1; level < 16; ++level) {
    if (std::abs(host::grey_of_level(level) - grey) < std::abs(host::grey_of_level(best) - grey))
      best = level;
  }
  return best;
}

// A steady tone's level at the receiver (10 clocks of half-period a level below 15), and the
// tone of a level sent from a fast PC (space bit times of 27 driving 1200 + 2700 x fraction).
int received_level(double frequency_hz) {
  const double half_period = std::clamp(std::floor(1193182.0 / (2.0 * frequency_hz)), 225.0, 384.0);
  return std::max(0, 15 - static_cast<int>(half_period - 225) / 10);
}
double sent_frequency_hz(int level) { return 1200.0 + 100.0 * ((level / 2 + 1) + (level % 2 ? 2 : 1) + 1); }

int common_level(const pc::RgbImage& image, int x0, int y0, int x1, int y1) {
  std::map<int, int> counts;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) ++counts[level_of_grey(image.at(x, y)[0])];
  }
  return std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; })
      ->first;
}

TEST(EncodeDecode, PngSentAndReceivedComesBack) {
  test_support::TemporaryDirectory directory;
  host::LevelPicture picture{240, 128, std::vector<uint8_t>(240 * 128)};
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 240; ++x) picture.at(x, y) = kBandLevels[x / 60];
  }
  std::string error;
  const auto png = directory.path() / "bands.png";
  ASSERT_TRUE(host::write_png(png, host::render_levels(picture), &error)) << error;

  host::EncodeOptions encode;
  encode.input = png;
  encode.output = directory.path() / "bands.wav";
  ASSERT_EQ(host::run_encode(encode), 0);
  host::DecodeOptions decode;
  decode.inputs = {encode.output};
  decode.screen = directory.path() / "received.png";
  decode.aspect = host::PictureAspect::Screen;
  ASSERT_EQ(host::run_decode(decode), 0);

  const auto screen = host::read_png(decode.screen, &error);
  ASSERT_TRUE(screen) << error;
  for (int band = 0; band < 4; ++band) {
    const int x0 = 59 * band + 12;  // a 234.375 us pixel is 0.983 columns
    EXPECT_EQ(common_level(*screen, x0, 30, x0 + 34, 130),
              received_level(sent_frequency_hz(kBandLevels[band])))
        << "band " << band;
  }
  // The window's last 8 rows go out as the grey bar, whatever the picture holds there.
  EXPECT_EQ(common_level(*screen, 12, 138, 46, 142), received_level(sent_frequency_hz(0)));
  EXPECT_EQ(common_level(*screen, 190, 138, 224, 142), received_level(sent_frequency_hz(15)));

  // The picture alone, from the screen's row 16 and column 0, the same levels in linear grey
  // from level 0 (black) to level 12, the one the station gives the white tone at VGA's grey step.
  const auto received = host::read_png(directory.path() / "bands-001.png", &error);
  ASSERT_TRUE(received) << error;
  EXPECT_EQ(received->height, 128);
  for (int band = 0; band < 4; ++band) {
    const int x0 = 59 * band + 12;
    std::map<int, int> counts;
    for (int y = 14; y < 114; ++y) {
      for (int x = x0; x < x0 + 34; ++x) ++counts[received->at(x, y)[0]];
    }
    const int grey = std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                       return a.second < b.second;
                     })->first;
    const int level = received_level(sent_frequency_hz(kBandLevels[band]));
    EXPECT_EQ(grey, std::min(255, (level * 255 + 6) / 12)) << "band " << band;
  }
}

TEST(EncodeDecode, UnusableInputIsRefused) {
  test_support::TemporaryDirectory directory;
  host::EncodeOptions encode;
  encode.input = directory.path() / "missing.png";
  encode.output = directory.path() / "out.wav";
  EXPECT_EQ(host::run_encode(encode), 2);
  EXPECT_FALSE(std::filesystem::exists(encode.output));
  // Neither a screen's four planes nor a Hercules picture.
  for (const size_t bytes : {size_t{0}, size_t{40000}, size_t{153601}}) {
    encode.input = directory.path() / "odd.pic";
    std::string error;
    ASSERT_TRUE(host::write_whole_file(encode.input, std::vector<uint8_t>(bytes, 0x55), &error)) << error;
    EXPECT_EQ(host::run_encode(encode), 2) << bytes;
  }
  EXPECT_FALSE(std::filesystem::exists(encode.output));
}

// The picture's drive is a directory of its own in $TMPDIR, gone when the encode ends; where none
// can be made the encode says so in one line.
TEST(EncodeDecode, ThePicturesDriveLeavesNothingBehind) {
  test_support::TemporaryDirectory directory;
  const auto temporary = directory.path() / "tmp";
  std::filesystem::create_directory(temporary);
  std::string error;
  ASSERT_TRUE(host::write_whole_file(directory.path() / "card.pic",
                                     std::vector<uint8_t>(host::kPicture640x480.file_bytes(), 0x55), &error))
      << error;
  const auto sent =
      test_support::run_korapix("encode card.pic -o sent.wav", directory.path(),
                                test_support::Captured::OutputAndErrors, "TMPDIR=" + temporary.string());
  EXPECT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "sent.wav"));
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
  const auto refused = test_support::run_korapix("encode card.pic -o refused.wav", directory.path(),
                                                 test_support::Captured::OutputAndErrors,
                                                 "TMPDIR=" + (temporary / "gone").string());
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.output, "korapix: cannot make a working directory: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "refused.wav"));
}

}  // namespace
