#include "host/picture_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "host/png_image.h"
#include "host/test_card.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class PictureConvertTest : public ::testing::Test {
 protected:
  PictureConvertTest() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        "korapix_convert_" + std::string(test->name()) + "_" + std::to_string(std::random_device{}());
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests are named A/0
    directory = fs::temp_directory_path() / name;
    fs::create_directories(directory);
  }
  ~PictureConvertTest() override {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static LevelPicture random_levels(PictureGeometry geometry, uint32_t seed) {
    std::mt19937 random(seed);
    LevelPicture picture = blank_level_picture(geometry);
    for (uint8_t& level : picture.levels) level = static_cast<uint8_t>(random() % kGreyLevels);
    return picture;
  }

  fs::path directory;
};

TEST(GreyRampTest, EveryLevelIsNearestToItsOwnGrey) {
  for (int level = 0; level < kGreyLevels; ++level) {
    const uint8_t grey = grey_of_level(level);
    EXPECT_EQ(nearest_level(grey, grey, grey), level);
  }
  EXPECT_EQ(grey_of_level(0), 16 * 255 / 63);
  EXPECT_EQ(grey_of_level(14), 58 * 255 / 63);
  EXPECT_EQ(grey_of_level(15), 255);
  EXPECT_EQ(nearest_level(0, 0, 0), 0);
  EXPECT_EQ(nearest_level(255, 0, 0), 1);  // pure red is dark: 76 of 255
  EXPECT_EQ(nearest_level(0, 255, 0), 7);  // 150 of 255
}

class RoundTripTest : public PictureConvertTest, public ::testing::WithParamInterface<PictureGeometry> {};

TEST_P(RoundTripTest, PngToPictureFileToPngIsExactForSixteenLevels) {
  const PictureGeometry geometry = GetParam();
  const LevelPicture picture = random_levels(geometry, 7);
  const pc::RgbImage original = render_levels(picture);
  ASSERT_TRUE(write_png(directory / "in.png", original, nullptr));
  std::string error;
  ASSERT_TRUE(convert_picture(directory / "in.png", directory / "PICTURE.000", std::nullopt, &error))
      << error;
  const std::vector<uint8_t> file = read_file(directory / "PICTURE.000");
  ASSERT_EQ(file.size(), geometry.file_bytes());
  EXPECT_EQ(unpack_planes(file, geometry).levels, picture.levels);
  ASSERT_TRUE(convert_picture(directory / "PICTURE.000", directory / "out.png", std::nullopt, &error))
      << error;
  const std::optional<pc::RgbImage> back = read_png(directory / "out.png", &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->width, geometry.width);
  EXPECT_EQ(back->height, geometry.height);
  EXPECT_EQ(back->pixels, original.pixels);
}

INSTANTIATE_TEST_SUITE_P(Screens, RoundTripTest, ::testing::ValuesIn(kPictureGeometries));

TEST(PlanePackingTest, PlaneKHoldsBitKWithTheLeftmostPixelInBitSeven) {
  LevelPicture picture = blank_level_picture(kPicture320x200);
  picture.at(0, 0) = 0b0101;  // planes 0 and 2
  picture.at(9, 1) = 0b1010;  // planes 1 and 3, row 1 byte 1 bit 6
  const std::vector<uint8_t> file = pack_planes(picture);
  const size_t plane = kPicture320x200.plane_bytes();
  EXPECT_EQ(file[0 * plane + 0], 0x80);
  EXPECT_EQ(file[1 * plane + 0], 0x00);
  EXPECT_EQ(file[2 * plane + 0], 0x80);
  EXPECT_EQ(file[1 * plane + 41], 0x40);
  EXPECT_EQ(file[3 * plane + 41], 0x40);
  EXPECT_EQ(file[0 * plane + 41], 0x00);
}

TEST(GeometryTest, NamesAndSizes) {
  EXPECT_EQ(geometry_named("640x350"), kPicture640x350);
  EXPECT_EQ(geometry_named("0Dh"), kPicture320x200);
  EXPECT_EQ(geometry_named("12"), kPicture640x480);
  EXPECT_EQ(geometry_named("0e"), kPicture640x200);
  EXPECT_EQ(geometry_named("05"), std::nullopt);
  EXPECT_EQ(geometry_named("h"), std::nullopt);
  EXPECT_EQ(geometry_named("800x600"), std::nullopt);
  EXPECT_EQ(geometry_of_file_size(112000), kPicture640x350);
  EXPECT_EQ(geometry_of_file_size(112001), std::nullopt);
}

TEST_F(PictureConvertTest, AHerculesFileBecomesA720PixelWideImageWithADarkShortRow) {
  std::vector<uint8_t> file(62, 0x55);  // the header is not looked at
  std::vector<uint8_t> row(90, 0);
  row[0] = 0x80;   // pixel 0
  row[89] = 0x01;  // pixel 719
  file.insert(file.end(), row.begin(), row.end());
  file.push_back(0xFF);  // a row of one byte: pixels 0-7 lit, the rest dark
  write_file(directory / "HERC.PIC", file);
  std::string error;
  ASSERT_TRUE(convert_picture(directory / "HERC.PIC", directory / "herc.png", std::nullopt, &error)) << error;
  const std::optional<pc::RgbImage> image = read_png(directory / "herc.png", &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->width, 720);
  ASSERT_EQ(image->height, 2);
  EXPECT_EQ(image->at(0, 0)[0], 255);
  EXPECT_EQ(image->at(1, 0)[0], 0);
  EXPECT_EQ(image->at(719, 0)[0], 255);
  EXPECT_EQ(image->at(7, 1)[0], 255);
  EXPECT_EQ(image->at(8, 1)[0], 0);
  EXPECT_EQ(image->at(719, 1)[0], 0);
}

struct BadInput {
  const char* name;
  const char* in;
  const char* out;
  std::vector<uint8_t> in_bytes;  // written to IN unless empty and named "missing"
  const char* error_part;
};

class BadInputTest : public PictureConvertTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, FailsWithAClearErrorAndWritesNothing) {
  const BadInput& bad = GetParam();
  if (std::string(bad.name) != "Missing") write_file(directory / bad.in, bad.in_bytes);
  std::string error;
  EXPECT_FALSE(convert_picture(directory / bad.in, directory / bad.out, std::nullopt, &error));
  EXPECT_NE(error.find(bad.error_part), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(directory / bad.out));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(BadInput{"Missing", "NONE.PIC", "out.png", {}, "cannot read"},
                      BadInput{"WrongFileSize", "ODD.PIC", "out.png", std::vector<uint8_t>(40000, 1),
                               "40000 bytes"},
                      BadInput{"HeaderOnly", "HERC.PIC", "out.png", std::vector<uint8_t>(62, 1), "62 bytes"},
                      BadInput{"NotAPng", "fake.png", "OUT.PIC", std::vector<uint8_t>(100, 7), "fake.png"},
                      BadInput{"NoPngSide", "A.PIC", "B.PIC", std::vector<uint8_t>(32000, 0), ".png"}),
    [](const ::testing::TestParamInfo<BadInput>& test_case) { return std::string(test_case.param.name); });

TEST_F(PictureConvertTest, APngOfAnotherSizeIsRefused) {
  pc::RgbImage image{100, 80, std::vector<uint8_t>(100 * 80 * 3, 128)};
  ASSERT_TRUE(write_png(directory / "small.png", image, nullptr));
  std::string error;
  EXPECT_FALSE(convert_picture(directory / "small.png", directory / "OUT.PIC", std::nullopt, &error));
  EXPECT_NE(error.find("100x80"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(directory / "OUT.PIC"));
  const pc::RgbImage vga{640, 480, std::vector<uint8_t>(640 * 480 * 3, 128)};
  ASSERT_TRUE(write_png(directory / "vga.png", vga, nullptr));
  EXPECT_FALSE(convert_picture(directory / "vga.png", directory / "OUT.PIC", kPicture640x350, &error));
  EXPECT_NE(error.find("640x350"), std::string::npos) << error;
}

TEST(TestCardTest, ItsBytesDecodeToTheSixteenGreySteps) {
  const std::vector<uint8_t> file = test_card_picture_file();
  ASSERT_EQ(file.size(), 153600u);
  const LevelPicture card = unpack_planes(file, kPicture640x480);
  for (int level = 0; level < kGreyLevels; ++level) {
    for (int y : {kTestCardStepsTop, kTestCardStepsBottom}) {
      for (int x : {level * kTestCardStepWidth, level * kTestCardStepWidth + kTestCardStepWidth - 1}) {
        EXPECT_EQ(card.at(x, y), level) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(card.at(320, kTestCardStepsTop - 1), 0);  // dark under the status line
}

TEST(TestCardTest, ItHasFineLinesTheNameAndCircles) {
  const LevelPicture card = test_card_levels();
  const int y = kTestCardLinesTop + 10;
  EXPECT_NE(card.at(0, y), card.at(1, y));  // one-pixel vertical lines
  EXPECT_EQ(card.at(0, y), card.at(2, y));
  EXPECT_NE(card.at(400, kTestCardLinesTop), card.at(400, kTestCardLinesTop + 1));  // horizontal
  // Seven glyphs of at least ten font pixels each, every font pixel 8x8 screen pixels.
  int lit_in_name = 0;
  for (int yy = kTestCardNameTop; yy < kTestCardNameTop + 8 * kTestCardNameScale; ++yy) {
    for (int x = 0; x < card.width; ++x) lit_in_name += card.at(x, yy) == 15;
  }
  EXPECT_GT(lit_in_name, 7 * 10 * kTestCardNameScale * kTestCardNameScale);
  int lit_on_circle_row = 0;
  for (int x = 0; x < card.width; ++x) lit_on_circle_row += card.at(x, 352) == 15;
  EXPECT_GE(lit_on_circle_row, 8);  // four circles crossed twice each
}

}  // namespace
}  // namespace host
