#include "receiver/receive_plot.h"

#include "display/pixel_access.h"

namespace station {

namespace {
constexpr uint8_t kLargestSmoothFall = 8;  // jump measures of 9 and more are smoothed
constexpr uint8_t kHerculesLevelMask = 1;
constexpr uint16_t kCgaRunPixels = 3;
constexpr uint16_t kSecondRunColumn = 6;  // from x mod 8 = 6 the SSTV run needs a second write

void plot_cga(Station& st, uint8_t level, uint16_t x, uint16_t y) {
  const auto cga_level = static_cast<uint8_t>(level & st.state.grey_max);
  for (uint16_t i = 0; i < kCgaRunPixels; ++i) {
    const auto column = static_cast<uint16_t>(x + i);
    if (column > st.state.x_max) break;
    cga_pixel_writer(st, column, y, cga_level);
  }
}

void plot_vga_sstv(Station& st, uint8_t level, uint16_t x, uint16_t y) {
  auto& s = st.state;
  s.pen_level = smoothed_level(level, s.pen_level);
  s.pixel_run_mask = kSstvRunMask;
  run_writer(st, x, y);
  if (x % 8 >= kSecondRunColumn) run_writer(st, static_cast<uint16_t>(x + 1), y);
}

void plot_vga_fax(Station& st, uint8_t level, uint16_t x, uint16_t y) {
  st.state.pen_level = level;
  st.state.pixel_run_mask = kFaxRunMask;
  run_writer(st, x, y);
}
}  // namespace

uint8_t smoothed_level(uint8_t level, uint8_t previous) {
  // A rise counts one less than a fall of the same size.
  const int jump = level <= previous ? previous - level : level - previous - 1;
  if (jump > kLargestSmoothFall) return static_cast<uint8_t>((level + previous) / 2);
  return level;
}

void receive_plot(Station& st, uint8_t level, uint16_t x, uint16_t y) {
  const auto& s = st.state;
  if (s.video_mode == kModeCga320x200) {
    plot_cga(st, level, x, y);
  } else if (s.video_mode == kModeHercules) {
    hercules_run_writer(st, x, y, static_cast<uint8_t>(level & kHerculesLevelMask));
  } else if (s.fax_mode == 1) {
    plot_vga_fax(st, level, x, y);
  } else {
    plot_vga_sstv(st, level, x, y);
  }
}

}  // namespace station
