#pragma once
#include "state/station.h"

namespace station {

// Runs once when DOS starts the program and then stays in receive mode for good.
[[noreturn]] void start_station(Station& st);

// The start-up steps up to and including the first status line (tests stop here).
void run_startup(Station& st);

}  // namespace station
