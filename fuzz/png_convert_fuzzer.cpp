// PNG input of `korapix convert IN.png OUT`: any bytes either convert to a picture file of one of
// the four screens or fail with a reason and write nothing. A converted picture file shows again
// as a PNG that converts back to the same file.
#include <algorithm>

#include "fuzz_support.h"
#include "host/picture/picture_convert.h"
#include "host/picture/png_image.h"

namespace {
namespace fs = std::filesystem;

bool is_picture_file_size(size_t bytes) {
  return std::any_of(
      std::begin(host::kPictureGeometries), std::end(host::kPictureGeometries),
      [bytes](const host::PictureGeometry& geometry) { return geometry.file_bytes() == bytes; });
}

void check_round_trip(const std::vector<uint8_t>& picture_file) {
  std::string error;
  const std::optional<pc::RgbImage> image = host::image_of_picture_file(picture_file, &error);
  if (!image) fuzz::finding("a converted picture file does not show again");
  const auto again = host::picture_file_of_image(*image, std::nullopt, &error);
  if (!again || *again != picture_file)
    fuzz::finding("a converted picture file does not convert back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchDirectory scratch("png_convert");
  const fs::path in = scratch.path() / "input.png";
  const fs::path out = scratch.path() / "output.pic";
  fs::remove(out);
  fuzz::write_file(in, std::span<const uint8_t>(data, size));
  std::string error;
  if (!host::convert_picture(in, out, std::nullopt, &error)) {
    if (error.empty()) fuzz::finding("convert failed without a reason");
    if (fs::exists(out)) fuzz::finding("a failed convert left an output file");
    return 0;
  }
  const std::optional<std::vector<uint8_t>> picture_file = host::read_whole_file(out, &error);
  if (!picture_file) fuzz::finding("convert succeeded but its output cannot be read");
  if (!is_picture_file_size(picture_file->size())) fuzz::finding("convert wrote a file of no screen's size");
  check_round_trip(*picture_file);
  return 0;
}
