#pragma once
// Reads text back off the rendered screen, as a person would: each 8-pixel cell is compared
// with the glyphs of the PC's 8x8 character set.
#include <string>

#include "pc/pc.h"
#include "pc/video/renderer.h"

namespace test_support {

// The characters of text row `row` in a graphics mode whose cells are 8 or 16 lines high
// ('?' for a cell that matches no glyph). Trailing blanks are kept.
// `glyph_rows` below 8 compares only the top rows of each cell (the receive engine may have
// painted the cells' last scan line).
std::string screen_text_row(const pc::Pc& pc, int row, int glyph_rows = 8);
std::string image_text_row(const pc::RgbImage& image, int cell_height, int row, int glyph_rows = 8);

inline std::string trim_right(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace test_support
