#pragma once
#include <cstdint>

#include "state/station.h"

namespace station {

// M in key mode: paint with the mouse, white with the left button, black with the right.
void mouse_writing(Station& st);
// F1 to F4 in key mode: write with the 8x8 character set at the pointer, magnified 2 to 5.
void font_writing(Station& st, uint8_t scan_code);

}  // namespace station
