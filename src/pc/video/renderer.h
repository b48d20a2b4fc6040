#pragma once
// One renderer for every view of the screen: the current mode's memory and palette as an RGB
// image. The window, PNG screenshots and tests all use it; the mouse pointer is not drawn here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class Pc;

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3, row by row
  uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

RgbImage render_screen(const Pc& pc);

// The pixel values of row y of the graphics screen as the adapter holds them (the colour number
// on the EGA/VGA, the level on the CGA, 0 or 1 on the Hercules), one per column; empty in a text
// mode or below the screen.
std::vector<uint8_t> screen_row_values(const Pc& pc, int y);

// Rows [top, bottom) of a screen; empty when bottom <= top.
struct RowBand {
  int top = 0;
  int bottom = 0;
  bool empty() const { return bottom <= top; }
  // Grows to cover `other` as well.
  void add(RowBand other) {
    if (other.empty()) return;
    if (empty()) {
      *this = other;
      return;
    }
    if (other.top < top) top = other.top;
    if (other.bottom > bottom) bottom = other.bottom;
  }
};

// Follows the screen from frame to frame for a live display. On the EGA/VGA only the rows whose
// plane bytes changed are rendered again; the screens of the other adapters are rendered whole
// and compared with the last.
class ScreenFollower {
 public:
  // Brings image() up to the screen as it is now and returns the rows that changed since the
  // last call (every row when the size, the palette or the display changed).
  RowBand update(const Pc& pc);
  const RgbImage& image() const { return image_; }

 private:
  using Colours = std::array<std::array<uint8_t, 3>, 16>;
  RgbImage image_;
  bool planar_ = false;
  Colours colours_{};
  std::vector<uint8_t> planes_;  // the screen's bytes of the four planes as last rendered
};

}  // namespace pc
