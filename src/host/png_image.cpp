#include "host/png_image.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <vector>

#include "host/output_file.h"

namespace host {

namespace {
constexpr png_uint_32 kMaxDimension = 8192;  // larger claims are refused before any allocation
constexpr size_t kSignatureBytes = 8;
constexpr int kRgbBytes = 3;
constexpr int kBitDepth = 8;

// libpng reports through this plain struct; its failures jump back to the setjmp in the
// function that made the png struct, so those functions keep no C++ objects of their own.
struct PngFailure {
  char message[256];
};

void record_failure(PngFailure* failure, const char* message) {
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  record_failure(static_cast<PngFailure*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

class OpenFile {
 public:
  OpenFile(const std::filesystem::path& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {}
  ~OpenFile() {
    if (file_) std::fclose(file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

void set_error(std::string* error, const std::filesystem::path& file, const std::string& reason) {
  if (error) *error = file.string() + ": " + reason;
}

// The file position is past the signature.
bool decode(std::FILE* file, PngFailure* failure, std::vector<uint8_t>* pixels, png_uint_32* width,
            png_uint_32* height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning);
  if (!png) {
    record_failure(failure, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    record_failure(failure, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_init_io(png, file);
  png_set_sig_bytes(png, kSignatureBytes);
  png_read_info(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency to alpha
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  const size_t row_bytes = static_cast<size_t>(*width) * kRgbBytes;
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unsupported pixel layout");
  bool allocated = true;
  try {
    pixels->assign(row_bytes * *height, 0);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) png_error(png, "out of memory");
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < *height; ++y) png_read_row(png, pixels->data() + y * row_bytes, nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The rows of a picture as libpng takes them: `row(y)` points at row y's bytes, in the colour
// type and bit depth given, with the palette of a palette image.
struct PngRows {
  int width;
  int height;
  int colour_type;
  std::function<const uint8_t*(int)> row;
  int bit_depth = kBitDepth;
  std::vector<png_color> palette;
};

// How an image is stored: the smallest form that gives back exactly its pixels. The station's
// screens have at most 16 colours and its pictures are grey, so most files are 4-bit palette
// or 8-bit grey images, which compress in a fraction of the time of RGB.
struct PngLayout {
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = kBitDepth;
  std::vector<png_color> palette;
  size_t row_bytes = 0;
  std::vector<uint8_t> rows;  // packed rows in the chosen form; empty for RGB
};

constexpr size_t kPaletteColours = 16;
constexpr int kPaletteBitDepth = 4;
constexpr int kFastCompressionLevel = 1;  // zlib's fastest; pictures of a few levels need no more

bool all_grey(const uint8_t* rgb, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    if (rgb[3 * i] != rgb[3 * i + 1] || rgb[3 * i + 1] != rgb[3 * i + 2]) return false;
  }
  return true;
}

PngLayout layout_for(const pc::RgbImage& image) {
  PngLayout layout;
  const size_t width = static_cast<size_t>(image.width);
  const size_t height = static_cast<size_t>(image.height);
  const uint8_t* rgb = image.pixels.data();
  // Palette indices packed two to a byte while the colours fit in 16.
  std::array<uint32_t, kPaletteColours> colours{};
  size_t colour_count = 0;
  uint32_t last_colour = UINT32_MAX;
  uint8_t last_index = 0;
  layout.row_bytes = (width + 1) / 2;
  layout.rows.assign(layout.row_bytes * height, 0);
  bool fits_palette = true;
  for (size_t y = 0; y < height && fits_palette; ++y) {
    uint8_t* row = &layout.rows[y * layout.row_bytes];
    const uint8_t* source = rgb + 3 * width * y;
    for (size_t x = 0; x < width; ++x) {
      const uint32_t colour = static_cast<uint32_t>(source[3 * x]) << 16 |
                              static_cast<uint32_t>(source[3 * x + 1]) << 8 | source[3 * x + 2];
      if (colour != last_colour) {
        size_t index = 0;
        while (index < colour_count && colours[index] != colour) ++index;
        if (index == colour_count) {
          if (colour_count == kPaletteColours) {
            fits_palette = false;
            break;
          }
          colours[colour_count++] = colour;
        }
        last_colour = colour;
        last_index = static_cast<uint8_t>(index);
      }
      row[x / 2] = static_cast<uint8_t>(row[x / 2] | (x % 2 == 0 ? last_index << 4 : last_index));
    }
  }
  if (fits_palette) {
    layout.color_type = PNG_COLOR_TYPE_PALETTE;
    layout.bit_depth = kPaletteBitDepth;
    for (size_t i = 0; i < colour_count; ++i) {
      layout.palette.push_back(png_color{static_cast<png_byte>(colours[i] >> 16),
                                         static_cast<png_byte>(colours[i] >> 8),
                                         static_cast<png_byte>(colours[i])});
    }
    return layout;
  }
  const size_t pixels = width * height;
  if (all_grey(rgb, pixels)) {
    layout.color_type = PNG_COLOR_TYPE_GRAY;
    layout.row_bytes = width;
    layout.rows.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) layout.rows[i] = rgb[3 * i];
    return layout;
  }
  layout.row_bytes = width * kRgbBytes;
  layout.rows.clear();
  return layout;
}

// libpng hands its bytes to the output file; a failed write ends the encoding at once.
void write_to_output(png_structp png, png_bytep bytes, size_t count) {
  auto* file = static_cast<OutputFile*>(png_get_io_ptr(png));
  if (!file->write(std::span<const uint8_t>(bytes, count))) png_error(png, "write failed");
}

void flush_nothing(png_structp) {}

// The setjmp is here, so this function keeps no C++ objects of its own.
bool encode(OutputFile* file, PngFailure* failure, const PngRows& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning);
  if (!png) {
    record_failure(failure, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    record_failure(failure, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, file, write_to_output, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               image.bit_depth, image.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (image.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);  // indices do not predict
  } else if (image.colour_type == PNG_COLOR_TYPE_GRAY) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  png_set_compression_level(png, kFastCompressionLevel);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool has_png_size(int width, int height, size_t bytes, size_t bytes_per_pixel) {
  return width > 0 && height > 0 && static_cast<png_uint_32>(width) <= kMaxDimension &&
         static_cast<png_uint_32>(height) <= kMaxDimension &&
         bytes == static_cast<size_t>(width) * static_cast<size_t>(height) * bytes_per_pixel;
}

bool write_rows(const std::filesystem::path& file, const PngRows& image, std::string* error,
                const std::string& label) {
  auto output = OutputFile::create(file, label, error);
  if (!output) return false;
  PngFailure failure{};
  if (!encode(output.get(), &failure, image) && !output->failed()) {
    if (error) *error = output_name(label, file) + ": " + failure.message;
    return false;
  }
  return output->commit(error);
}
}  // namespace

bool write_png(const std::filesystem::path& file, const pc::RgbImage& image, std::string* error,
               const std::string& label) {
  if (!has_png_size(image.width, image.height, image.pixels.size(), kRgbBytes)) {
    if (error) *error = output_name(label, file) + ": image has no pixels or a wrong size";
    return false;
  }
  PngLayout layout;
  try {
    layout = layout_for(image);
  } catch (const std::bad_alloc&) {
    if (error) *error = output_name(label, file) + ": out of memory";
    return false;
  }
  PngRows rows{image.width, image.height, layout.color_type, [&](int y) { return image.at(0, y); }, kBitDepth,
               {}};
  if (!layout.rows.empty()) {
    rows.row = [&](int y) { return &layout.rows[static_cast<size_t>(y) * layout.row_bytes]; };
    rows.bit_depth = layout.bit_depth;
    rows.palette = std::move(layout.palette);
  }
  return write_rows(file, rows, error, label);
}

bool write_grey_png(const std::filesystem::path& file, const GreyImage& image, std::string* error,
                    const std::string& label) {
  if (!has_png_size(image.width, image.height, image.grey.size(), 1)) {
    if (error) *error = output_name(label, file) + ": image has no pixels or a wrong size";
    return false;
  }
  return write_rows(
      file,
      {image.width, image.height, PNG_COLOR_TYPE_GRAY, [&](int y) { return image.row(y); }, kBitDepth, {}},
      error, label);
}

std::optional<pc::RgbImage> read_png(const std::filesystem::path& file, std::string* error) {
  OpenFile input(file, "rb");
  if (!input.get()) {
    set_error(error, file, std::strerror(errno));
    return std::nullopt;
  }
  png_byte signature[kSignatureBytes] = {};
  if (std::fread(signature, 1, kSignatureBytes, input.get()) != kSignatureBytes ||
      png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
    set_error(error, file, "not a PNG file");
    return std::nullopt;
  }
  PngFailure failure{};
  std::vector<uint8_t> pixels;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  if (!decode(input.get(), &failure, &pixels, &width, &height)) {
    set_error(error, file, failure.message);
    return std::nullopt;
  }
  pc::RgbImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels = std::move(pixels);
  return image;
}

}  // namespace host
