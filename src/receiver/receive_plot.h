#pragma once
// The receive plot: one received sample as a short run of pixels from column x on row y.
#include <cstdint>

#include "state/station.h"

namespace station {

// The SSTV level drawn after `previous`: a fall of 9 or more, or a rise of 10 or more, is
// drawn as the mean of the two, rounded down.
uint8_t smoothed_level(uint8_t level, uint8_t previous);
void receive_plot(Station& st, uint8_t level, uint16_t x, uint16_t y);

}  // namespace station
