#pragma once
// Phasing: after the start tone, lines of black, each with a white pulse of 5 % of the line.
// The pulses give the line period (with the sound card's clock error in it) and the chart's left
// edge. Transmitters place the pulse either over the line's first 5 % or centred on the line's
// start; the two look alike once they repeat, so the start tone's end, where the first phasing
// line begins, tells them apart.
#include <optional>
#include <span>

namespace air::wefax {

struct Phasing {
  double line_samples = 0;   // the measured line period, in samples of the level track
  double line_start = 0;     // a line's start, as a sample index of the level track
  int lines_per_minute = 0;  // the nominal format it matched
  int pulses = 0;            // pulses the fit used
  double chart_start = 0;    // the first line after the phasing lines, once they have ended
  bool ended = false;        // the phasing lines are over and the chart has begun
};

// `level`: video level (0 black, 1 white) at `rate_hz`, from the start tone's end (index 0)
// onwards; `tone_end` is where the start tone's alternation stopped, in the same indices.
std::optional<Phasing> find_phasing(std::span<const float> level, double rate_hz, double tone_end);

}  // namespace air::wefax
