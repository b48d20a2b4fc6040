#pragma once
// What the picture tools share: the mouse x in screen columns, which screens the EGA/VGA pixel
// access reaches, and the test that keeps every write on the screen.
#include <cstdint>

#include "state/station_state.h"
#include "timing/mouse_services.h"

namespace station {

inline constexpr uint16_t kBothButtons = 0x03;  // mouse driver BX: left and right together

// A pixel relative to the one a tool writes or the pointer's hot spot.
struct PixelOffset {
  int dx;
  int dy;
};

// The driver counts 640 columns in the 320-column modes.
inline uint16_t screen_x_of_mouse(const StationState& s, uint16_t mouse_x) {
  return mouse_x_doubled(s.video_mode) ? static_cast<uint16_t>(mouse_x / 2) : mouse_x;
}

// The point writer and the video BIOS read through INT 6Dh reach only the planar modes.
inline bool ega_vga_screen(const StationState& s) { return !is_cga_or_hercules(s.video_mode); }

inline bool on_screen(const StationState& s, int x, int y) {
  return x >= 0 && y >= 0 && x <= s.x_max && y <= s.y_max;
}

}  // namespace station
