#pragma once
// From scanned lines to picture rows, by the mode's colour system: green, blue and red (Martin,
// Scottie) or red, green and blue (Wraase, Pasokon) as sent; Robot's and PD's luminance and
// colour differences (BT.601, studio range) turned to red, green and blue; grey as it is.
#include <cstdint>
#include <span>

#include "air/sstv/sstv_modes.h"
#include "air/sstv/sstv_scan.h"

namespace air::sstv {

// How far a row's painting reaches into the lines either side when it blends them (Robot 12
// and 36 send each colour difference every other line): a line just scanned changes the rows of
// as many lines before it.
inline constexpr int kBlendReachLines = 4;

// Writes the rows of line `line` (one, or two for PD) into `pixels` (`mode.width` times 1 or 3
// bytes a row, rows top down, as many rows as the picture has). Robot 12 and 36 take the colour
// difference a line lacks from its neighbour in the pair.
//
// In noise each scan is first blended with the same scan of the rows around it: `blend` (0 to
// 1) is the weight of the next row above and below, half of it that of the second. The pixel's
// own window already averages along the line; averaging across the lines as well takes out
// more noise for the same blur than a longer window would, whose blur all falls along the line.
void paint_line(const Mode& mode, std::span<const ScannedLine> lines, int line,
                std::span<std::uint8_t> pixels, double blend = 0);

}  // namespace air::sstv
