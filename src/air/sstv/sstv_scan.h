#pragma once
// From the frequency of a line's scans to pixel levels: each pixel is the track's value at the
// middle of its time (the front end has already taken the frequency over one pixel's time), as
// a level from black at 1500 Hz to white at 2300 Hz.
#include <array>
#include <vector>

#include "air/sstv/sstv_modes.h"
#include "air/sstv/sstv_track.h"

namespace air::sstv {

inline constexpr int kChannelCount = 7;  // as many as Channel names

// One line's scans, levels 0..255 (colour differences with zero at 128), `width` each.
struct ScannedLine {
  bool present = false;
  std::array<std::vector<float>, kChannelCount> channels;
  bool has(Channel channel) const { return !channels[static_cast<int>(channel)].empty(); }
  const std::vector<float>& of(Channel channel) const { return channels[static_cast<int>(channel)]; }
};

double level_of(double frequency_hz);

// The scans of `layout` for a line that starts at `start_s`, every segment stretched by `scale`.
ScannedLine scan_line(const FrequencyTrack& track, const LineLayout& layout, int width, double start_s, double scale);

// The mean frequency of the tone segment `index` of the layout (Robot's separators tell which
// colour difference a line carries).
double tone_heard(const FrequencyTrack& track, const LineLayout& layout, int index, double start_s, double scale);

}  // namespace air::sstv
