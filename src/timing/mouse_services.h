#pragma once
// The station's own pointer operations on top of the mouse driver.
#include <cstdint>

#include "state/station.h"

namespace station {

// The mouse driver counts 640 columns in the two 320-column modes (05h and 0Dh).
inline bool mouse_x_doubled(uint8_t video_mode) { return video_mode <= 0x0D; }
inline constexpr uint8_t kMousePresent = 0xFF;

void move_pointer(Station& st, uint16_t x, uint16_t y);
void pointer_to_lower_right(Station& st);

}  // namespace station
