// Whole receptions, on every display and with noise, of the shared over-the-air recording and
// of a generated one in the station's own 8-second format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "host/audio/audio_file.h"
#include "host/picture/png_image.h"
#include "host/run/session.h"
#include "support/samples.h"
#include "support/station_fixture.h"

namespace {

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

// A recording and where its picture lands on the VGA screen.
struct Source {
  const char* name;
  int rightmost_column;  // the last column the lines reach
  int last_row;          // the last screen row of the picture
};

const Source kSources[] = {
    {"shared_recording", 392, 135},  // 120 lines of about 390 columns from row 16 on
    {"generated", 234, 143},         // 128 lines of 240 pixels, one column each, from row 16 on
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class DecodeTest : public ::testing::TestWithParam<Source> {
 protected:
  // The recording of the case, or empty (the test then skips).
  std::filesystem::path recording() {
    if (std::string(GetParam().name) == "generated") {
      const auto file = directory_.path() / "generated.wav";
      EXPECT_TRUE(test_support::write_generated_recording(file, test_support::structured_picture()));
      return file;
    }
    return test_support::sample_recording("Robot_12_BW.wav", &missing_);
  }
  // The VGA reception of the case's recording, decoded once.
  const Picture& vga(const std::filesystem::path& file) {
    static std::map<std::string, Picture> decoded;
    auto found = decoded.find(GetParam().name);
    if (found == decoded.end()) {
      test_support::TemporaryDirectory directory;
      found = decoded.emplace(GetParam().name, decode(file, "1/V/+00", "", directory)).first;
    }
    return found->second;
  }
  test_support::TemporaryDirectory directory_;
  std::string missing_;
};

#define RECORDING_OR_SKIP(variable)                   \
  const std::filesystem::path variable = recording(); \
  if (variable.empty()) GTEST_SKIP() << missing_

// The lines land from row 16 on, as wide as the line timing makes them; nothing lies right of
// them or below the last.
TEST_P(DecodeTest, PictureLandsWhereTheLineTimingPutsIt) {
  RECORDING_OR_SKIP(file);
  const Source& source = GetParam();
  const Picture& picture = vga(file);
  ASSERT_EQ(picture.width, 640);
  // The last column written, row by row; the middle of them.
  std::vector<int> rightmost;
  for (int y = 30; y < source.last_row - 15; ++y) {
    int x = 630;
    while (x > 0 && std::abs(picture.at(x, y) - picture.at(639, y)) <= 1.0) --x;
    rightmost.push_back(x);
  }
  std::nth_element(rightmost.begin(), rightmost.begin() + rightmost.size() / 2, rightmost.end());
  int last_row = 0;
  for (int y = 16; y < 480; ++y) {
    if (spread(picture, 0, y, 640, y + 1) > 1.0) last_row = y;
  }
  EXPECT_NEAR(rightmost[rightmost.size() / 2], source.rightmost_column, 6);
  EXPECT_NEAR(last_row, source.last_row, 3);
  EXPECT_GT(spread(picture, 10, 20, source.rightmost_column - 12, source.last_row - 10), 25.0);  // a picture
  EXPECT_LT(spread(picture, source.rightmost_column + 28, 20, 630, source.last_row - 10), 1.0);
  EXPECT_LT(spread(picture, 0, source.last_row + 6, 630, 470), 1.0);
}

TEST_P(DecodeTest, EveryDisplayShowsTheSamePicture) {
  RECORDING_OR_SKIP(file);
  const Source& source = GetParam();
  struct Case {
    const char* tail;
    const char* keys;
    int columns_of_390;  // the width on that screen of a line 390 columns wide on VGA
  };
  // EGA 640 x 350 and 640 x 200; CGA and Hercules halve or keep the columns by their timing.
  const Case cases[] = {
      {"1/V/+00", "; 0 key E", 390},
      {"1/V/+00", "; 0 key C", 390},
      {"1/C/+00", "", 195},
      {"1/H/+00", "", 390},
  };
  const Picture& reference = vga(file);
  const int width = source.rightmost_column - 2;
  const int top = 16;
  for (const Case& c : cases) {
    test_support::TemporaryDirectory directory;
    const Picture picture = decode(file, c.tail, c.keys, directory);
    ASSERT_GT(picture.width, 0);
    const int rows = std::min(source.last_row - top - 1, picture.height - top - 1);
    const int columns = width * c.columns_of_390 / 390;
    const double r = correlation(reference, 4, top + 2, width - 10, rows - 4, picture, 4 * columns / width,
                                 top + 2, columns * (width - 10) / width, rows - 4);
    EXPECT_GT(r, 0.6) << c.tail << c.keys;
  }
}

// White noise over the whole audio band at a tenth of the signal's power.
TEST_P(DecodeTest, StillRecognisableAtTenDecibelsSignalToNoise) {
  RECORDING_OR_SKIP(file);
  const Source& source = GetParam();
  std::string error;
  auto audio = host::AudioFileSource::open(file.string(), &error);
  ASSERT_TRUE(audio) << error;
  std::vector<float> samples;
  std::vector<float> block(4096);
  while (const size_t count = audio->read(block))
    samples.insert(samples.end(), block.begin(), block.begin() + count);
  // The signal's power, over the part that is not the silence around it.
  double power = 0;
  size_t sounding = 0;
  for (float s : samples) {
    power += s * s;
    if (s != 0.0f) ++sounding;
  }
  power /= static_cast<double>(std::max<size_t>(sounding, 1));
  std::mt19937 random(12345);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::sqrt(power / 10.0)));
  for (float& s : samples) s += noise(random);
  const auto noisy = directory_.path() / "noisy.wav";
  auto sink = host::AudioFileSink::open(noisy.string(), audio->sample_rate_hz(), 32, &error);
  ASSERT_TRUE(sink) << error;
  sink->write(samples);
  ASSERT_TRUE(sink->close(&error)) << error;
  const Picture picture = decode(noisy, "1/V/+00", "", directory_);
  const int width = source.rightmost_column - 12;
  const int rows = source.last_row - 30;
  EXPECT_GT(correlation(vga(file), 4, 18, width, rows, picture, 4, 18, width, rows), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Recordings, DecodeTest, ::testing::ValuesIn(kSources),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
