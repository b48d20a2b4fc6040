#include "host/run/air_transmission.h"

#include <cmath>

#include "air/sstv/sstv_encoder.h"
#include "air/sstv/sstv_modes.h"
#include "air/wefax/wefax_transmitter.h"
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

std::string sstv_mode_names(size_t line_width) {
  std::string names;
  size_t line_start = 0;
  for (const air::sstv::Mode& mode : air::sstv::all_modes()) {
    std::string name(mode.name);
    if (!mode.short_name.empty() && mode.short_name != mode.name)
      name += " (" + std::string(mode.short_name) + ")";
    if (!names.empty()) {
      names += ",";
      if (line_width > 0 && names.size() - line_start + 1 + name.size() > line_width) {
        names += "\n";
        line_start = names.size();
      } else {
        names += " ";
      }
    }
    names += name;
  }
  return names;
}

std::string check_sstv_mode(const std::string& name) {
  if (air::sstv::find_mode(name)) return {};
  return "--sstv " + name + ": no such mode; use one of " + sstv_mode_names();
}

std::string check_wefax_format(const std::string& format, const std::string& option) {
  if (air::wefax::parse_wefax_format(format)) return {};
  return option + " " + format +
         ": use LPM[/IOC]: 60, 90, 120 or 240 lines a minute, IOC 576 (the default) or 288";
}

namespace {

// A chart at the format's full width, its height in proportion, as one broadcast.
std::optional<AirTransmission> make_wefax_broadcast(const AirTransmitRequest& request, std::string* error) {
  const auto format = air::wefax::parse_wefax_format(request.wefax);
  if (!format) {
    *error = check_wefax_format(request.wefax);
    return std::nullopt;
  }
  std::optional<pc::RgbImage> picture = read_picture(request.input, error);
  if (!picture) return std::nullopt;
  air::AirPicture chart;
  chart.width = picture->width;
  chart.height = picture->height;
  chart.channels = 3;
  chart.pixels = std::move(picture->pixels);
  air::wefax::BroadcastSettings settings;
  settings.format = *format;
  settings.sample_rate_hz = request.sample_rate_hz;
  settings.amplitude = std::pow(10.0, request.level_dbfs / 20.0);
  AirTransmission transmission;
  transmission.title =
      "WEFAX " + std::to_string(format->lines_per_minute) + "/" + std::to_string(format->ioc);
  transmission.rate = request.sample_rate_hz;
  transmission.samples = air::wefax::wefax_broadcast(chart, settings);
  return transmission;
}

}  // namespace

std::optional<AirTransmission> make_air_transmission(const AirTransmitRequest& request, std::string* error) {
  if (!request.wefax.empty()) return make_wefax_broadcast(request, error);
  const air::sstv::Mode* mode = air::sstv::find_mode(request.sstv);
  if (!mode) {
    *error = check_sstv_mode(request.sstv);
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
