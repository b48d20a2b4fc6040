#pragma once
// T in key mode: transmits the TX window, as SSTV frames until stopped or as one FAX picture.
#include <cstdint>

#include "state/station.h"

namespace station {

void transmit(Station& st);
// Sends one pixel of the TX window: column count c (counting down), row r of the window.
void send_pixel(Station& st, uint16_t c, uint16_t r);

}  // namespace station
