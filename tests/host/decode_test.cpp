// Whole receptions of the bundled over-the-air recording, on every display, and with noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "host/audio_file.h"
#include "host/png_image.h"
#include "host/session.h"
#include "support/station_fixture.h"

namespace {

const std::filesystem::path kRecording = std::filesystem::path(KORAPIX_SAMPLES_DIR) / "Robot_12_BW.wav";

// Luminance 0..255 of the screen, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<double> grey;
  double at(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
};

Picture decode(const std::filesystem::path& recording, const char* tail, const char* extra_keys,
               const test_support::TemporaryDirectory& directory) {
  host::SessionOptions options;
  options.tail = tail;
  options.audio_in = recording;
  options.script = std::string("0 key Enter") + extra_keys;
  options.off_after_audio_seconds = 0.5;
  options.screenshot = directory.path() / "screen.png";
  options.disk = directory.path();
  const host::SessionResult result = host::run_session(options);
  EXPECT_EQ(result.exit_code, 0) << result.error;
  std::string error;
  const auto image = host::read_png(*options.screenshot, &error);
  EXPECT_TRUE(image) << error;
  Picture picture;
  if (!image) return picture;
  picture.width = image->width;
  picture.height = image->height;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const uint8_t* p = image->at(x, y);
      picture.grey.push_back((p[0] + p[1] + p[2]) / 3.0);
    }
  }
  return picture;
}

// Correlation of two pictures over a region, each sampled on the region's own grid.
double correlation(const Picture& a, int ax, int ay, int aw, int ah, const Picture& b, int bx, int by, int bw,
                   int bh) {
  constexpr int kGrid = 64;
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const int n = kGrid * kGrid;
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      const double va = a.at(ax + i * aw / kGrid, ay + j * ah / kGrid);
      const double vb = b.at(bx + i * bw / kGrid, by + j * bh / kGrid);
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
    }
  }
  const double cov = sab / n - (sa / n) * (sb / n);
  const double var_a = saa / n - (sa / n) * (sa / n);
  const double var_b = sbb / n - (sb / n) * (sb / n);
  return cov / std::sqrt(var_a * var_b);
}

double spread(const Picture& p, int x0, int y0, int x1, int y1) {
  double sum = 0, squares = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      sum += p.at(x, y);
      squares += p.at(x, y) * p.at(x, y);
      ++n;
    }
  }
  return std::sqrt(squares / n - (sum / n) * (sum / n));
}

class SampleDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::TemporaryDirectory directory;
    vga_ = new Picture(decode(kRecording, "1/V/+00", "", directory));
  }
  static void TearDownTestSuite() { delete vga_; }
  static Picture* vga_;
};

Picture* SampleDecode::vga_ = nullptr;

// The 120 lines land from row 16 on, about 390 columns wide; nothing lies right of them.
TEST_F(SampleDecode, PictureLandsWhereTheLineTimingPutsIt) {
  const Picture& vga = *vga_;
  ASSERT_EQ(vga.width, 640);
  EXPECT_GT(spread(vga, 10, 20, 380, 130), 25.0);    // a picture, not a flat area
  EXPECT_LT(spread(vga, 420, 20, 630, 130), 1.0);    // untouched right of the lines
  EXPECT_LT(spread(vga, 0, 150, 630, 470), 1.0);     // and below the last line
  // The last column written on the picture rows lies near 390.
  int rightmost = 0;
  for (int y = 30; y < 120; ++y) {
    for (int x = 630; x > 0; --x) {
      if (std::abs(vga.at(x, y) - vga.at(639, y)) > 1.0) {
        rightmost = std::max(rightmost, x);
        break;
      }
    }
  }
  EXPECT_NEAR(rightmost, 392, 12);
}

TEST_F(SampleDecode, EveryDisplayShowsTheSamePicture) {
  struct Case {
    const char* tail;
    const char* keys;
    int width;  // of the picture on that screen
    int top;
    int rows;
  };
  // EGA 640 x 350 and 640 x 200; CGA and Hercules halve or keep the columns by their timing.
  const Case cases[] = {
      {"1/V/+00", "; 0 key E", 390, 16, 118},
      {"1/V/+00", "; 0 key C", 390, 16, 118},
      {"1/C/+00", "", 195, 16, 118},
      {"1/H/+00", "", 390, 16, 118},
  };
  for (const Case& c : cases) {
    test_support::TemporaryDirectory directory;
    const Picture picture = decode(kRecording, c.tail, c.keys, directory);
    ASSERT_GT(picture.width, 0);
    const int rows = std::min(c.rows, picture.height - c.top - 1);
    const double r = correlation(*vga_, 4, 18, 380, rows - 4, picture, 4 * c.width / 390, c.top + 2,
                                 c.width * 380 / 390, rows - 4);
    EXPECT_GT(r, 0.6) << c.tail << c.keys;
  }
}

// White noise over the whole audio band at a tenth of the signal's power.
TEST_F(SampleDecode, StillRecognisableAtTenDecibelsSignalToNoise) {
  test_support::TemporaryDirectory directory;
  std::string error;
  auto source = host::AudioFileSource::open(kRecording.string(), &error);
  ASSERT_TRUE(source) << error;
  std::vector<float> samples;
  std::vector<float> block(4096);
  while (const size_t count = source->read(block)) samples.insert(samples.end(), block.begin(), block.begin() + count);
  double power = 0;
  for (float s : samples) power += s * s;
  power /= static_cast<double>(samples.size());
  std::mt19937 random(12345);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::sqrt(power / 10.0)));
  for (float& s : samples) s += noise(random);
  const auto noisy = directory.path() / "noisy.wav";
  auto sink = host::AudioFileSink::open(noisy.string(), source->sample_rate_hz(), 32, &error);
  ASSERT_TRUE(sink) << error;
  sink->write(samples);
  ASSERT_TRUE(sink->close(&error)) << error;
  const Picture picture = decode(noisy, "1/V/+00", "", directory);
  EXPECT_GT(correlation(*vga_, 4, 18, 380, 110, picture, 4, 18, 380, 110), 0.5);
}

}  // namespace
