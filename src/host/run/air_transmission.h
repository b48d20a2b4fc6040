#pragma once
// A picture sent in one of the air's standard modes (encode, send): read, fitted to the mode's
// own size and made into its signal by the mode's transmitter.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/picture/picture_convert.h"

namespace host {

struct AirTransmitRequest {
  std::filesystem::path input;  // a PNG or a station picture file
  std::string sstv;             // the SSTV mode's name, short form or label
  std::string wefax;            // or a weather-FAX broadcast: "LPM[/IOC]", e.g. "120", "60/288"
  PictureFit fit = PictureFit::Stretch;
  int sample_rate_hz = 44100;
  double level_dbfs = -6.0;  // the tone's peak
};

struct AirTransmission {
  std::string title;  // "Martin M1"
  std::vector<float> samples;
  double seconds() const { return samples.empty() ? 0 : static_cast<double>(samples.size()) / rate; }
  int rate = 0;
};

// Null with one clear line in `error` when the mode is unknown or the picture cannot be read.
std::optional<AirTransmission> make_air_transmission(const AirTransmitRequest& request, std::string* error);

// Empty when `format` is LPM[/IOC] of weather FAX, else the refusal naming `option`.
std::string check_wefax_format(const std::string& format, const std::string& option = "--wefax");

// Empty when `name` names an SSTV mode (by name, short form or label), else the refusal.
std::string check_sstv_mode(const std::string& name);
// Every SSTV mode's name and short form, for --help and error lines: "martin1 (m1), ...";
// broken into lines of at most `line_width` characters when it is given.
std::string sstv_mode_names(size_t line_width = 0);

}  // namespace host
