#pragma once
// A chart's rows from the video level: each row's pixels are the level averaged over their
// share of the line, so that noise faster than a pixel averages out and no sample is lost
// between pixels whatever the line's measured period.
#include <cstdint>
#include <span>

namespace air::wefax {

// The row of `pixels.size()` pixels whose line starts at sample `start` (fractional) of `level`
// and lasts `line_samples`; `active_fraction` of the line holds the pixels. Levels are
// 0 black to 1 white; the pixels 0 to 255.
void assemble_row(std::span<const float> level, double start, double line_samples, double active_fraction,
                  std::span<uint8_t> pixels);

}  // namespace air::wefax
