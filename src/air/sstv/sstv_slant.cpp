#include "air/sstv/sstv_slant.h"

#include <cmath>

#include "dsp/line_fit.h"

namespace air::sstv {

LineTiming fit_line_timing(const Mode& mode, std::span<const double> sync_starts_s,
                           std::optional<double> first_line_s) {
  const double nominal_s = mode.line_ms() / 1000;
  const double sync_offset_s = mode.even_line.sync_offset_ms() / 1000;
  LineTiming timing;
  timing.period_s = nominal_s;
  timing.first_line_s = first_line_s.value_or(sync_starts_s.empty() ? 0 : sync_starts_s.front() - sync_offset_s);

  dsp::LineFitSettings settings;
  settings.nominal_period_s = nominal_s;
  settings.max_period_error = kMaxSlant;
  settings.tolerance_s = std::max(0.0015, nominal_s * 0.004);
  settings.min_lines = 3;
  const dsp::LineFit fit = dsp::fit_lines(sync_starts_s, settings);
  if (!fit.found) {
    // Free running; the syncs that fall on it are still counted.
    for (const double start : sync_starts_s) {
      const double line = std::round((start - sync_offset_s - timing.first_line_s) / nominal_s);
      const double error = start - sync_offset_s - timing.line_start_s(static_cast<int>(line));
      if (line >= 0 && std::abs(error) <= settings.tolerance_s) {
        ++timing.lines_fitted;
        timing.last_synced_line = std::max(timing.last_synced_line, static_cast<int>(line));
      }
    }
    return timing;
  }
  timing.period_s = fit.period_s;
  timing.scale = fit.period_s / nominal_s;
  const double first_sync_line_start = fit.first_line_s - sync_offset_s * timing.scale;
  int first_line_number = 0;
  if (first_line_s) {
    first_line_number = static_cast<int>(std::lround((first_sync_line_start - *first_line_s) / fit.period_s));
  }
  timing.first_line_s = first_sync_line_start - first_line_number * fit.period_s;
  timing.lines_fitted = fit.lines_used;
  timing.last_synced_line = first_line_number + fit.line_span;
  return timing;
}

}  // namespace air::sstv
