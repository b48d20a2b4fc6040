#include "host/picture/picture_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

#include "host/picture/png_image.h"
#include "host/picture/test_card.h"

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

TEST(GreyRampTest, LuminanceMapsLinearlyOntoTheLevels) {
  EXPECT_EQ(grey_of_level(0), 16 * 255 / 63);
  EXPECT_EQ(grey_of_level(14), 58 * 255 / 63);
  EXPECT_EQ(grey_of_level(15), 255);
  struct Case {
    uint8_t red, green, blue;
    uint8_t level;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {8, 8, 8, 0},
      {9, 9, 9, 1},
      {60, 60, 60, 4},
      {127, 127, 127, 7},
      {128, 128, 128, 8},
      {246, 246, 246, 14},
      {255, 255, 255, 15},
      {255, 0, 0, 4},  // pure red is dark: 76
                       // of 255
      {0, 255, 0, 9},  // 150 of 255
  };
  for (const Case& c : cases) {
    EXPECT_EQ(level_of_luminance(c.red, c.green, c.blue), c.level) << int{c.red} << "," << int{c.green};
  }
}

// A photograph's ramp of 256 greys keeps its shadows: every level gets its share, in order;
// a station screen (only the ramp's own greys) keeps its levels exactly.
TEST(GreyRampTest, AGreyRampFillsEveryLevelAndAScreenKeepsItsLevels) {
  pc::RgbImage ramp{256, 1, std::vector<uint8_t>(256 * 3)};
  for (int x = 0; x < 256; ++x)
    ramp.at(x, 0)[0] = ramp.at(x, 0)[1] = ramp.at(x, 0)[2] = static_cast<uint8_t>(x);
  const LevelPicture levels = quantise_image(ramp);
  std::array<int, kGreyLevels> counts{};
  for (int x = 0; x < 256; ++x) {
    ++counts[levels.at(x, 0)];
    if (x > 0) {
      EXPECT_GE(levels.at(x, 0), levels.at(x - 1, 0));
    }
  }
  for (int level = 0; level < kGreyLevels; ++level) {
    EXPECT_GE(counts[level], level == 0 || level == 15 ? 8 : 16) << level;
    EXPECT_LE(counts[level], 18) << level;
  }
  LevelPicture screen{kGreyLevels, 1, {}};
  for (int level = 0; level < kGreyLevels; ++level) screen.levels.push_back(static_cast<uint8_t>(level));
  pc::RgbImage shot = render_levels(screen);
  EXPECT_EQ(quantise_image(shot).levels, screen.levels);
  shot.at(0, 0)[0] = shot.at(0, 0)[1] = shot.at(0, 0)[2] = 1;  // one grey off the ramp: all by luminance
  EXPECT_EQ(quantise_image(shot).at(1, 0),
            level_of_luminance(grey_of_level(1), grey_of_level(1), grey_of_level(1)));
}

// A 4:3 picture with a white frame and a grey middle into the 8-second window of 240 x 128.
TEST(FitTest, AFourByThreePictureStretchedPaddedOrCropped) {
  LevelPicture picture{160, 120, std::vector<uint8_t>(160 * 120, 7)};
  for (int x = 0; x < 160; ++x) picture.at(x, 0) = picture.at(x, 119) = 15;
  for (int y = 0; y < 120; ++y) picture.at(0, y) = picture.at(159, y) = 15;
  struct Case {
    PictureFit fit;
    int x, y;
    uint8_t level;
  };
  const Case cases[] = {
      {PictureFit::Stretch, 0, 64, 15},
      {PictureFit::Stretch, 239, 64, 15},
      {PictureFit::Stretch, 120, 0, 15},
      {PictureFit::Stretch, 120, 127, 15},
      {PictureFit::Stretch, 120, 64, 7},
      // 170 columns wide, centred: black 35 columns each side, the frame at 35 and 204.
      {PictureFit::Pad, 34, 64, 0},
      {PictureFit::Pad, 35, 64, 15},
      {PictureFit::Pad, 204, 64, 15},
      {PictureFit::Pad, 205, 64, 0},
      {PictureFit::Pad, 120, 0, 15},
      {PictureFit::Pad, 120, 127, 15},
      // 85 of the 120 rows shown: the top and bottom frame are cut off, the sides stay.
      {PictureFit::Crop, 120, 0, 7},
      {PictureFit::Crop, 120, 127, 7},
      {PictureFit::Crop, 0, 64, 15},
      {PictureFit::Crop, 239, 64, 15},
  };
  for (const Case& c : cases) {
    const LevelPicture fitted = fit_levels(picture, 240, 128, c.fit);
    ASSERT_EQ(fitted.width, 240);
    ASSERT_EQ(fitted.height, 128);
    EXPECT_EQ(fitted.at(c.x, c.y), c.level) << static_cast<int>(c.fit) << " at " << c.x << "," << c.y;
  }
  EXPECT_EQ(fit_named("pad"), PictureFit::Pad);
  EXPECT_EQ(fit_named("fill"), std::nullopt);
}

// The fit straight from a four-plane file against the whole picture unpacked and then fitted:
// every screen, into windows smaller and larger than it and of other shapes, every fit.
TEST(FitTest, FromAPictureFileMatchesFittingTheUnpackedPicture) {
  std::mt19937 random(2212);
  const std::pair<int, int> windows[] = {{240, 128}, {480, 256}, {640, 464}, {1000, 700},
                                         {7, 3},     {1, 1},     {320, 900}};
  for (const PictureGeometry& geometry : kPictureGeometries) {
    std::vector<uint8_t> file(geometry.file_bytes());
    for (uint8_t& byte : file) byte = static_cast<uint8_t>(random());
    const LevelPicture unpacked = unpack_planes(file, geometry);
    for (const auto& [width, height] : windows) {
      for (const PictureFit fit : {PictureFit::Stretch, PictureFit::Pad, PictureFit::Crop}) {
        const LevelPicture fitted = fit_picture_file(file, geometry, width, height, fit);
        const LevelPicture reference = fit_levels(unpacked, width, height, fit);
        ASSERT_EQ(fitted.width, reference.width);
        ASSERT_EQ(fitted.height, reference.height);
        ASSERT_EQ(fitted.levels, reference.levels)
            << geometry.width << "x" << geometry.height << " into " << width << "x" << height << ", fit "
            << static_cast<int>(fit);
      }
    }
  }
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

// The planes byte by byte against their definition, and the levels read straight from a file
// against the levels of the picture the file shows.
TEST_P(RoundTripTest, PlanesHoldTheLevelsBitByBitAndReadBackWithoutColour) {
  const PictureGeometry geometry = GetParam();
  const LevelPicture picture = random_levels(geometry, 11);
  const std::vector<uint8_t> file = pack_planes(picture);
  ASSERT_EQ(file.size(), geometry.file_bytes());
  for (int y = 0; y < geometry.height; ++y) {
    for (int x = 0; x < geometry.width; ++x) {
      for (int k = 0; k < 4; ++k) {
        const uint8_t byte =
            file[k * geometry.plane_bytes() + static_cast<size_t>(y) * geometry.bytes_per_row() + x / 8];
        ASSERT_EQ((byte >> (7 - x % 8)) & 1, (picture.at(x, y) >> k) & 1) << x << "," << y << " plane " << k;
      }
    }
  }
  std::string error;
  const std::optional<LevelPicture> straight = levels_of_picture_file(file, &error);
  const std::optional<pc::RgbImage> shown = image_of_picture_file(file, &error);
  ASSERT_TRUE(straight && shown) << error;
  EXPECT_EQ(straight->levels, picture.levels);
  EXPECT_EQ(straight->levels, quantise_image(*shown).levels);
  EXPECT_EQ(unpack_planes(file, geometry).levels, picture.levels);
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

// A picture packed into a screen gives the planes of the screen with the picture copied in: a
// window that ends inside a byte, one that fills the width, one cut off by the bottom edge.
TEST_F(PictureConvertTest, APicturePackedIntoAScreenIsThatScreenPacked) {
  const struct {
    int width;
    int height;
    int top;
  } cases[] = {{13, 7, 16}, {240, 128, 16}, {640, 464, 16}, {8, 30, 190}, {320, 200, 0}};
  for (const auto& c : cases) {
    const LevelPicture picture = random_levels(PictureGeometry{c.width, c.height}, 5);
    LevelPicture screen = blank_level_picture(c.width <= 320 ? kPicture320x200 : kPicture640x480);
    const PictureGeometry geometry{screen.width, screen.height};
    for (int y = 0; y < c.height && c.top + y < screen.height; ++y) {
      for (int x = 0; x < c.width; ++x) screen.at(x, c.top + y) = picture.at(x, y);
    }
    EXPECT_EQ(pack_planes_at(picture, geometry, c.top), pack_planes(screen)) << c.width << "x" << c.height;
  }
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
  const std::optional<LevelPicture> levels = levels_of_picture_file(file, &error);
  ASSERT_TRUE(levels) << error;
  EXPECT_EQ(levels->levels, quantise_image(*image).levels);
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

TEST_F(PictureConvertTest, APngOfAnotherSizeIsFittedToTheScreen) {
  pc::RgbImage image{100, 80, std::vector<uint8_t>(100 * 80 * 3, 128)};
  for (int y = 0; y < 80; ++y) image.at(0, y)[0] = image.at(0, y)[1] = image.at(0, y)[2] = 255;
  ASSERT_TRUE(write_png(directory / "small.png", image, nullptr));
  std::string error;
  ASSERT_TRUE(convert_picture(directory / "small.png", directory / "OUT.PIC", std::nullopt, &error)) << error;
  const LevelPicture stretched = unpack_planes(read_file(directory / "OUT.PIC"), kPicture640x480);
  EXPECT_EQ(stretched.at(0, 240), 15);
  EXPECT_EQ(stretched.at(320, 240), 8);
  // 5:4 into 640 x 350 padded: 437 columns in the middle.
  ASSERT_TRUE(convert_picture(directory / "small.png", directory / "EGA.PIC", kPicture640x350, &error,
                              PictureFit::Pad))
      << error;
  const LevelPicture padded = unpack_planes(read_file(directory / "EGA.PIC"), kPicture640x350);
  EXPECT_EQ(padded.at(100, 175), 0);
  EXPECT_EQ(padded.at(101, 175), 15);
  EXPECT_EQ(padded.at(320, 175), 8);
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
