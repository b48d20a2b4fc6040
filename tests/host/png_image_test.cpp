#include "host/picture/png_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Small PNG files made outside the program, one per colour type the reader must convert.
const std::vector<uint8_t> kGrey2x2 = {  // 8-bit grey: 0, 255 / 100, 200
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x57,
    0xDD, 0x52, 0xF8, 0x00, 0x00, 0x00, 0x0E, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60,
    0xF8, 0xCF, 0x90, 0x72, 0x02, 0x00, 0x05, 0x92, 0x02, 0x2C, 0x63, 0x2C, 0xFA, 0x85, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
const std::vector<uint8_t> kPalette3x1 = {  // 2-bit palette red, green, blue; pixels 2, 0, 1
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x66,
    0x8E, 0xFC, 0x27, 0x00, 0x00, 0x00, 0x09, 0x50, 0x4C, 0x54, 0x45, 0xFF, 0x00, 0x00, 0x00,
    0xFF, 0x00, 0x00, 0x00, 0xFF, 0x2D, 0x4A, 0xCD, 0x8A, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44,
    0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x01, 0x00, 0x00, 0x86, 0x00, 0x85, 0xBC, 0xF5, 0xCD,
    0xD6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
const std::vector<uint8_t> kRgba16Bit1x1 = {  // 16-bit RGBA 1234 5678 9ABC FFFF
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x10, 0x06, 0x00, 0x00, 0x00, 0x4F,
    0x85, 0x18, 0xCA, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x10,
    0x32, 0x09, 0xAB, 0x98, 0xB5, 0xE7, 0xFF, 0x7F, 0x00, 0x0D, 0xFA, 0x04, 0x69, 0xD8, 0x2A,
    0xB5, 0x23, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

class PngImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = fs::temp_directory_path() /
                ("korapix_png_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory);
    fs::create_directories(directory);
  }
  void TearDown() override { fs::remove_all(directory); }

  fs::path write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path file = directory / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  std::vector<uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path directory;
};

pc::RgbImage noise_image(int width, int height) {
  pc::RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  std::mt19937 generator(12345);
  for (auto& byte : image.pixels) byte = static_cast<uint8_t>(generator());
  return image;
}

TEST_F(PngImageTest, RoundTripIsExact) {
  const pc::RgbImage image = noise_image(37, 19);
  std::string error;
  ASSERT_TRUE(host::write_png(directory / "noise.png", image, &error)) << error;
  EXPECT_FALSE(fs::exists(directory / "noise.png.partial"));
  const auto back = host::read_png(directory / "noise.png", &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->width, 37);
  EXPECT_EQ(back->height, 19);
  EXPECT_EQ(back->pixels, image.pixels);
}

// Each image is stored in the smallest form that keeps its pixels: the IHDR's bit depth and
// colour type (bytes 24 and 25 of the file) tell which, and reading back gives every pixel.
TEST_F(PngImageTest, WritesTheSmallestExactForm) {
  struct Case {
    const char* name;
    int colours;  // distinct colours drawn at random
    bool grey;
    int width;
    uint8_t bit_depth;
    uint8_t colour_type;
  };
  const Case cases[] = {
      {"one colour", 1, false, 1, 4, 3},      {"sixteen colours", 16, false, 33, 4, 3},
      {"sixteen greys", 16, true, 640, 4, 3}, {"seventeen greys", 17, true, 35, 8, 0},
      {"256 greys", 256, true, 64, 8, 0},     {"seventeen colours", 17, false, 35, 8, 2},
  };
  std::mt19937 generator(77);
  for (const Case& c : cases) {
    std::vector<std::array<uint8_t, 3>> colours;
    for (int i = 0; i < c.colours; ++i) {
      const auto level = static_cast<uint8_t>(c.colours == 256 ? i : generator());
      colours.push_back(c.grey ? std::array<uint8_t, 3>{level, level, level}
                               : std::array<uint8_t, 3>{static_cast<uint8_t>(i * 15), level,
                                                        static_cast<uint8_t>(generator())});
    }
    const int height = 7;
    pc::RgbImage image{c.width, height, std::vector<uint8_t>(static_cast<size_t>(c.width) * height * 3)};
    for (int i = 0; i < c.width * height; ++i) {
      // Every colour appears at least once, the rest at random.
      const auto& colour = colours[i < c.colours ? i : generator() % colours.size()];
      std::copy(colour.begin(), colour.end(), image.pixels.begin() + 3 * i);
    }
    std::string error;
    ASSERT_TRUE(host::write_png(directory / "form.png", image, &error)) << error;
    const std::vector<uint8_t> bytes = read_bytes(directory / "form.png");
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes[24], c.bit_depth) << c.name;
    EXPECT_EQ(bytes[25], c.colour_type) << c.name;
    const auto back = host::read_png(directory / "form.png", &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->pixels, image.pixels) << c.name;
  }
}

TEST_F(PngImageTest, OtherColourTypesArriveAsEightBitRgb) {
  struct Case {
    const char* name;
    const std::vector<uint8_t>* file;
    int width;
    int height;
    std::vector<uint8_t> pixels;
  };
  const Case cases[] = {
      {"grey.png", &kGrey2x2, 2, 2, {0, 0, 0, 255, 255, 255, 100, 100, 100, 200, 200, 200}},
      {"palette.png", &kPalette3x1, 3, 1, {0, 0, 255, 255, 0, 0, 0, 255, 0}},
      {"rgba16.png", &kRgba16Bit1x1, 1, 1, {0x12, 0x56, 0x9A}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto image = host::read_png(write_bytes(c.name, *c.file), &error);
    ASSERT_TRUE(image) << c.name << ": " << error;
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
    EXPECT_EQ(image->pixels, c.pixels) << c.name;
  }
}

TEST_F(PngImageTest, DamagedFilesGiveAnErrorNotAPicture) {
  std::string error;
  ASSERT_TRUE(host::write_png(directory / "whole.png", noise_image(64, 64), &error)) << error;
  const std::vector<uint8_t> whole = read_bytes(directory / "whole.png");

  std::vector<uint8_t> corrupted = whole;
  corrupted[corrupted.size() / 2] ^= 0xFF;  // breaks the compressed data or its checksum
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"truncated.png",
       std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2))},
      {"header_only.png", std::vector<uint8_t>(whole.begin(), whole.begin() + 20)},
      {"signature_only.png", std::vector<uint8_t>(whole.begin(), whole.begin() + 8)},
      {"corrupted.png", corrupted},
      {"text.png", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}},
      {"empty.png", {}},
  };
  for (const Case& c : cases) {
    error.clear();
    const fs::path file = write_bytes(c.name, c.bytes);
    EXPECT_FALSE(host::read_png(file, &error)) << c.name;
    EXPECT_NE(error.find(c.name), std::string::npos) << c.name << ": " << error;
  }
  EXPECT_FALSE(host::read_png(directory / "missing.png", &error));
  EXPECT_NE(error.find("missing.png"), std::string::npos);
}

TEST_F(PngImageTest, WriteFailuresAreReportedAndKeepTheOldFile) {
  std::string error;
  EXPECT_FALSE(host::write_png(directory / "no_such_dir" / "a.png", noise_image(2, 2), &error));
  EXPECT_FALSE(error.empty());

  const fs::path kept = write_bytes("kept.png", kGrey2x2);
  pc::RgbImage wrong_size = noise_image(4, 4);
  wrong_size.pixels.pop_back();
  error.clear();
  EXPECT_FALSE(host::write_png(kept, wrong_size, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read_bytes(kept), kGrey2x2);
  EXPECT_FALSE(host::write_png(directory / "empty.png", pc::RgbImage{}, nullptr));
}

}  // namespace
