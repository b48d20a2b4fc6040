#pragma once
// Picture memory: four 38400-byte blocks holding the EGA/VGA planes, and the commands on it.
#include "state/station.h"

namespace station {

inline constexpr uint16_t kPictureMemoryPlaneBytes = 38400;

void store_to_picture_memory(Station& st);
void restore_from_picture_memory(Station& st);
void store_command(Station& st);  // W in key mode
void shift_right(Station& st);    // right arrow
void shift_left(Station& st);     // left arrow
void invert_picture(Station& st);  // I

}  // namespace station
