#pragma once
#include "state/station.h"

namespace station {

// F in key mode: the transmit format by key and, with a mouse, the TX window by its corners.
void format_window(Station& st);

}  // namespace station
