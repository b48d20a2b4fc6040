#pragma once
// The labelled steps of the receive engine. Each step does its work on the record and names
// the step that follows; the engine's dispatch loop runs them until one hands control back to
// the receive command loop. Tests drive single steps through this header.
#include <cstdint>

#include "state/station.h"

namespace station {

enum class ReceiveStep {
  ReferenceEdgeWait,
  MeasuringEdgeWait,
  SyncStep,
  LineSyncCheck,
  FrameStartRequest,
  VideoStep,
  NewLine,
  SyncEvidenceDecay,
  VideoSample,
  LineEndCheck,
  ReceiveCommandLoop,  // not a step: the engine has passed control back
};

// Half-period classes, in timer input clocks.
inline constexpr uint16_t kShortestHalfPeriodClocks = 32;  // shorter ones are glitches
inline constexpr uint16_t kShortestSyncClocks = 432;       // 1381 Hz and below is sync tone
inline constexpr uint16_t kLongestSyncClocks = 672;        // 888 Hz; longer ones are not tones

ReceiveStep reference_edge_wait(Station& st);
ReceiveStep measuring_edge_wait(Station& st);
ReceiveStep sync_step(Station& st);
ReceiveStep line_sync_check(Station& st);
ReceiveStep frame_start_request(Station& st);
ReceiveStep video_step(Station& st);
ReceiveStep new_line(Station& st);
ReceiveStep sync_evidence_decay(Station& st);
ReceiveStep video_sample(Station& st);  // line timing, quantisation and plot: line_timing.cpp
ReceiveStep line_end_check(Station& st);
// Moves (or just refreshes) the mouse pointer to where the receiver stands ("X ray").
void sync_pointer_update(Station& st);

// Runs one step and returns the next.
ReceiveStep run_receive_step(Station& st, ReceiveStep step);

}  // namespace station
