#pragma once
// The status line on the top text row: what the station is doing and the keys it takes now.
#include "state/station.h"

namespace station {

void write_status_line(Station& st);

}  // namespace station
