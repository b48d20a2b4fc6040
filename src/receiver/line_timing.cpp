#include "receiver/line_timing.h"

#include "receiver/receive_plot.h"
#include "timing/timer_services.h"

namespace station {

namespace {
constexpr uint16_t kLightestHalfPeriodClocks = 225;  // about 2652 Hz
constexpr uint16_t kDarkestHalfPeriodClocks = 384;   // about 1554 Hz
constexpr uint16_t kPercent = 100;
}  // namespace

uint16_t count_difference(uint16_t earlier, uint16_t later) {
  const uint16_t difference = static_cast<uint16_t>(earlier - later);
  return later > earlier ? static_cast<uint16_t>(~difference) : difference;
}

void count_reloads(StationState& s, uint16_t elapsed) {
  if (elapsed > s.last_elapsed) {
    s.wrap_latch = 0;
  } else if (s.wrap_latch == 0) {
    s.wrap_count = static_cast<uint8_t>(s.wrap_count + 1);
    s.wrap_latch = 1;
  }
  s.last_elapsed = elapsed;
}

uint16_t line_position(const StationState& s, uint16_t elapsed) {
  uint16_t position;
  if (s.fax_mode == 1) {
    // One reload weighs pit_divisor / 256 units: an 8 x 8-bit product.
    const auto reload_units = static_cast<uint8_t>(s.pit_divisor >> 8);
    position = static_cast<uint16_t>(s.wrap_count * reload_units + (elapsed >> 8));
    position = static_cast<uint16_t>(position >> 2);
  } else {
    position = static_cast<uint16_t>(s.wrap_count * 256 + (elapsed >> 8));
    position = static_cast<uint16_t>(position >> 1);
    if (s.double_on == 1) position = static_cast<uint16_t>(position >> 1);
  }
  if (s.video_mode == kModeCga320x200) position = static_cast<uint16_t>(position >> 1);
  return position;
}

uint16_t receive_column(const StationState& s) {
  const uint32_t scaled = static_cast<uint32_t>(s.h_scale_percent) * s.line_pos + 1;
  return static_cast<uint16_t>(scaled / kPercent + s.rx_left);
}

uint8_t grey_quantisation(const StationState& s) {
  uint16_t v = s.half_period;
  if (v < kLightestHalfPeriodClocks) v = kLightestHalfPeriodClocks;
  if (v > kDarkestHalfPeriodClocks) v = kDarkestHalfPeriodClocks;
  v = static_cast<uint16_t>(v - kLightestHalfPeriodClocks);
  uint8_t level = s.grey_max;
  while (level > 0 && v >= s.grey_step) {
    v = static_cast<uint16_t>(v - s.grey_step);
    --level;
  }
  return level;
}

ReceiveStep video_sample(Station& st) {
  auto& s = st.state;
  const uint16_t now = read_timer_count(st);
  const uint16_t elapsed = count_difference(s.line_start_count, now);
  count_reloads(s, elapsed);
  // Stored before the edge test: sync detection sees the position even past the right edge.
  s.line_pos = line_position(s, elapsed);
  const uint16_t x = receive_column(s);
  if (x >= s.x_max) return ReceiveStep::LineEndCheck;
  receive_plot(st, grey_quantisation(s), x, s.rx_row);
  // A fast PC keeps the last edge as the reference; a slow one takes a fresh one.
  return s.fast_cpu == 1 ? ReceiveStep::MeasuringEdgeWait : ReceiveStep::ReferenceEdgeWait;
}

ReceiveStep line_end_check(Station& st) {
  auto& s = st.state;
  if (s.fax_mode != 1) return ReceiveStep::ReceiveCommandLoop;
  // Only the low byte of the tick difference counts.
  const auto ticks = static_cast<uint8_t>(ticks_since_line_start(st));
  if (ticks < s.fax_line_ticks) return ReceiveStep::ReceiveCommandLoop;
  return ReceiveStep::NewLine;
}

}  // namespace station
