#include "host/picture/picture_convert.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "host/output_file.h"
#include "host/picture/picture_input.h"
#include "host/picture/png_image.h"

namespace host {

namespace {

constexpr int kPlaneCount = 4;
constexpr int kWhiteLevel = 15;
constexpr int kDacFirstGrey = 16;  // of 63, level 0
constexpr int kDacGreyStep = 3;
constexpr int kDacMax = 63;
constexpr size_t kLargestHerculesFile = kHerculesHeaderBytes + kHerculesMaxRows * kHerculesRowBytes;
constexpr size_t kLargestPictureFile = 4 * 38400;

struct ModeGeometry {
  uint8_t video_mode;
  PictureGeometry geometry;
};

constexpr ModeGeometry kModeGeometries[] = {
    {0x12, kPicture640x480},
    {0x10, kPicture640x350},
    {0x0E, kPicture640x200},
    {0x0D, kPicture320x200},
};

void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The reason with the file's name in front, unless the reason names it already.
std::string naming(const std::filesystem::path& path, const std::string& reason) {
  return reason.rfind(path.string(), 0) == 0 ? reason : path.string() + ": " + reason;
}

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool is_png_path(const std::filesystem::path& path) {
  return lower_case(path.extension().string()) == ".png";
}

bool is_jpeg_path(const std::filesystem::path& path) {
  const std::string extension = lower_case(path.extension().string());
  return extension == ".jpg" || extension == ".jpeg";
}

}  // namespace

std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path, std::string* error) {
  std::error_code code;
  const auto bytes = std::filesystem::file_size(path, code);
  if (code) {
    set_error(error, path.string() + ": cannot read: " + code.message());
    return std::nullopt;
  }
  if (bytes > kLargestPictureFile) {
    set_error(error, path.string() + ": " + std::to_string(bytes) + " bytes is too large for a picture file");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> contents(static_cast<size_t>(bytes));
  in.read(reinterpret_cast<char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
  if (!in) {
    set_error(error, path.string() + ": cannot read");
    return std::nullopt;
  }
  return contents;
}

bool write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> contents,
                      std::string* error, const std::string& label) {
  return write_output_file(path, contents, label, error);
}

std::optional<PictureGeometry> geometry_of_mode(uint8_t video_mode) {
  for (const ModeGeometry& mode : kModeGeometries) {
    if (mode.video_mode == video_mode) return mode.geometry;
  }
  return std::nullopt;
}

std::optional<PictureGeometry> geometry_of_file_size(size_t file_bytes) {
  for (const PictureGeometry& geometry : kPictureGeometries) {
    if (geometry.file_bytes() == file_bytes) return geometry;
  }
  return std::nullopt;
}

std::optional<PictureGeometry> geometry_named(std::string_view name) {
  const std::string lower = lower_case(name);
  for (const PictureGeometry& geometry : kPictureGeometries) {
    if (lower == size_text(geometry.width, geometry.height)) return geometry;
  }
  std::string_view digits = lower;
  if (digits.ends_with('h')) digits.remove_suffix(1);
  unsigned mode = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), mode, 16);
  if (digits.empty() || failure != std::errc{} || end != digits.data() + digits.size() || mode > 0xFF) {
    return std::nullopt;
  }
  return geometry_of_mode(static_cast<uint8_t>(mode));
}

LevelPicture blank_level_picture(PictureGeometry geometry) {
  return LevelPicture{geometry.width, geometry.height,
                      std::vector<uint8_t>(static_cast<size_t>(geometry.width) * geometry.height, 0)};
}

uint8_t grey_of_level(int level) {
  const int dac = level >= kWhiteLevel ? kDacMax : kDacFirstGrey + kDacGreyStep * level;
  return static_cast<uint8_t>(dac * 255 / kDacMax);  // as the screen renderer scales the DAC
}

uint8_t level_of_luminance(uint8_t red, uint8_t green, uint8_t blue) {
  // Luminance weights of ITU-R BT.601, in thousandths; rounded to the nearest level.
  const int luminance_milli = 299 * red + 587 * green + 114 * blue;
  constexpr int kWhiteMilli = 255 * 1000;
  return static_cast<uint8_t>((luminance_milli * kWhiteLevel + kWhiteMilli / 2) / kWhiteMilli);
}

LevelPicture quantise_image(const pc::RgbImage& image) {
  // The ramp's greys, by grey value: the level, or -1 for a grey that is not on the ramp.
  std::array<int, 256> ramp_level;
  ramp_level.fill(-1);
  for (int level = 0; level < kGreyLevels; ++level) ramp_level[grey_of_level(level)] = level;
  bool all_on_ramp = true;
  for (size_t i = 0; i + 2 < image.pixels.size() && all_on_ramp; i += 3) {
    const uint8_t* rgb = &image.pixels[i];
    all_on_ramp = rgb[0] == rgb[1] && rgb[1] == rgb[2] && ramp_level[rgb[0]] >= 0;
  }
  LevelPicture picture{image.width, image.height, {}};
  picture.levels.resize(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* rgb = image.at(x, y);
      picture.at(x, y) =
          all_on_ramp ? static_cast<uint8_t>(ramp_level[rgb[0]]) : level_of_luminance(rgb[0], rgb[1], rgb[2]);
    }
  }
  return picture;
}

std::optional<PictureFit> fit_named(std::string_view name) {
  if (name == "stretch") return PictureFit::Stretch;
  if (name == "pad") return PictureFit::Pad;
  if (name == "crop") return PictureFit::Crop;
  return std::nullopt;
}

namespace {
// The fit of a picture of source_width x source_height whose rows `row_of(y)` gives (each
// row's levels, asked for in order of y, a row perhaps more than once).
template <typename RowOf>
LevelPicture fit_rows(int picture_width, int picture_height, RowOf row_of, int width, int height,
                      PictureFit fit) {
  LevelPicture fitted{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)};
  if (picture_width <= 0 || picture_height <= 0 || width <= 0 || height <= 0) return fitted;
  // The picture's part shown (source rectangle) and where it lands (target rectangle).
  int target_width = width, target_height = height;
  int64_t source_width = picture_width, source_height = picture_height;
  const int64_t wide = int64_t{picture_width} * height;  // compared with width * picture_height
  const int64_t tall = int64_t{width} * picture_height;
  if (fit == PictureFit::Pad) {
    if (wide > tall) target_height = static_cast<int>(std::max<int64_t>(1, tall / picture_width));
    if (wide < tall) target_width = static_cast<int>(std::max<int64_t>(1, wide / picture_height));
  } else if (fit == PictureFit::Crop) {
    if (wide > tall) source_width = std::max<int64_t>(1, tall / height);
    if (wide < tall) source_height = std::max<int64_t>(1, wide / width);
  }
  const int target_left = (width - target_width) / 2;
  const int target_top = (height - target_height) / 2;
  const int64_t source_left = (picture_width - source_width) / 2;
  const int64_t source_top = (picture_height - source_height) / 2;
  std::vector<int> source_xs(static_cast<size_t>(target_width));  // the same for every row
  for (int x = 0; x < target_width; ++x)
    source_xs[x] = static_cast<int>(source_left + x * source_width / target_width);
  for (int y = 0; y < target_height; ++y) {
    const auto source_y = static_cast<int>(source_top + y * source_height / target_height);
    const uint8_t* source_row = row_of(source_y);
    uint8_t* target_row = &fitted.at(target_left, target_top + y);
    for (int x = 0; x < target_width; ++x) target_row[x] = source_row[source_xs[x]];
  }
  return fitted;
}
}  // namespace

LevelPicture fit_levels(const LevelPicture& picture, int width, int height, PictureFit fit) {
  const auto row_of = [&](int y) { return &picture.levels[static_cast<size_t>(y) * picture.width]; };
  return fit_rows(picture.width, picture.height, row_of, width, height, fit);
}

pc::RgbImage fit_image(const pc::RgbImage& image, int width, int height, PictureFit fit) {
  pc::RgbImage fitted{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 0)};
  // Each colour on its own, as a picture of bytes.
  std::vector<uint8_t> plane(static_cast<size_t>(image.width) * image.height);
  for (int colour = 0; colour < 3; ++colour) {
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = image.pixels[i * 3 + colour];
    const auto row_of = [&](int y) { return &plane[static_cast<size_t>(y) * image.width]; };
    const LevelPicture part = fit_rows(image.width, image.height, row_of, width, height, fit);
    for (size_t i = 0; i < part.levels.size(); ++i) fitted.pixels[i * 3 + colour] = part.levels[i];
  }
  return fitted;
}

pc::RgbImage render_levels(const LevelPicture& picture) {
  pc::RgbImage image{picture.width, picture.height, {}};
  image.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      uint8_t* rgb = image.at(x, y);
      rgb[0] = rgb[1] = rgb[2] = grey_of_level(picture.at(x, y));
    }
  }
  return image;
}

namespace {
// Eight pixels' levels as the bytes of one word, the leftmost pixel in the lowest byte; `count`
// pixels of them, the rest black.
constexpr uint64_t kLowBitOfEachByte = 0x0101010101010101;

uint64_t levels_word(const uint8_t* levels, int count = 8) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, levels, static_cast<size_t>(count));
  } else {
    for (int i = 0; i < count; ++i) word |= uint64_t{levels[i]} << (8 * i);
  }
  return word;
}

void store_levels_word(uint64_t word, uint8_t* levels) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(levels, &word, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i) levels[i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

// Bit 0 of byte i goes to bit 7 - i: the product puts it at bit 63 - i, and nothing else reaches
// the top byte or carries into it.
uint8_t plane_byte_of(uint64_t bits_in_bytes) {
  return static_cast<uint8_t>((bits_in_bytes * 0x8040201008040201) >> 56);
}

// The other way: bit 7 - i of a plane byte to bit 0 of byte i.
constexpr uint64_t bytes_of_plane_byte(uint8_t plane_byte) {
  const uint64_t picked = (plane_byte * kLowBitOfEachByte) & 0x0102040810204080;
  return ((picked + 0x7F7F7F7F7F7F7F7F) >> 7) & kLowBitOfEachByte;
}

constexpr std::array<uint64_t, 256> kBytesOfPlaneByte = [] {
  std::array<uint64_t, 256> bytes{};
  for (int plane_byte = 0; plane_byte < 256; ++plane_byte)
    bytes[plane_byte] = bytes_of_plane_byte(static_cast<uint8_t>(plane_byte));
  return bytes;
}();

// The levels of the eight pixels of byte `byte` of each plane of a four-plane file.
uint64_t levels_of_plane_bytes(std::span<const uint8_t> file, size_t plane_bytes, size_t byte) {
  return kBytesOfPlaneByte[file[byte]] | kBytesOfPlaneByte[file[plane_bytes + byte]] << 1 |
         kBytesOfPlaneByte[file[2 * plane_bytes + byte]] << 2 |
         kBytesOfPlaneByte[file[3 * plane_bytes + byte]] << 3;
}
}  // namespace

std::vector<uint8_t> pack_planes(const LevelPicture& picture) {
  return pack_planes_at(picture, PictureGeometry{picture.width, picture.height}, 0);
}

std::vector<uint8_t> pack_planes_at(const LevelPicture& picture, PictureGeometry screen, int top) {
  const size_t plane_bytes = screen.plane_bytes();
  const size_t row_bytes = static_cast<size_t>(screen.bytes_per_row());
  std::vector<uint8_t> file(screen.file_bytes(), 0);
  const int width = std::min(picture.width, screen.width);
  const int bottom = std::min(top + picture.height, screen.height);
  // Eight pixels a byte of each plane (the screens' widths are whole bytes); black is all zeros.
  for (int y = std::max(top, 0); y < bottom; ++y) {
    const uint8_t* row = &picture.levels[static_cast<size_t>(y - top) * picture.width];
    uint8_t* planes_row = &file[static_cast<size_t>(y) * row_bytes];
    for (int x = 0; x < width; x += 8) {
      const uint64_t levels = levels_word(row + x, std::min(8, width - x));
      for (int k = 0; k < kPlaneCount; ++k)
        planes_row[k * plane_bytes + x / 8] = plane_byte_of((levels >> k) & kLowBitOfEachByte);
    }
  }
  return file;
}

LevelPicture unpack_planes(std::span<const uint8_t> file, PictureGeometry geometry) {
  LevelPicture picture{geometry.width, geometry.height, {}};
  const size_t plane_bytes = geometry.plane_bytes();
  picture.levels.resize(plane_bytes * 8);
  for (size_t byte = 0; byte < plane_bytes; ++byte)
    store_levels_word(levels_of_plane_bytes(file, plane_bytes, byte), &picture.levels[byte * 8]);
  return picture;
}

LevelPicture fit_picture_file(std::span<const uint8_t> file, PictureGeometry geometry, int width, int height,
                              PictureFit fit) {
  const size_t plane_bytes = geometry.plane_bytes();
  const auto row_bytes = static_cast<size_t>(geometry.bytes_per_row());
  std::vector<uint8_t> row(row_bytes * 8);
  int unpacked = -1;  // the row in `row`
  const auto row_of = [&](int y) {
    if (y != unpacked) {
      const size_t first = static_cast<size_t>(y) * row_bytes;
      for (size_t byte = first; byte < first + row_bytes; ++byte)
        store_levels_word(levels_of_plane_bytes(file, plane_bytes, byte), &row[(byte - first) * 8]);
      unpacked = y;
    }
    return row.data();
  };
  return fit_rows(geometry.width, geometry.height, row_of, width, height, fit);
}

std::optional<pc::RgbImage> image_of_hercules_file(std::span<const uint8_t> file, std::string* error) {
  if (file.size() <= kHerculesHeaderBytes || file.size() > kLargestHerculesFile) {
    set_error(error, "a Hercules picture file is " + std::to_string(kHerculesHeaderBytes + 1) + " to " +
                         std::to_string(kLargestHerculesFile) + " bytes, not " + std::to_string(file.size()));
    return std::nullopt;
  }
  const std::span<const uint8_t> rows = file.subspan(kHerculesHeaderBytes);
  const int height = static_cast<int>((rows.size() + kHerculesRowBytes - 1) / kHerculesRowBytes);
  pc::RgbImage image{kHerculesWidth, height,
                     std::vector<uint8_t>(static_cast<size_t>(kHerculesWidth) * height * 3, 0)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < kHerculesWidth; ++x) {
      const size_t offset = static_cast<size_t>(y) * kHerculesRowBytes + x / 8;
      const bool lit = offset < rows.size() && (rows[offset] & (0x80 >> (x % 8)));
      uint8_t* rgb = image.at(x, y);
      rgb[0] = rgb[1] = rgb[2] = lit ? 255 : 0;
    }
  }
  return image;
}

std::optional<pc::RgbImage> image_of_picture_file(std::span<const uint8_t> file, std::string* error) {
  if (const auto geometry = geometry_of_file_size(file.size()))
    return render_levels(unpack_planes(file, *geometry));
  if (file.size() > kHerculesHeaderBytes && file.size() <= kLargestHerculesFile) {
    return image_of_hercules_file(file, error);
  }
  set_error(error, std::to_string(file.size()) +
                       " bytes is no picture file: four-plane pictures are 32000, 64000, 112000 or 153600 "
                       "bytes, Hercules pictures 63 to " +
                       std::to_string(kLargestHerculesFile));
  return std::nullopt;
}

std::optional<LevelPicture> levels_of_picture_file(std::span<const uint8_t> file, std::string* error) {
  // A four-plane file holds levels already: its picture is the ramp's greys of them, and those
  // quantise back to the same levels.
  if (const auto geometry = geometry_of_file_size(file.size())) return unpack_planes(file, *geometry);
  const auto image = image_of_picture_file(file, error);
  if (!image) return std::nullopt;
  return quantise_image(*image);
}

std::optional<std::vector<uint8_t>> picture_file_of_image(const pc::RgbImage& image,
                                                          std::optional<PictureGeometry> required,
                                                          std::string* error) {
  const bool fits_required = required && required->width == image.width && required->height == image.height;
  const bool fits_any = std::any_of(
      std::begin(kPictureGeometries), std::end(kPictureGeometries),
      [&](const PictureGeometry& g) { return g.width == image.width && g.height == image.height; });
  if (required ? !fits_required : !fits_any) {
    set_error(error, "the picture is " + size_text(image.width, image.height) + "; it must be " +
                         (required ? size_text(required->width, required->height)
                                   : std::string("640x480, 640x350, 640x200 or 320x200")));
    return std::nullopt;
  }
  return pack_planes(quantise_image(image));
}

bool convert_picture(const std::filesystem::path& in, const std::filesystem::path& out,
                     std::optional<PictureGeometry> required, std::string* error, PictureFit fit) {
  // A JPEG would lose the levels' exact greys: pictures go out as PNG, which keeps them.
  if (is_jpeg_path(out)) {
    set_error(error, "convert: " + out.string() + ": pictures are written as PNG, not JPEG; name it .png");
    return false;
  }
  std::string reason;
  const std::optional<PictureInputKind> kind = picture_input_kind(in, &reason);
  if (!kind) {
    set_error(error, reason);
    return false;
  }
  const bool from_picture = *kind != PictureInputKind::StationFile;
  if (from_picture && is_png_path(out)) {
    set_error(error, "convert: " + in.string() + " is a " + picture_input_name(*kind) +
                         " picture, so OUT is the picture file it becomes, not a .png");
    return false;
  }
  if (!from_picture && !is_png_path(out)) {
    set_error(error, "convert: exactly one of IN and OUT must be a .png file");
    return false;
  }
  if (from_picture) {
    const std::optional<pc::RgbImage> image = read_picture_image(in, *kind, &reason);
    if (!image) {
      set_error(error, naming(in, reason));
      return false;
    }
    const PictureGeometry size{image->width, image->height};
    const bool a_screen = std::find(std::begin(kPictureGeometries), std::end(kPictureGeometries), size) !=
                          std::end(kPictureGeometries);
    if (required ? size == *required : a_screen) {
      const auto file = picture_file_of_image(*image, required, &reason);
      if (!file) {
        set_error(error, naming(in, reason));
        return false;
      }
      return write_whole_file(out, *file, error);
    }
    const PictureGeometry screen = required.value_or(kPicture640x480);
    return write_whole_file(
        out, pack_planes(fit_levels(quantise_image(*image), screen.width, screen.height, fit)), error);
  }
  const auto file = read_whole_file(in, error);
  if (!file) return false;
  if (required && geometry_of_file_size(file->size()) != required) {
    set_error(error, in.string() + ": " + std::to_string(file->size()) + " bytes is no " +
                         size_text(required->width, required->height) + " picture file (" +
                         std::to_string(required->file_bytes()) + " bytes)");
    return false;
  }
  const auto image = image_of_picture_file(*file, &reason);
  if (!image) {
    set_error(error, naming(in, reason));
    return false;
  }
  if (!write_png(out, *image, &reason)) {
    set_error(error, naming(out, reason));
    return false;
  }
  return true;
}

}  // namespace host
