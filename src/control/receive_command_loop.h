#pragma once
// The receive command loop: the short pass between lines that reads the mouse buttons and at
// most one key, and the receive mode that alternates it with the receive engine.
#include "state/station.h"

namespace station {

enum class ReceiveContinuation { ReferenceEdgeWait, FrameStartRequest, KeyMode };

ReceiveContinuation receive_command_pass(Station& st);
// Receive mode for the rest of the run; leaves only through Q (program exit) or power-off.
[[noreturn]] void run_receive_mode(Station& st);

}  // namespace station
