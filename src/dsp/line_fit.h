#pragma once
// The line period and phase of a scanned picture, fitted from the times of its sync pulses: the
// sound card's clock and the sender's own timing put the period off the published one (slant),
// noise drops syncs and adds false ones. The fit starts where the syncs agree best, follows the
// lines from there both ways and keeps only syncs that fall on them.
#include <span>
#include <vector>

namespace dsp {

struct LineFitSettings {
  double nominal_period_s = 0;     // the published line period
  double max_period_error = 0.02;  // the period is looked for within ± this fraction of it
  double tolerance_s = 0.002;      // how far a sync may lie from its line's time and still count
  int min_lines = 3;               // fewer fitting syncs than this: no fit
  double min_share = 0.25;         // nor fewer than this share of the lines they span (a period far off
                                   // the range fits only a sync here and there)
};

struct LineFit {
  bool found = false;
  double period_s = 0;
  double first_line_s = 0;  // the time of the line of the first sync that fits; line n at + n * period_s
  int lines_used = 0;       // the syncs that fit
  int line_span = 0;        // line numbers from the first fitting sync to the last
  double residual_s = 0;    // the fitting syncs' rms distance from their lines' times
  std::vector<int> line_of_sync;  // for each sync given: its line number, or -1 where it does not fit
};

// `sync_times_s` in rising order.
LineFit fit_lines(std::span<const double> sync_times_s, const LineFitSettings& settings);

}  // namespace dsp
