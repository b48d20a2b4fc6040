#pragma once
// The transmitter of the standard SSTV modes: the calibration header with the mode's VIS code,
// then the mode's lines as its table lays them out, as one phase-continuous tone.
#include <cstdint>
#include <span>
#include <vector>

#include "air/sstv/sstv_modes.h"

namespace air::sstv {

// Seconds on the air: the header and the lines.
double transmission_seconds(const Mode& mode);

// The transmission of `rgb` (the mode's width x height pixels, red, green and blue, rows top
// down) at `sample_rate_hz`, with its peak at `amplitude`. B/W modes send the luminance.
std::vector<float> encode_sstv(const Mode& mode, std::span<const std::uint8_t> rgb, int sample_rate_hz,
                               float amplitude = 1.0f);

}  // namespace air::sstv
