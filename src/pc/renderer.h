#pragma once
// One renderer for every view of the screen: the current mode's memory and palette as an RGB
// image. The window, PNG screenshots and tests all use it; the mouse pointer is not drawn here.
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

}  // namespace pc
