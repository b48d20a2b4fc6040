#pragma once
// From scanned lines to picture rows, by the mode's colour system: green, blue and red (Martin,
// Scottie) or red, green and blue (Wraase, Pasokon) as sent; Robot's and PD's luminance and
// colour differences (BT.601, studio range) turned to red, green and blue; grey as it is.
#include <cstdint>
#include <span>

#include "air/sstv/sstv_modes.h"
#include "air/sstv/sstv_scan.h"

namespace air::sstv {

// Writes the rows of line `line` (one, or two for PD) into `pixels` (`mode.width` times 1 or 3
// bytes a row, rows top down, as many rows as the picture has). Robot 12 and 36 take the colour
// difference a line lacks from its neighbour in the pair.
void paint_line(const Mode& mode, std::span<const ScannedLine> lines, int line, std::span<std::uint8_t> pixels);

}  // namespace air::sstv
