// Pictures to send or convert told by their content: PNG and JPEG by their signatures, the
// station's picture files by their size; JPEG read through libjpeg.
#include "host/picture/picture_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "host/picture/jpeg_image.h"
#include "host/picture/picture_convert.h"
#include "host/picture/png_image.h"
#include "host/run/commands.h"
#include "support/korapix_program.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;

// Black on the left half, white on the right.
pc::RgbImage halves(int width, int height) {
  pc::RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 0)};
  for (int y = 0; y < height; ++y) {
    for (int x = width / 2; x < width; ++x) std::fill_n(image.at(x, y), 3, uint8_t{255});
  }
  return image;
}

// The tests' JPEGs, written with libjpeg's own compressor: colour, or grey (one component).
void write_jpeg(const fs::path& path, const pc::RgbImage& image, bool grey) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct jpeg;
  jpeg_error_mgr errors;
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  jpeg_stdio_dest(&jpeg, file);
  jpeg.image_width = static_cast<JDIMENSION>(image.width);
  jpeg.image_height = static_cast<JDIMENSION>(image.height);
  jpeg.input_components = grey ? 1 : 3;
  jpeg.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, 95, TRUE);
  jpeg_start_compress(&jpeg, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
  while (jpeg.next_scanline < jpeg.image_height) {
    const uint8_t* rgb = image.at(0, static_cast<int>(jpeg.next_scanline));
    if (grey) {
      for (int x = 0; x < image.width; ++x) row[static_cast<size_t>(x)] = rgb[3 * x];
    } else {
      std::copy(rgb, rgb + row.size(), row.begin());
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&jpeg, &pointer, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  std::fclose(file);
}

std::vector<char> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(JpegPictures, ColourAndGreyJpegsReadAsTheirPixels) {
  test_support::TemporaryDirectory directory;
  for (const bool grey : {false, true}) {
    const fs::path file = directory.path() / (grey ? "grey.jpg" : "colour.jpg");
    write_jpeg(file, halves(64, 48), grey);
    std::string error;
    const auto image = host::read_jpeg(file, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    for (int y = 0; y < 48; y += 7) {
      for (const int x : {0, 20, 28}) EXPECT_LE(image->at(x, y)[0], 8) << grey << " " << x << " " << y;
      for (const int x : {36, 44, 63}) EXPECT_GE(image->at(x, y)[1], 247) << grey << " " << x << " " << y;
    }
  }
}

TEST(JpegPictures, ADamagedOrCutJpegIsRefusedWithItsName) {
  test_support::TemporaryDirectory directory;
  const fs::path whole = directory.path() / "whole.jpg";
  write_jpeg(whole, halves(64, 48), false);
  const std::vector<char> bytes = bytes_of(whole);
  const fs::path cut = directory.path() / "cut.jpg";
  write_bytes(cut, std::string_view(bytes.data(), bytes.size() / 2));
  const fs::path damaged = directory.path() / "damaged.jpg";
  write_bytes(damaged, std::string_view("\xff\xd8\xff\xe0\x00\x02garbage", 14));
  for (const fs::path& file : {cut, damaged}) {
    std::string error;
    EXPECT_FALSE(host::read_jpeg(file, &error)) << file;
    EXPECT_EQ(error.rfind(file.string() + ": ", 0), 0u) << error;
  }
}

TEST(PictureInput, TheContentSaysWhatAFileIsNotItsNameOrSize) {
  test_support::TemporaryDirectory directory;
  const fs::path& here = directory.path();
  std::string error;
  ASSERT_TRUE(host::write_png(here / "png.000", halves(8, 8), &error)) << error;
  write_jpeg(here / "jpeg.pic", halves(8, 8), false);
  ASSERT_TRUE(host::write_whole_file(here / "SCREEN.PIC", std::vector<uint8_t>(32000, 0), &error)) << error;
  write_bytes(here / "text.png", "not a picture");
  write_bytes(here / "text.jpg", "not a picture");
  write_bytes(here / "anim.pic", "GIF89a and the rest");
  write_bytes(here / "scan.pic", std::string_view("II*\0 and the rest", 17));
  write_bytes(here / "rx.wav", std::string_view("RIFF\x24\0\0\0WAVEfmt ", 16));
  struct Case {
    const char* name;
    std::optional<host::PictureInputKind> kind;
    const char* error_part;
  };
  const Case cases[] = {
      {"png.000", host::PictureInputKind::Png, ""},
      {"jpeg.pic", host::PictureInputKind::Jpeg, ""},
      {"SCREEN.PIC", host::PictureInputKind::StationFile, ""},
      {"text.png", std::nullopt, "text.png: not a PNG file"},
      {"text.jpg", std::nullopt, "text.jpg: not a JPEG file"},
      {"anim.pic", std::nullopt, "a GIF picture"},
      {"scan.pic", std::nullopt, "a TIFF picture"},
      {"rx.wav", std::nullopt, "a WAV recording, not a picture"},
      {"missing.png", std::nullopt, "missing.png: cannot read"},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_EQ(host::picture_input_kind(here / c.name, &error), c.kind) << c.name;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
  }
}

// A JPEG of a size a Hercules file may have is sent as the picture it holds: black and white
// halves come back black and white.
TEST(PictureInput, AJpegIsSentAsItsPicture) {
  test_support::TemporaryDirectory directory;
  const fs::path jpeg = directory.path() / "photo.jpg";
  write_jpeg(jpeg, halves(320, 240), false);
  ASSERT_LE(fs::file_size(jpeg),
            host::kHerculesHeaderBytes + host::kHerculesMaxRows * host::kHerculesRowBytes);
  const auto sent = test_support::run_korapix("encode photo.jpg -o photo.wav", directory.path());
  ASSERT_EQ(sent.exit_code, 0) << sent.output;
  host::DecodeOptions decode;
  decode.inputs = {directory.path() / "photo.wav"};
  decode.aspect = host::PictureAspect::Screen;
  ASSERT_EQ(host::run_decode(decode), 0);
  std::string error;
  const auto picture = host::read_png(directory.path() / "photo-001.png", &error);
  ASSERT_TRUE(picture) << error;
  const int middle = picture->height / 2;
  EXPECT_LE(picture->at(picture->width / 5, middle)[0], 12);
  EXPECT_GE(picture->at(picture->width * 4 / 5, middle)[0], 243);
}

// libjpeg is loaded only by a run that reads a JPEG; one that cannot load it ends with one line.
TEST(PictureInput, TheJpegLibraryIsLoadedOnlyForAJpeg) {
  test_support::TemporaryDirectory directory;
  write_jpeg(directory.path() / "photo.jpg", halves(64, 48), false);
  std::string error;
  ASSERT_TRUE(host::write_png(directory.path() / "photo.png", halves(64, 48), &error)) << error;
  const auto png = test_support::run_korapix("encode photo.png -o png.wav", directory.path(),
                                             test_support::Captured::OutputAndErrors, "LD_DEBUG=libs");
  EXPECT_EQ(png.exit_code, 0) << png.output;
  EXPECT_NE(png.output.find("libpng16"), std::string::npos);
  EXPECT_EQ(png.output.find("libjpeg"), std::string::npos);
  fs::create_directory(directory.path() / "lib");
  std::ofstream(directory.path() / "lib" / "libjpeg.so.62") << "not a library\n";
  const std::string broken = "LD_LIBRARY_PATH=" + (directory.path() / "lib").string() + " ";
  const auto jpeg = test_support::run_korapix("encode photo.jpg -o jpeg.wav", directory.path(),
                                              test_support::Captured::OutputAndErrors, broken);
  EXPECT_EQ(jpeg.exit_code, 2);
  EXPECT_EQ(jpeg.output.rfind(
                "korapix: photo.jpg: libjpeg.so.62, which reads JPEG pictures, could not be loaded (", 0),
            0u)
      << jpeg.output;
  EXPECT_EQ(std::count(jpeg.output.begin(), jpeg.output.end(), '\n'), 1) << jpeg.output;
  EXPECT_FALSE(fs::exists(directory.path() / "jpeg.wav"));
}

TEST(PictureInput, ConvertReadsAJpegAndWritesNone) {
  test_support::TemporaryDirectory directory;
  const fs::path& here = directory.path();
  write_jpeg(here / "photo.jpg", halves(640, 480), true);
  std::string error;
  ASSERT_TRUE(host::convert_picture(here / "photo.jpg", here / "PHOTO.PIC", std::nullopt, &error)) << error;
  const auto file = host::read_whole_file(here / "PHOTO.PIC", &error);
  ASSERT_TRUE(file) << error;
  const host::LevelPicture levels = host::unpack_planes(*file, host::kPicture640x480);
  EXPECT_EQ(levels.at(100, 240), 0);
  EXPECT_EQ(levels.at(540, 240), 15);

  ASSERT_TRUE(host::write_png(here / "x.png", halves(640, 480), &error)) << error;
  struct Refused {
    const char* in;
    const char* out;
    const char* error_part;
  };
  const Refused refused[] = {
      {"x.png", "out.jpg", "out.jpg: pictures are written as PNG, not JPEG"},
      {"PHOTO.PIC", "out.JPEG", "out.JPEG: pictures are written as PNG, not JPEG"},
      {"photo.jpg", "out.png", "photo.jpg is a JPEG picture, so OUT is the picture file it becomes"},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(host::convert_picture(here / r.in, here / r.out, std::nullopt, &error)) << r.out;
    EXPECT_NE(error.find(r.error_part), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(here / r.out)) << r.out;
  }
}

}  // namespace
