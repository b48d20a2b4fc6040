#pragma once
// A weather-FAX broadcast made from the published conventions alone, for tests of the receiver
// beside the station: it shares no code with the project's own transmitter.
//
// Conventions, as the meteorological services and listeners' references describe them (the
// wavecom decoder manual's radiofax page; Wikipedia, "Radiofax"; lucabarbi.it, "FAX -
// Facsimile"; ac4m.us, "HF Fax"):
// - black 1500 Hz, white 2300 Hz, greys between (a 1900 Hz centre, 800 Hz shift);
// - 60, 90, 120 or 240 lines a minute; index of cooperation 576 or 288, a line of pi x IOC
//   pixels (1810 or 905);
// - start: 5 to 10 s of black and white alternating at 300 Hz (IOC 576) or 675 Hz (IOC 288);
// - phasing: about 30 s of black lines, each with a white pulse of 5 % of the line;
// - the chart; then the stop: 5 s of black and white alternating at 450 Hz, then 10 s of black.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// A grey chart, rows top down, 0 black to 255 white.
struct GreyChart {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Where the phasing lines' white pulse sits.
enum class PhasingPulse {
  kFirstFivePercent,  // white over the line's first 5 %
  kCentredOnStart,    // white over the last 2.5 % of one line and the first 2.5 % of the next
};

struct ReferenceBroadcast {
  int lines_per_minute = 120;
  int ioc = 576;
  int sample_rate_hz = 11025;
  double clock_ppm = 0;   // the recording sound card's clock error: + means it samples fast
  double mistune_hz = 0;  // every frequency moved by this much
  PhasingPulse pulse = PhasingPulse::kFirstFivePercent;
  double lead_in_s = 1.0;  // silence before the start tone
  double start_tone_s = 5.0;
  double phasing_s = 30.0;
  double stop_tone_s = 5.0;
  double black_after_s = 10.0;
  double amplitude = 0.5;
};

// The chart's line width at an index of cooperation: pi x IOC, rounded.
int reference_line_pixels(int ioc);

// The broadcast as audio samples. The chart is sent at its own width scaled to the line.
std::vector<float> reference_wefax_broadcast(const ReferenceBroadcast& broadcast, const GreyChart& chart);

// When the chart's first line begins, in seconds of true time from the recording's start.
double reference_chart_start_s(const ReferenceBroadcast& broadcast);

// A chart to send: a weather map's kind of content (a white ground, shaded areas, contour
// rings, a grid, blocks of lettering and a grey scale), `width` x `height`.
GreyChart reference_weather_chart(int width, int height);

// The Pearson correlation of a received chart with the sent one, after scaling the received one
// to the sent size (nearest row, area-averaged columns), taking the best horizontal alignment
// within `max_shift_fraction` of the width (circularly, as a FAX line wraps) and no slant.
double chart_correlation(const GreyChart& sent, const GreyChart& received, double max_shift_fraction = 0.01);

}  // namespace test_support
