#pragma once
// PNG files for screenshots and picture conversion; the one place that knows libpng, which is
// loaded when a picture is first read or written.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/video/renderer.h"

namespace host {

// 8-bit grey, row by row: 0 black, 255 white.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;
  const uint8_t* row(int y) const { return &grey[static_cast<size_t>(y) * width]; }
};

// Writes a PNG that reads back as exactly these pixels: a 4-bit palette image for up to 16
// colours, 8-bit grey for a grey picture, 8-bit RGB otherwise; whole or not at all (see
// output_file.h). On failure returns false and, if `error` is given, says why, naming the file
// as `label` (the option typed) and path.
bool write_png(const std::filesystem::path& file, const pc::RgbImage& image, std::string* error,
               const std::string& label = {});

// Writes an 8-bit grey PNG, in the same way and as fast.
bool write_grey_png(const std::filesystem::path& file, const GreyImage& image, std::string* error,
                    const std::string& label = {});

class OutputFile;

// The same into an output file the caller commits (or not), with other files or under a name it
// claims: false with the reason, naming the file, in `error`.
bool encode_png(OutputFile& file, const pc::RgbImage& image, std::string* error);
bool encode_grey_png(OutputFile& file, const GreyImage& image, std::string* error);

// Starts loading libpng on a thread of its own, for a run that will write pictures.
void load_png_library_ahead();

// Reads any PNG (palette, grey, alpha, 1 to 16 bits) as 8-bit RGB; alpha is dropped.
// A missing, damaged or truncated file gives nullopt and the reason in `error`.
std::optional<pc::RgbImage> read_png(const std::filesystem::path& file, std::string* error);

}  // namespace host
