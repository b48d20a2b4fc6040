#pragma once
// A weather-FAX broadcast of a picture: the start tone, phasing lines, the chart at the format's
// full width, the stop tone, then black, as one phase-continuous FM tone.
#include <vector>

#include "air/air_receiver.h"
#include "air/wefax/wefax_format.h"

namespace air::wefax {

struct BroadcastSettings {
  WefaxFormat format;
  AptTiming timing;
  int sample_rate_hz = 11025;
  double amplitude = 0.5;  // peak, of full scale 1
};

// The chart: `picture` (grey, or colour seen as its luminance) scaled to the line's pixels, its
// height in proportion, so that the chart keeps the picture's shape.
AirPicture chart_of(const AirPicture& picture, const WefaxFormat& format);

std::vector<float> wefax_broadcast(const AirPicture& picture, const BroadcastSettings& settings);

}  // namespace air::wefax
