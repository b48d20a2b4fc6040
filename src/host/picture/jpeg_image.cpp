#include "host/picture/jpeg_image.h"

// jpeglib.h needs the stdio declarations before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/loaded_library.h"

namespace host {

namespace {
constexpr JDIMENSION kMaxDimension = 8192;  // larger claims are refused before any allocation
constexpr int kRgbBytes = 3;

struct Libjpeg {
  decltype(&jpeg_std_error) std_error = nullptr;
  decltype(&jpeg_CreateDecompress) create_decompress = nullptr;
  decltype(&jpeg_destroy_decompress) destroy_decompress = nullptr;
  decltype(&jpeg_stdio_src) stdio_source = nullptr;
  decltype(&jpeg_read_header) read_header = nullptr;
  decltype(&jpeg_start_decompress) start_decompress = nullptr;
  decltype(&jpeg_read_scanlines) read_scanlines = nullptr;
  decltype(&jpeg_finish_decompress) finish_decompress = nullptr;
};

void bind_libjpeg(LibrarySymbols& library, Libjpeg& functions) {
  library.bind(functions.std_error, "jpeg_std_error");
  library.bind(functions.create_decompress, "jpeg_CreateDecompress");
  library.bind(functions.destroy_decompress, "jpeg_destroy_decompress");
  library.bind(functions.stdio_source, "jpeg_stdio_src");
  library.bind(functions.read_header, "jpeg_read_header");
  library.bind(functions.start_decompress, "jpeg_start_decompress");
  library.bind(functions.read_scanlines, "jpeg_read_scanlines");
  library.bind(functions.finish_decompress, "jpeg_finish_decompress");
}

LoadedLibrary<Libjpeg> g_libjpeg("libjpeg.so.62", "reads JPEG pictures", bind_libjpeg);

// libjpeg reports through its error manager; a fatal error, or a file that ends before its
// picture, jumps back to the setjmp in decode(), which therefore keeps no C++ objects of its own.
struct JpegFailure {
  jpeg_error_mgr manager;  // first, so that the library's pointer to it is a pointer to this
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_jpeg_error(j_common_ptr jpeg) {
  auto* failure = reinterpret_cast<JpegFailure*>(jpeg->err);
  failure->manager.format_message(jpeg, failure->message);
  std::longjmp(failure->back, 1);
}

// Warnings are the library's word for damage it can paper over; a file cut short is not a picture.
void on_jpeg_message(j_common_ptr jpeg, int level) {
  auto* failure = reinterpret_cast<JpegFailure*>(jpeg->err);
  if (level < 0 && failure->manager.msg_code == JWRN_JPEG_EOF) on_jpeg_error(jpeg);
}

void record_failure(JpegFailure* failure, const char* message) {
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
}

// The setjmp is here, so this function keeps no C++ objects of its own.
bool decode(std::FILE* file, JpegFailure* failure, std::vector<uint8_t>* pixels, JDIMENSION* width,
            JDIMENSION* height) {
  const Libjpeg& lib = *g_libjpeg.functions();
  jpeg_decompress_struct jpeg;
  jpeg.err = lib.std_error(&failure->manager);
  failure->manager.error_exit = on_jpeg_error;
  failure->manager.emit_message = on_jpeg_message;
  if (setjmp(failure->back)) {
    lib.destroy_decompress(&jpeg);
    return false;
  }
  lib.create_decompress(&jpeg, JPEG_LIB_VERSION, sizeof jpeg);
  lib.stdio_source(&jpeg, file);
  lib.read_header(&jpeg, TRUE);
  if (jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK) {
    record_failure(failure, "a CMYK JPEG; only grey and colour (RGB) JPEGs are read");
    std::longjmp(failure->back, 1);
  }
  if (jpeg.image_width > kMaxDimension || jpeg.image_height > kMaxDimension) {
    record_failure(failure, "larger than 8192 pixels a side");
    std::longjmp(failure->back, 1);
  }
  jpeg.out_color_space = JCS_RGB;
  lib.start_decompress(&jpeg);
  *width = jpeg.output_width;
  *height = jpeg.output_height;
  const size_t row_bytes = static_cast<size_t>(*width) * kRgbBytes;
  bool allocated = true;
  try {
    pixels->assign(row_bytes * *height, 0);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) {
    record_failure(failure, "out of memory");
    std::longjmp(failure->back, 1);
  }
  while (jpeg.output_scanline < jpeg.output_height) {
    JSAMPROW row = pixels->data() + static_cast<size_t>(jpeg.output_scanline) * row_bytes;
    lib.read_scanlines(&jpeg, &row, 1);
  }
  lib.finish_decompress(&jpeg);
  lib.destroy_decompress(&jpeg);
  return true;
}

void set_error(std::string* error, const std::filesystem::path& file, const std::string& reason) {
  if (error) *error = file.string() + ": " + reason;
}
}  // namespace

std::optional<pc::RgbImage> read_jpeg(const std::filesystem::path& file, std::string* error) {
  std::FILE* input = std::fopen(file.c_str(), "rb");
  if (!input) {
    set_error(error, file, std::strerror(errno));
    return std::nullopt;
  }
  if (const std::string missing = g_libjpeg.missing(); !missing.empty()) {
    std::fclose(input);
    set_error(error, file, missing);
    return std::nullopt;
  }
  JpegFailure failure{};
  std::vector<uint8_t> pixels;
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  const bool decoded = decode(input, &failure, &pixels, &width, &height);
  std::fclose(input);
  if (!decoded) {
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
