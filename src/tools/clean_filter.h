#pragma once
#include "state/station.h"

namespace station {

// C in key mode: smooths the TX window with one of nine pixel groups, or fills it.
void clean_filter(Station& st);

}  // namespace station
