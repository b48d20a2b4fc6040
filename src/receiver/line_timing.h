#pragma once
// Line timing of a video sample: the elapsed count since the line started, the reloads of
// timer channel 0 it has seen, the position in the line and the screen column; and the grey
// quantisation of the half-period.
#include <cstdint>

#include "receiver/receive_steps.h"
#include "state/station_state.h"

namespace station {

// `earlier` - `later` of two channel-0 readings. When the subtraction borrows (the counter was
// reloaded in between) the result is its one's complement, later - earlier - 1.
uint16_t count_difference(uint16_t earlier, uint16_t later);
// Counts a reload once when the elapsed count stops growing; stores `elapsed` as last_elapsed.
void count_reloads(StationState& s, uint16_t elapsed);
// The unscaled position in the line, in units of 128 input clocks (halved as the mode asks).
uint16_t line_position(const StationState& s, uint16_t elapsed);
// The screen column of line_pos: h_scale_percent of it, plus rx_left.
uint16_t receive_column(const StationState& s);
// half_period to a level 0..grey_max; the shortest half-periods give the lightest level.
uint8_t grey_quantisation(const StationState& s);

}  // namespace station
