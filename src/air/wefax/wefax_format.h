#pragma once
// The weather-FAX broadcast formats: lines a minute, index of cooperation and the tones of the
// automatic picture transmission (APT) that frame a chart.
//
// Published conventions (the meteorological services' radiofacsimile broadcasts; summarised
// in the wavecom decoder manual's radiofax page and in Wikipedia's "Radiofax"): black 1500 Hz,
// white 2300 Hz; a line of pi x IOC pixels; a start of black and white alternating at 300 Hz
// for IOC 576 or 675 Hz for IOC 288, 5 to 10 s; phasing lines of black with a white pulse of
// 5 % of the line, about 30 s; a stop of the alternation at 450 Hz for 5 s, then 10 s of black.
#include <optional>
#include <string>
#include <string_view>

namespace air::wefax {

inline constexpr double kBlackHz = 1500.0;
inline constexpr double kWhiteHz = 2300.0;
inline constexpr double kCentreHz = (kBlackHz + kWhiteHz) / 2;
inline constexpr double kStopAlternationHz = 450.0;
inline constexpr double kPhasingPulseFraction = 0.05;

struct AptTiming {
  double start_tone_s = 5.0;
  double phasing_s = 30.0;
  double stop_tone_s = 5.0;
  double black_after_s = 10.0;
};

struct WefaxFormat {
  int lines_per_minute = 120;
  int ioc = 576;

  double line_seconds() const { return 60.0 / lines_per_minute; }
  int line_pixels() const;              // 1810 for IOC 576, 905 for 288
  double start_alternation_hz() const;  // 300 or 675
  std::string label() const;            // "WEFAX120", "WEFAX60-288"
};

inline constexpr int kLinesPerMinute[] = {60, 90, 120, 240};
inline constexpr int kIndexesOfCooperation[] = {576, 288};

// "120", "60/288": LPM[/IOC]; nothing for anything else.
std::optional<WefaxFormat> parse_wefax_format(std::string_view text);

}  // namespace air::wefax
