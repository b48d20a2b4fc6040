#pragma once
// Key mode: receiving stops and single-key commands transmit, store, load and edit the picture.
#include "state/station.h"

namespace station {

// K in receive mode: key_mode on, status line, pointer hidden; then the key-mode loop.
void enter_key_mode(Station& st);
// Waits for commands and runs them; returns once R has taken the station back to receive mode.
void key_mode_loop(Station& st);
void return_to_receive(Station& st);

}  // namespace station
