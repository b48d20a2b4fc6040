#include "receiver/receive_engine.h"

#include "receiver/line_timing.h"
#include "receiver/receive_steps.h"
#include "timing/interface_port.h"
#include "timing/mouse_services.h"
#include "timing/timer_services.h"

namespace station {

namespace {
constexpr uint8_t kSyncEvidencePerHalfPeriod = 2;
constexpr uint8_t kSyncNone = 0;
constexpr uint8_t kSyncRecognised = 1;
constexpr uint8_t kSyncVideoSeen = 2;

bool signed_at_most(uint16_t a, uint16_t b) { return static_cast<int16_t>(a) <= static_cast<int16_t>(b); }
}  // namespace

ReceiveStep reference_edge_wait(Station& st) {
  // An edge or a time-out: either way the count read now is the reference.
  poll_edge(st);
  st.state.last_edge_count = read_timer_count(st);
  return ReceiveStep::MeasuringEdgeWait;
}

ReceiveStep measuring_edge_wait(Station& st) {
  auto& s = st.state;
  uint16_t budget = kPollBudget;
  for (;;) {
    budget = poll_edge(st, budget);
    if (budget == 0) return ReceiveStep::VideoStep;  // no edge: the previous half_period again
    const uint16_t now = read_timer_count(st);
    const uint16_t difference = count_difference(s.last_edge_count, now);
    s.last_edge_count = now;
    uint16_t half_period = static_cast<uint16_t>(difference >> 1);  // counts fall 2 per clock
    // A glitch moves the reference; the wait goes on with the reads it has left.
    if (half_period < kShortestHalfPeriodClocks) continue;
    if (half_period > kLongestSyncClocks) half_period = s.half_period;
    s.half_period = half_period;
    if (s.half_period < kShortestSyncClocks || s.fax_mode == 1) return ReceiveStep::VideoStep;
    return ReceiveStep::SyncStep;
  }
}

ReceiveStep sync_step(Station& st) {
  auto& s = st.state;
  if (s.sync_state == kSyncVideoSeen) s.sync_state = kSyncRecognised;
  s.frame_sync_count = static_cast<uint8_t>(s.frame_sync_count + kSyncEvidencePerHalfPeriod);
  s.sync_activity = static_cast<uint8_t>(s.sync_activity + 1);
  if (s.frame_sync_count < s.frame_sync_threshold) return ReceiveStep::LineSyncCheck;
  // Near the top of the picture frame sync is only counted, and not taken for line sync.
  if (signed_at_most(static_cast<uint16_t>(s.rx_row + s.rx_top), s.rx_bottom)) {
    return ReceiveStep::ReferenceEdgeWait;
  }
  return ReceiveStep::FrameStartRequest;
}

ReceiveStep line_sync_check(Station& st) {
  auto& s = st.state;
  if (signed_at_most(static_cast<uint16_t>(s.line_pos + s.rx_left), s.sync_x)) {
    return ReceiveStep::ReferenceEdgeWait;
  }
  s.line_sync_count = static_cast<uint8_t>(s.line_sync_count + kSyncEvidencePerHalfPeriod);
  if (s.line_sync_count >= s.line_sync_threshold) s.sync_state = kSyncRecognised;
  return ReceiveStep::ReferenceEdgeWait;
}

ReceiveStep frame_start_request(Station& st) {
  auto& s = st.state;
  if (s.sync_locked_out == 1) return ReceiveStep::LineSyncCheck;
  // The line's time origin and sync_state stay: a pending line sync starts row rx_top + 1.
  sync_pointer_update(st);
  s.last_elapsed = 0;
  s.wrap_count = 0;
  s.line_pos = 0;
  s.frame_sync_count = 0;
  s.line_sync_count = 0;
  s.sync_activity = 0;
  s.rx_row = s.rx_top;
  return ReceiveStep::ReceiveCommandLoop;
}

ReceiveStep video_step(Station& st) {
  auto& s = st.state;
  if (s.sync_state == kSyncVideoSeen) return ReceiveStep::NewLine;  // this sample is not plotted
  if (s.sync_state == kSyncRecognised) s.sync_state = kSyncVideoSeen;
  return ReceiveStep::SyncEvidenceDecay;
}

ReceiveStep new_line(Station& st) {
  auto& s = st.state;
  sync_pointer_update(st);
  s.line_pos = 0;
  s.last_elapsed = 0;
  s.sync_state = kSyncNone;
  s.line_sync_count = 0;
  s.wrap_count = 0;
  s.sync_activity = 0;
  if (s.fax_mode == 1) {
    // FAX rows run on the free-running timer and the BIOS tick.
    read_tick_count(st, s.line_start_tick);
    s.line_start_count = read_timer_count(st);
  } else {
    s.line_start_count = start_timer(st);
  }
  if (s.rx_row < s.y_max) ++s.rx_row;  // at the bottom the last row is received again
  return ReceiveStep::ReceiveCommandLoop;
}

ReceiveStep sync_evidence_decay(Station& st) {
  auto& s = st.state;
  if (s.sync_activity == 0) {
    if (s.line_sync_count != 0) --s.line_sync_count;
    if (s.frame_sync_count != 0) --s.frame_sync_count;
  }
  s.sync_activity = static_cast<uint8_t>(s.sync_activity >> 1);
  return ReceiveStep::VideoSample;
}

void sync_pointer_update(Station& st) {
  const auto& s = st.state;
  if (s.mouse_present != kMousePresent) return;
  auto& mouse = st.pc.mouse();
  if (s.xray_on != 1) {
    mouse.hide_pointer();
    mouse.show_pointer();
    return;
  }
  uint16_t x = static_cast<uint16_t>(s.line_pos + s.rx_left);
  if (static_cast<int16_t>(x) >= static_cast<int16_t>(s.x_max)) x = s.x_max;
  if (mouse_x_doubled(s.video_mode)) x = static_cast<uint16_t>(x * 2);
  const uint16_t y = s.fax_mode == 1 ? s.y_max : s.rx_row;
  x = static_cast<uint16_t>(x - s.line_sync_count);
  mouse.set_position(x, y);
}

ReceiveStep run_receive_step(Station& st, ReceiveStep step) {
  switch (step) {
    case ReceiveStep::ReferenceEdgeWait:
      return reference_edge_wait(st);
    case ReceiveStep::MeasuringEdgeWait:
      return measuring_edge_wait(st);
    case ReceiveStep::SyncStep:
      return sync_step(st);
    case ReceiveStep::LineSyncCheck:
      return line_sync_check(st);
    case ReceiveStep::FrameStartRequest:
      return frame_start_request(st);
    case ReceiveStep::VideoStep:
      return video_step(st);
    case ReceiveStep::NewLine:
      return new_line(st);
    case ReceiveStep::SyncEvidenceDecay:
      return sync_evidence_decay(st);
    case ReceiveStep::VideoSample:
      return video_sample(st);
    case ReceiveStep::LineEndCheck:
      return line_end_check(st);
    case ReceiveStep::ReceiveCommandLoop:
      break;
  }
  return ReceiveStep::ReceiveCommandLoop;
}

void run_receive_engine(Station& st, ReceiveEntry entry) {
  ReceiveStep step = entry == ReceiveEntry::FrameStartRequest ? ReceiveStep::FrameStartRequest
                                                              : ReceiveStep::ReferenceEdgeWait;
  while (step != ReceiveStep::ReceiveCommandLoop) step = run_receive_step(st, step);
}

}  // namespace station
