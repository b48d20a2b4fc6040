#include "support/screen_text.h"

#include "pc/video/font8x8.h"
#include "pc/video/renderer.h"

namespace test_support {

std::string screen_text_row(const pc::Pc& pc, int row, int glyph_rows) {
  return image_text_row(pc::render_screen(pc), pc.video_bios().cell_height(), row, glyph_rows);
}

std::string image_text_row(const pc::RgbImage& image, int cell_height, int row, int glyph_rows) {
  const int repeat = cell_height / 8;
  std::string text;
  for (int column = 0; column * 8 + 7 < image.width; ++column) {
    // The cell as 8 rows of 8 bits, lit where the pixel is brighter than mid-grey.
    uint8_t cell[8] = {};
    for (int r = 0; r < 8; ++r) {
      const int y = row * cell_height + r * repeat;
      for (int b = 0; b < 8; ++b) {
        const uint8_t* pixel = image.at(column * 8 + b, y);
        if (pixel[0] + pixel[1] + pixel[2] > 3 * 160) cell[r] |= static_cast<uint8_t>(0x80 >> b);
      }
    }
    char found = '?';
    for (int character = 32; character < 127 && found == '?'; ++character) {
      bool same = true;
      for (int r = 0; r < glyph_rows && same; ++r) same = pc::kFont8x8[character * 8 + r] == cell[r];
      if (same) found = static_cast<char>(character);
    }
    text += found;
  }
  return text;
}

}  // namespace test_support
