#pragma once
// What a picture given to encode or convert holds, told by its first bytes rather than by its
// name or its size: a PNG, a JPEG, or else one of the station's picture files (which have no
// signature of their own, and are told apart by their size).
#include <filesystem>
#include <optional>
#include <string>

#include "pc/video/renderer.h"

namespace host {

enum class PictureInputKind { Png, Jpeg, StationFile };

// nullopt with the reason in `error` for a file that cannot be read, one in a picture format
// that is not read (GIF, TIFF, WebP) or a recording, and a file whose name says PNG or JPEG
// but whose bytes are neither.
std::optional<PictureInputKind> picture_input_kind(const std::filesystem::path& file, std::string* error);

// The pixels of a PNG or a JPEG (`kind` as picture_input_kind gave it, not StationFile).
std::optional<pc::RgbImage> read_picture_image(const std::filesystem::path& file, PictureInputKind kind,
                                               std::string* error);

// "PNG" or "JPEG"; "picture file" for the station's.
const char* picture_input_name(PictureInputKind kind);

}  // namespace host
