#pragma once
// PNG files for screenshots and picture conversion; the one place that knows libpng.
#include <filesystem>
#include <optional>
#include <string>

#include "pc/renderer.h"

namespace host {

// Writes an 8-bit RGB PNG, whole or not at all (see output_file.h). On failure returns false
// and, if `error` is given, says why, naming the file as `label` (the option typed) and path.
bool write_png(const std::filesystem::path& file, const pc::RgbImage& image, std::string* error,
               const std::string& label = {});

// Reads any PNG (palette, grey, alpha, 1 to 16 bits) as 8-bit RGB; alpha is dropped.
// A missing, damaged or truncated file gives nullopt and the reason in `error`.
std::optional<pc::RgbImage> read_png(const std::filesystem::path& file, std::string* error);

}  // namespace host
