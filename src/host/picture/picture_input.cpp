#include "host/picture/picture_input.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "host/picture/jpeg_image.h"
#include "host/picture/png_image.h"

namespace host {

namespace {

constexpr size_t kHeadBytes = 12;  // enough for every signature below

struct Signature {
  size_t offset;
  std::string_view bytes;
};

constexpr Signature kPngSignature{0, std::string_view("\x89PNG\r\n\x1a\n", 8)};
// A start-of-image marker followed by the marker of the first segment.
constexpr Signature kJpegSignature{0, std::string_view("\xff\xd8\xff", 3)};

// Pictures and sounds that are no picture of ours, so that they are refused by name instead of
// being read as a picture file's planes.
struct Foreign {
  Signature first;
  Signature second;  // empty when one is enough
  const char* what;
};

constexpr Foreign kForeign[] = {
    {{0, "GIF87a"}, {}, "a GIF picture"},
    {{0, "GIF89a"}, {}, "a GIF picture"},
    {{0, std::string_view("II*\0", 4)}, {}, "a TIFF picture"},
    {{0, std::string_view("MM\0*", 4)}, {}, "a TIFF picture"},
    {{0, "RIFF"}, {8, "WEBP"}, "a WebP picture"},
    {{0, "RIFF"}, {8, "WAVE"}, "a WAV recording, not a picture"},
};

bool starts(std::string_view head, const Signature& signature) {
  if (signature.bytes.empty()) return true;
  return head.size() >= signature.offset + signature.bytes.size() &&
         head.substr(signature.offset, signature.bytes.size()) == signature.bytes;
}

std::string extension_of(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

std::optional<PictureInputKind> picture_input_kind(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = file.string() + ": cannot read: " + std::strerror(errno);
    return std::nullopt;
  }
  std::array<char, kHeadBytes> bytes{};
  in.read(bytes.data(), bytes.size());
  const std::string_view head(bytes.data(), static_cast<size_t>(in.gcount()));
  if (starts(head, kPngSignature)) return PictureInputKind::Png;
  if (starts(head, kJpegSignature)) return PictureInputKind::Jpeg;
  for (const Foreign& foreign : kForeign) {
    if (starts(head, foreign.first) && starts(head, foreign.second)) {
      if (error)
        *error = file.string() + ": " + foreign.what + "; pictures are read from PNG, JPEG and picture files";
      return std::nullopt;
    }
  }
  const std::string extension = extension_of(file);
  if (extension == ".png") {
    if (error) *error = file.string() + ": not a PNG file";
    return std::nullopt;
  }
  if (extension == ".jpg" || extension == ".jpeg") {
    if (error) *error = file.string() + ": not a JPEG file";
    return std::nullopt;
  }
  return PictureInputKind::StationFile;
}

std::optional<pc::RgbImage> read_picture_image(const std::filesystem::path& file, PictureInputKind kind,
                                               std::string* error) {
  if (kind == PictureInputKind::Jpeg) return read_jpeg(file, error);
  return read_png(file, error);
}

const char* picture_input_name(PictureInputKind kind) {
  switch (kind) {
    case PictureInputKind::Png:
      return "PNG";
    case PictureInputKind::Jpeg:
      return "JPEG";
    case PictureInputKind::StationFile:
      break;
  }
  return "picture file";
}

}  // namespace host
