// A picture received from a generated signal, sent again with K and T, and the recording
// received once more: the station's transmitter and receiver agree.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "host/audio/audio_file.h"
#include "host/picture/png_image.h"
#include "host/run/session.h"
#include "support/sstv_signal.h"
#include "support/station_fixture.h"

namespace {

constexpr int kSampleRateHz = 22050;
constexpr int kBandPixels = 60;
constexpr uint8_t kBandLevels[] = {0, 5, 10, 15};

// The level the receiver gives a steady tone: its half-period in timer clocks, limited to
// 225..384, one level per 10 clocks below 15.
int received_level(double frequency_hz) {
  const double half_period = std::clamp(std::floor(1193182.0 / (2.0 * frequency_hz)), 225.0, 384.0);
  return std::max(0, 15 - static_cast<int>(half_period - 225) / 10);
}

// The tone a level goes out as from a fast PC: 3 characters of 9 bits, the space bit times of
// the level character and the two fill characters, as a fraction of 27 driving the VCO.
double transmitted_frequency_hz(int level) {
  const int space_bits = (level / 2 + 1) + (level % 2 == 1 ? 2 : 1) + 1;
  return 1200.0 + 2700.0 * space_bits / 27.0;
}

// The grey level a rendered pixel shows: the ramp 16 + 3i of 63, and white for 15.
int level_of_grey(int grey) {
  int best = 0;
  for (int level = 0; level < 16; ++level) {
    const int ramp = level == 15 ? 255 : (16 + 3 * level) * 255 / 63;
    if (std::abs(ramp - grey) < std::abs((best == 15 ? 255 : (16 + 3 * best) * 255 / 63) - grey))
      best = level;
  }
  return best;
}

// The most frequent level in a block of the screenshot.
int common_level(const pc::RgbImage& image, int x0, int y0, int x1, int y1) {
  std::map<int, int> counts;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) ++counts[level_of_grey(image.at(x, y)[0])];
  }
  return std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; })
      ->first;
}

bool write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::string error;
  auto sink = host::AudioFileSink::open(path.string(), kSampleRateHz, 16, &error);
  if (!sink) return false;
  sink->write(samples);
  return sink->close(&error);
}

// Receives a recording from start to end and returns the screen.
std::optional<pc::RgbImage> receive(const std::filesystem::path& recording,
                                    const test_support::TemporaryDirectory& directory) {
  host::SessionOptions options;
  options.tail = "1/V/+00";
  options.audio_in = recording;
  options.script = "0 key Enter";
  options.off_after_audio_seconds = 0.5;
  options.screenshot = directory.path() / "received.png";
  options.disk = directory.path();
  const host::SessionResult result = host::run_session(options);
  EXPECT_EQ(result.exit_code, 0) << result.error;
  std::string error;
  return host::read_png(*options.screenshot, &error);
}

TEST(Loopback, ReceivedPictureSentAgainComesBackAsTheTonesPredict) {
  test_support::TemporaryDirectory directory;
  // Four bands dark to light above, light to dark below.
  test_support::GreyPicture picture(128, std::vector<uint8_t>(240));
  for (int row = 0; row < 128; ++row) {
    for (int column = 0; column < 240; ++column) {
      const int band = column / kBandPixels;
      picture[row][column] = kBandLevels[row < 64 ? band : 3 - band];
    }
  }
  const auto signal = test_support::sstv_picture_signal(picture, kSampleRateHz, 2);
  const auto generated = directory.path() / "generated.wav";
  ASSERT_TRUE(write_wav(generated, signal));
  std::string error;
  const double signal_seconds = static_cast<double>(signal.size()) / kSampleRateHz;

  host::SessionOptions first;
  first.tail = "1/V/+00";
  first.audio_in = generated;
  first.audio_out = directory.path() / "sent.wav";
  first.disk = directory.path();
  const double t = signal_seconds + 0.5;
  first.script = "0 key Enter; " + std::to_string(t) + " shot " + (directory.path() / "first.png").string() +
                 "; +0.1 key K; +0.1 key T; +1 key R";
  first.off_after_transmit_seconds = 0.5;
  first.until_seconds = t + 30;
  const host::SessionResult sent = host::run_session(first);
  ASSERT_EQ(sent.exit_code, 0) << sent.error;
  EXPECT_LT(pc::to_seconds(sent.station_time), t + 12) << "one frame is sent, then the key stops it";

  const auto second_screen = receive(*first.audio_out, directory);
  ASSERT_TRUE(second_screen);

  const auto first_screen = host::read_png(directory.path() / "first.png", &error);
  ASSERT_TRUE(first_screen) << error;
  for (int band = 0; band < 4; ++band) {
    // A pixel of 234.375 us is 0.983 columns: band k spans columns 59k .. 59k + 58.
    const int x0 = 59 * band + 12;
    const int x1 = 59 * band + 46;
    for (int half = 0; half < 2; ++half) {
      const int y0 = half == 0 ? 28 : 92;
      const int y1 = y0 + 40;
      const int sent_level = kBandLevels[half == 0 ? band : 3 - band];
      const int first_level =
          received_level(test_support::level_frequency_hz(static_cast<uint8_t>(sent_level)));
      EXPECT_EQ(common_level(*first_screen, x0, y0, x1, y1), first_level)
          << "band " << band << " half " << half;
      const int second_level = received_level(transmitted_frequency_hz(first_level));
      EXPECT_EQ(common_level(*second_screen, x0, y0, x1, y1), second_level)
          << "band " << band << " half " << half;
    }
  }
}

// The operator's whole job: receive, choose the window with the mouse, clean it, write a
// caption with the font, send it; the recording of what was sent shows the caption.
TEST(Loopback, CaptionWrittenOnAReceivedPictureIsSent) {
  test_support::TemporaryDirectory directory;
  const test_support::GreyPicture picture(128, std::vector<uint8_t>(240, 5));
  const auto signal = test_support::sstv_picture_signal(picture, kSampleRateHz, 2);
  const auto generated = directory.path() / "generated.wav";
  ASSERT_TRUE(write_wav(generated, signal));
  std::string error;
  const double t = static_cast<double>(signal.size()) / kSampleRateHz + 0.5;

  host::SessionOptions first;
  first.tail = "1/V/+00";
  first.audio_in = generated;
  first.audio_out = directory.path() / "sent.wav";
  first.disk = directory.path();
  first.script = "0 key Enter; " + std::to_string(t) +
                 " key K"
                 // the format window: 8 s, the window's corners at (0, 16) and where the
                 // station puts the pointer, 240 x 128 further on
                 "; +0.1 key F; +0.1 key 8; +0.2 mouse 0 16; +0.1 press left; +0.1 release; +0.1 press right"
                 "; +0.1 release"
                 // the clean filter with value 4 over a uniform picture changes nothing
                 "; +0.2 key C; +0.2 key 4"
                 // F2: magnification 3; the left button picks level 13
                 "; +2 key F2; +0.1 mouse 20 100; +0.1 press left; +0.1 release; +0.1 type HI"
                 "; +0.5 press both; +0.1 release; +0.1 shot " +
                 (directory.path() / "captioned.png").string() + "; +0.2 key T; +1 key R";
  first.off_after_transmit_seconds = 0.5;
  first.until_seconds = t + 40;
  const host::SessionResult sent = host::run_session(first);
  ASSERT_EQ(sent.exit_code, 0) << sent.error;

  const auto second_screen = receive(*first.audio_out, directory);
  ASSERT_TRUE(second_screen);

  const auto captioned = host::read_png(directory.path() / "captioned.png", &error);
  ASSERT_TRUE(captioned) << error;
  const pc::RgbImage& screen = *second_screen;
  // Level 13 goes out as 2200 Hz and comes back as 11; the picture's 4 comes back as 3.
  const int caption_level = received_level(transmitted_frequency_hz(13));
  const auto bright = [&](const pc::RgbImage& image, int level, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) count += level_of_grey(image.at(x, y)[0]) == level ? 1 : 0;
    }
    return count;
  };
  // H at columns 20..43 and I at 50..73, rows 76..99: glyph pixels drawn as 3 x 3 blocks.
  const int drawn = bright(*captioned, 13, 20, 76, 74, 100);
  EXPECT_GT(drawn, 150);
  const int came_back = bright(screen, caption_level, 18, 74, 76, 103);
  EXPECT_GT(came_back, drawn / 2);
  EXPECT_EQ(bright(screen, caption_level, 120, 40, 230, 130), 0);  // nothing bright elsewhere
  EXPECT_EQ(common_level(screen, 120, 40, 230, 130), received_level(transmitted_frequency_hz(4)));
}

}  // namespace
