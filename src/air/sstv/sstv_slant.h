#pragma once
// Where each line of a picture starts, from the syncs heard: the sender's line period and the
// sound card's clock both put the lines off the published period (up to 2 % in all), which is
// measured here and taken out. Every segment of the line is stretched by the same factor, and
// the lines are placed on their syncs, so the picture's left edge stands where the sync says.
#include <optional>
#include <span>

#include "air/sstv/sstv_modes.h"

namespace air::sstv {

inline constexpr double kMaxSlant = 0.025;  // the period is looked for within this of the published one

struct LineTiming {
  double first_line_s = 0;  // the start of line 0's layout
  double period_s = 0;
  double scale = 1;         // period / published period
  int lines_fitted = 0;     // syncs that agree with this timing
  int last_synced_line = -1;  // the last line whose sync was heard
  double line_start_s(int line) const { return first_line_s + line * period_s; }
};

// From the starts of the syncs heard since the picture began. With `first_line_s` (from the
// VIS), lines are numbered from there; without, the first sync that fits is line 0. With too
// few syncs the published period runs free from `first_line_s`.
LineTiming fit_line_timing(const Mode& mode, std::span<const double> sync_starts_s,
                           std::optional<double> first_line_s);

}  // namespace air::sstv
