#include "host/picture/png_image.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <vector>

#include "host/loaded_library.h"
#include "host/output_file.h"

namespace host {

namespace {
constexpr png_uint_32 kMaxDimension = 8192;  // larger claims are refused before any allocation
// What libpng may allocate for one chunk it keeps or decompresses: a chunk's length is only a
// claim until its bytes are read. The pixels come through zlib as they are read, under
// kMaxDimension.
constexpr png_alloc_size_t kMostChunkBytes = 8 * 1024 * 1024;
constexpr png_uint_32 kMostKeptChunks = 1000;  // text, suggested palettes and unknown chunks
constexpr size_t kSignatureBytes = 8;
constexpr std::array<png_byte, kSignatureBytes> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int kRgbBytes = 3;
constexpr int kBitDepth = 8;

// libpng (and zlib through it) is loaded when a picture is first read or written: a run that
// writes none, as an encode of a picture file, never loads it.
struct Libpng {
  decltype(&png_create_info_struct) create_info_struct = nullptr;
  decltype(&png_create_read_struct) create_read_struct = nullptr;
  decltype(&png_create_write_struct) create_write_struct = nullptr;
  decltype(&png_destroy_read_struct) destroy_read_struct = nullptr;
  decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
  decltype(&png_error) error = nullptr;
  decltype(&png_get_error_ptr) get_error_ptr = nullptr;
  decltype(&png_get_image_height) get_image_height = nullptr;
  decltype(&png_get_image_width) get_image_width = nullptr;
  decltype(&png_get_io_ptr) get_io_ptr = nullptr;
  decltype(&png_get_rowbytes) get_rowbytes = nullptr;
  decltype(&png_init_io) init_io = nullptr;
  decltype(&png_longjmp) long_jump = nullptr;
  decltype(&png_read_end) read_end = nullptr;
  decltype(&png_read_info) read_info = nullptr;
  decltype(&png_read_row) read_row = nullptr;
  decltype(&png_read_update_info) read_update_info = nullptr;
  decltype(&png_set_IHDR) set_IHDR = nullptr;
  decltype(&png_set_PLTE) set_PLTE = nullptr;
  decltype(&png_set_compression_level) set_compression_level = nullptr;
  decltype(&png_set_expand) set_expand = nullptr;
  decltype(&png_set_filter) set_filter = nullptr;
  decltype(&png_set_gray_to_rgb) set_gray_to_rgb = nullptr;
  decltype(&png_set_interlace_handling) set_interlace_handling = nullptr;
  decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;
  decltype(&png_set_sig_bytes) set_sig_bytes = nullptr;
  decltype(&png_set_strip_16) set_strip_16 = nullptr;
  decltype(&png_set_strip_alpha) set_strip_alpha = nullptr;
  decltype(&png_set_user_limits) set_user_limits = nullptr;
  decltype(&png_set_chunk_malloc_max) set_chunk_malloc_max = nullptr;
  decltype(&png_set_chunk_cache_max) set_chunk_cache_max = nullptr;
  decltype(&png_set_keep_unknown_chunks) set_keep_unknown_chunks = nullptr;
  decltype(&png_set_write_fn) set_write_fn = nullptr;
  decltype(&png_write_end) write_end = nullptr;
  decltype(&png_write_info) write_info = nullptr;
  decltype(&png_write_row) write_row = nullptr;
};

void bind_libpng(LibrarySymbols& library, Libpng& functions) {
  library.bind(functions.create_info_struct, "png_create_info_struct");
  library.bind(functions.create_read_struct, "png_create_read_struct");
  library.bind(functions.create_write_struct, "png_create_write_struct");
  library.bind(functions.destroy_read_struct, "png_destroy_read_struct");
  library.bind(functions.destroy_write_struct, "png_destroy_write_struct");
  library.bind(functions.error, "png_error");
  library.bind(functions.get_error_ptr, "png_get_error_ptr");
  library.bind(functions.get_image_height, "png_get_image_height");
  library.bind(functions.get_image_width, "png_get_image_width");
  library.bind(functions.get_io_ptr, "png_get_io_ptr");
  library.bind(functions.get_rowbytes, "png_get_rowbytes");
  library.bind(functions.init_io, "png_init_io");
  library.bind(functions.long_jump, "png_longjmp");
  library.bind(functions.read_end, "png_read_end");
  library.bind(functions.read_info, "png_read_info");
  library.bind(functions.read_row, "png_read_row");
  library.bind(functions.read_update_info, "png_read_update_info");
  library.bind(functions.set_IHDR, "png_set_IHDR");
  library.bind(functions.set_PLTE, "png_set_PLTE");
  library.bind(functions.set_compression_level, "png_set_compression_level");
  library.bind(functions.set_expand, "png_set_expand");
  library.bind(functions.set_filter, "png_set_filter");
  library.bind(functions.set_gray_to_rgb, "png_set_gray_to_rgb");
  library.bind(functions.set_interlace_handling, "png_set_interlace_handling");
  library.bind(functions.set_longjmp_fn, "png_set_longjmp_fn");
  library.bind(functions.set_sig_bytes, "png_set_sig_bytes");
  library.bind(functions.set_strip_16, "png_set_strip_16");
  library.bind(functions.set_strip_alpha, "png_set_strip_alpha");
  library.bind(functions.set_user_limits, "png_set_user_limits");
  library.bind(functions.set_chunk_malloc_max, "png_set_chunk_malloc_max");
  library.bind(functions.set_chunk_cache_max, "png_set_chunk_cache_max");
  library.bind(functions.set_keep_unknown_chunks, "png_set_keep_unknown_chunks");
  library.bind(functions.set_write_fn, "png_set_write_fn");
  library.bind(functions.write_end, "png_write_end");
  library.bind(functions.write_info, "png_write_info");
  library.bind(functions.write_row, "png_write_row");
}

LoadedLibrary<Libpng> g_libpng("libpng16.so.16", "reads and writes pictures", bind_libpng);

// Only after g_libpng.missing() said it is there.
const Libpng& libpng() { return *g_libpng.functions(); }

// libpng reports through this plain struct; its failures jump back to the setjmp in the
// function that made the png struct, so those functions keep no C++ objects of their own.
struct PngFailure {
  char message[256];
};

void record_failure(PngFailure* failure, const char* message) {
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  const Libpng& lib = libpng();
  record_failure(static_cast<PngFailure*>(lib.get_error_ptr(png)), message);
  lib.long_jump(png, 1);
  std::abort();  // not reached: png_longjmp does not return, which its pointer cannot say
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
  const Libpng& lib = libpng();
  png_structp png = lib.create_read_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning);
  if (!png) {
    record_failure(failure, "out of memory");
    return false;
  }
  png_infop info = lib.create_info_struct(png);
  if (!info) {
    lib.destroy_read_struct(&png, nullptr, nullptr);
    record_failure(failure, "out of memory");
    return false;
  }
  if (setjmp(*lib.set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    lib.destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  lib.set_user_limits(png, kMaxDimension, kMaxDimension);
  lib.set_chunk_malloc_max(png, kMostChunkBytes);
  lib.set_chunk_cache_max(png, kMostKeptChunks);
  // Only the pixels are wanted: every chunk but the header, the palette, the transparency, the
  // image data and the end is read past unkept (in small steps, so that no claimed length is
  // ever allocated; libpng only warns of a chunk over the limit above, and would allocate it).
  lib.set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  lib.init_io(png, file);
  lib.set_sig_bytes(png, kSignatureBytes);
  lib.read_info(png, info);
  lib.set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency to alpha
  lib.set_strip_16(png);
  lib.set_strip_alpha(png);
  lib.set_gray_to_rgb(png);
  const int passes = lib.set_interlace_handling(png);
  lib.read_update_info(png, info);
  *width = lib.get_image_width(png, info);
  *height = lib.get_image_height(png, info);
  const size_t row_bytes = static_cast<size_t>(*width) * kRgbBytes;
  if (lib.get_rowbytes(png, info) != row_bytes) lib.error(png, "unsupported pixel layout");
  bool allocated = true;
  try {
    pixels->assign(row_bytes * *height, 0);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) lib.error(png, "out of memory");
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < *height; ++y) lib.read_row(png, pixels->data() + y * row_bytes, nullptr);
  }
  lib.read_end(png, nullptr);
  lib.destroy_read_struct(&png, &info, nullptr);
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
  const Libpng& lib = libpng();
  auto* file = static_cast<OutputFile*>(lib.get_io_ptr(png));
  if (!file->write(std::span<const uint8_t>(bytes, count))) lib.error(png, "write failed");
}

void flush_nothing(png_structp) {}

// The setjmp is here, so this function keeps no C++ objects of its own.
bool encode(OutputFile* file, PngFailure* failure, const PngRows& image) {
  const Libpng& lib = libpng();
  png_structp png = lib.create_write_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning);
  if (!png) {
    record_failure(failure, "out of memory");
    return false;
  }
  png_infop info = lib.create_info_struct(png);
  if (!info) {
    lib.destroy_write_struct(&png, nullptr);
    record_failure(failure, "out of memory");
    return false;
  }
  if (setjmp(*lib.set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    lib.destroy_write_struct(&png, &info);
    return false;
  }
  lib.set_write_fn(png, file, write_to_output, flush_nothing);
  lib.set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               image.bit_depth, image.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (image.colour_type == PNG_COLOR_TYPE_PALETTE) {
    lib.set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    lib.set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);  // indices do not predict
  } else if (image.colour_type == PNG_COLOR_TYPE_GRAY) {
    lib.set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  lib.set_compression_level(png, kFastCompressionLevel);
  lib.write_info(png, info);
  for (int y = 0; y < image.height; ++y) lib.write_row(png, image.row(y));
  lib.write_end(png, nullptr);
  lib.destroy_write_struct(&png, &info);
  return true;
}

bool has_png_size(int width, int height, size_t bytes, size_t bytes_per_pixel) {
  return width > 0 && height > 0 && static_cast<png_uint_32>(width) <= kMaxDimension &&
         static_cast<png_uint_32>(height) <= kMaxDimension &&
         bytes == static_cast<size_t>(width) * static_cast<size_t>(height) * bytes_per_pixel;
}

bool encode_rows(OutputFile& output, const PngRows& image, std::string* error) {
  if (const std::string missing = g_libpng.missing(); !missing.empty()) {
    if (error) *error = output.name() + ": " + missing;
    return false;
  }
  PngFailure failure{};
  if (!encode(&output, &failure, image)) {
    if (error) *error = output.failed() ? output.failure() : output.name() + ": " + failure.message;
    return false;
  }
  return true;
}

bool write_rows(const std::filesystem::path& file, const PngRows& image, std::string* error,
                const std::string& label) {
  if (const std::string missing = g_libpng.missing(); !missing.empty()) {
    if (error) *error = output_name(label, file) + ": " + missing;
    return false;  // before the file is made: nothing is written
  }
  auto output = OutputFile::create(file, label, error);
  return output && encode_rows(*output, image, error) && output->commit(error);
}

// The rows libpng takes for an RGB picture, in the smallest form that keeps its pixels; `layout`
// holds what they point into.
std::optional<PngRows> rows_for(const pc::RgbImage& image, PngLayout& layout, const std::string& name,
                                std::string* error) {
  if (!has_png_size(image.width, image.height, image.pixels.size(), kRgbBytes)) {
    if (error) *error = name + ": image has no pixels or a wrong size";
    return std::nullopt;
  }
  try {
    layout = layout_for(image);
  } catch (const std::bad_alloc&) {
    if (error) *error = name + ": out of memory";
    return std::nullopt;
  }
  PngRows rows{image.width,       image.height,
               layout.color_type, [&image](int y) { return image.at(0, y); },
               kBitDepth,         {}};
  if (!layout.rows.empty()) {
    rows.row = [&layout](int y) { return &layout.rows[static_cast<size_t>(y) * layout.row_bytes]; };
    rows.bit_depth = layout.bit_depth;
    rows.palette = layout.palette;
  }
  return rows;
}

std::optional<PngRows> grey_rows_for(const GreyImage& image, const std::string& name, std::string* error) {
  if (!has_png_size(image.width, image.height, image.grey.size(), 1)) {
    if (error) *error = name + ": image has no pixels or a wrong size";
    return std::nullopt;
  }
  return PngRows{image.width,         image.height,
                 PNG_COLOR_TYPE_GRAY, [&image](int y) { return image.row(y); },
                 kBitDepth,           {}};
}
}  // namespace

void load_png_library_ahead() { g_libpng.load_ahead(); }

bool write_png(const std::filesystem::path& file, const pc::RgbImage& image, std::string* error,
               const std::string& label) {
  PngLayout layout;
  const auto rows = rows_for(image, layout, output_name(label, file), error);
  return rows && write_rows(file, *rows, error, label);
}

bool write_grey_png(const std::filesystem::path& file, const GreyImage& image, std::string* error,
                    const std::string& label) {
  const auto rows = grey_rows_for(image, output_name(label, file), error);
  return rows && write_rows(file, *rows, error, label);
}

bool encode_png(OutputFile& file, const pc::RgbImage& image, std::string* error) {
  PngLayout layout;
  const auto rows = rows_for(image, layout, file.name(), error);
  return rows && encode_rows(file, *rows, error);
}

bool encode_grey_png(OutputFile& file, const GreyImage& image, std::string* error) {
  const auto rows = grey_rows_for(image, file.name(), error);
  return rows && encode_rows(file, *rows, error);
}

std::optional<pc::RgbImage> read_png(const std::filesystem::path& file, std::string* error) {
  OpenFile input(file, "rb");
  if (!input.get()) {
    set_error(error, file, std::strerror(errno));
    return std::nullopt;
  }
  png_byte signature[kSignatureBytes] = {};
  if (std::fread(signature, 1, kSignatureBytes, input.get()) != kSignatureBytes ||
      !std::equal(signature, signature + kSignatureBytes, kSignature.begin())) {
    set_error(error, file, "not a PNG file");
    return std::nullopt;
  }
  if (const std::string missing = g_libpng.missing(); !missing.empty()) {
    set_error(error, file, missing);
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
