#pragma once
// Slant from the chart itself: a chart received at a line period a little off the true one leans,
// its meridians, borders and lettering drifting sideways from row to row. How far the rows'
// pattern drifts tells the true period, where no phasing did (a chart joined after its start).
#include <span>

namespace air::wefax {

// `level`: the video level from the chart's first line's start (index 0), received at
// `line_samples` a line, `rows` lines of it. The period that keeps the chart upright; the one
// given when the chart cannot tell (no vertical lines, or fewer than 40 rows).
double chart_line_samples(std::span<const float> level, int rows, double line_samples);

}  // namespace air::wefax
