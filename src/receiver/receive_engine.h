#pragma once
// The receive engine: edge waits, glitch and sync sorting, sync evidence, new lines and frame
// resets, and the video sample that places, quantises and plots each half-period.
#include "state/station.h"

namespace station {

// Where the receive command loop hands control to the engine.
enum class ReceiveEntry { ReferenceEdgeWait, FrameStartRequest };

// Runs the engine from `entry` until it passes control back to the receive command loop.
void run_receive_engine(Station& st, ReceiveEntry entry);

}  // namespace station
