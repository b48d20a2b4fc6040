#pragma once
// `korapix convert IN OUT`: the station's picture files to and from PNG. A four-plane picture
// file is the EGA/VGA planes of one screen, raw, one after the other; its size tells the screen.
// A Hercules file is a 62-byte header and 90-byte rows of 720 one-bit pixels.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/video/renderer.h"

namespace host {

struct PictureGeometry {
  int width;
  int height;
  int bytes_per_row() const { return width / 8; }
  size_t plane_bytes() const { return static_cast<size_t>(bytes_per_row()) * height; }
  size_t file_bytes() const { return 4 * plane_bytes(); }
  bool operator==(const PictureGeometry&) const = default;
};

// The screens of the EGA/VGA modes 12h, 10h, 0Eh and 0Dh.
inline constexpr PictureGeometry kPicture640x480{640, 480};
inline constexpr PictureGeometry kPicture640x350{640, 350};
inline constexpr PictureGeometry kPicture640x200{640, 200};
inline constexpr PictureGeometry kPicture320x200{320, 200};
inline constexpr PictureGeometry kPictureGeometries[] = {kPicture640x480, kPicture640x350, kPicture640x200,
                                                         kPicture320x200};

inline constexpr int kGreyLevels = 16;
inline constexpr int kHerculesWidth = 720;
inline constexpr int kHerculesMaxRows = 348;
inline constexpr size_t kHerculesHeaderBytes = 62;
inline constexpr size_t kHerculesRowBytes = 90;

std::optional<PictureGeometry> geometry_of_mode(uint8_t video_mode);
std::optional<PictureGeometry> geometry_of_file_size(size_t file_bytes);
// "640x350" or a mode number in hex ("10", "10h", "0D"); nothing for anything else.
std::optional<PictureGeometry> geometry_named(std::string_view name);

// One grey level (0..15) per pixel, row by row.
struct LevelPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> levels;
  uint8_t& at(int x, int y) { return levels[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return levels[static_cast<size_t>(y) * width + x]; }
};

LevelPicture blank_level_picture(PictureGeometry geometry);

// The station's grey ramp as 8-bit grey: level i is DAC value 16 + 3i of 63 for i < 15, and
// level 15 the white of the mode set.
uint8_t grey_of_level(int level);
// The colour's luminance mapped linearly onto the levels: 0 is level 0, 255 is level 15.
uint8_t level_of_luminance(uint8_t red, uint8_t green, uint8_t blue);

// Levels by luminance; a picture whose colours are all greys of the ramp (a station screen)
// keeps its levels exactly.
LevelPicture quantise_image(const pc::RgbImage& image);

// How a picture of another shape goes into a window: stretched to it, whole inside it with
// black borders (pad), or filling it with the overhang cut off (crop); nearest pixel, centred.
enum class PictureFit { Stretch, Pad, Crop };
std::optional<PictureFit> fit_named(std::string_view name);
LevelPicture fit_levels(const LevelPicture& picture, int width, int height, PictureFit fit);
// The same fit of a colour picture.
pc::RgbImage fit_image(const pc::RgbImage& image, int width, int height, PictureFit fit);
pc::RgbImage render_levels(const LevelPicture& picture);

// Plane k holds bit k of each pixel's level; bit 7 of a byte is its leftmost pixel.
std::vector<uint8_t> pack_planes(const LevelPicture& picture);
// The planes of a `screen` that shows `picture` at its left edge from row `top` down, black
// around it; the part of the picture outside the screen is cut off.
std::vector<uint8_t> pack_planes_at(const LevelPicture& picture, PictureGeometry screen, int top);
// `file` must be geometry.file_bytes() long.
LevelPicture unpack_planes(std::span<const uint8_t> file, PictureGeometry geometry);

// fit_levels(unpack_planes(file, geometry), width, height, fit), unpacking only the rows the fit
// takes: the whole picture's levels are never held.
LevelPicture fit_picture_file(std::span<const uint8_t> file, PictureGeometry geometry, int width, int height,
                              PictureFit fit);

// Rows up to the 348 of the screen; a short last row is dark where the file ends.
std::optional<pc::RgbImage> image_of_hercules_file(std::span<const uint8_t> file, std::string* error);
// A four-plane file by its size, or else a Hercules file.
std::optional<pc::RgbImage> image_of_picture_file(std::span<const uint8_t> file, std::string* error);
// The levels of a picture file: those of quantise_image(image_of_picture_file(file)), without
// the detour through colour for a four-plane file.
std::optional<LevelPicture> levels_of_picture_file(std::span<const uint8_t> file, std::string* error);
// `required`: the screen the PNG must match; without it, any of the four screens.
std::optional<std::vector<uint8_t>> picture_file_of_image(const pc::RgbImage& image,
                                                          std::optional<PictureGeometry> required,
                                                          std::string* error);

// Whole files; on failure `error` says why in one line and nothing is left half written.
std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path, std::string* error);
// Whole or not at all (see output_file.h); `label` is the option the user typed for `path`.
bool write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> contents,
                      std::string* error, const std::string& label = {});

// By extension: IN.png to a picture file OUT, or a picture file IN to OUT.png. On failure nothing
// is written and `error` says why in one line.
// A PNG of another size than the screens is fitted into `required`, or else 640x480.
bool convert_picture(const std::filesystem::path& in, const std::filesystem::path& out,
                     std::optional<PictureGeometry> required, std::string* error,
                     PictureFit fit = PictureFit::Stretch);

}  // namespace host
