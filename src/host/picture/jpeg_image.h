#pragma once
// JPEG pictures to send or convert; the one place that knows libjpeg (Debian's libjpeg62-turbo),
// which is loaded when a JPEG is first read.
#include <filesystem>
#include <optional>
#include <string>

#include "pc/video/renderer.h"

namespace host {

// Reads a baseline or progressive JPEG, grey or colour, as 8-bit RGB. A missing, damaged or
// truncated file, or a CMYK one, gives nullopt and the reason in `error`.
std::optional<pc::RgbImage> read_jpeg(const std::filesystem::path& file, std::string* error);

}  // namespace host
