#include "host/run/air_transmission.h"

#include <cmath>

#include "air/sstv/sstv_encoder.h"
#include "air/sstv/sstv_modes.h"
#include "host/picture/png_image.h"

namespace host {

namespace {

std::optional<pc::RgbImage> read_picture(const std::filesystem::path& input, std::string* error) {
  if (input.extension() == ".png" || input.extension() == ".PNG") return read_png(input, error);
  const auto bytes = read_whole_file(input, error);
  if (!bytes) return std::nullopt;
  return image_of_picture_file(*bytes, error);
}

}  // namespace

std::string sstv_mode_names() {
  std::string names;
  for (const air::sstv::Mode& mode : air::sstv::all_modes()) {
    if (!names.empty()) names += ", ";
    names += mode.name;
    if (!mode.short_name.empty() && mode.short_name != mode.name)
      names += " (" + std::string(mode.short_name) + ")";
  }
  return names;
}

std::optional<AirTransmission> make_air_transmission(const AirTransmitRequest& request, std::string* error) {
  const air::sstv::Mode* mode = air::sstv::find_mode(request.sstv);
  if (!mode) {
    *error = "--sstv " + request.sstv + ": no such mode; use one of " + sstv_mode_names();
    return std::nullopt;
  }
  std::optional<pc::RgbImage> picture = read_picture(request.input, error);
  if (!picture) return std::nullopt;
  const pc::RgbImage fitted = fit_image(*picture, mode->width, mode->height, request.fit);
  picture.reset();
  AirTransmission transmission;
  transmission.title = mode->title;
  transmission.rate = request.sample_rate_hz;
  const auto amplitude = static_cast<float>(std::pow(10.0, request.level_dbfs / 20.0));
  transmission.samples = air::sstv::encode_sstv(*mode, fitted.pixels, request.sample_rate_hz, amplitude);
  return transmission;
}

}  // namespace host
