#include "air/sstv/sstv_scan.h"

#include <algorithm>

namespace air::sstv {

double level_of(double frequency_hz) {
  return std::clamp((frequency_hz - kBlackHz) / (kWhiteHz - kBlackHz) * 255.0, 0.0, 255.0);
}

ScannedLine scan_line(const FrequencyTrack& track, const LineLayout& layout, int width, double start_s,
                      double scale, double window_s, double contrast) {
  ScannedLine line;
  line.present = true;
  double at = start_s;
  // Windows long enough for distant products are not pulled towards the middle by noise.
  if (window_s * track.rate_hz() >= 2 * track.lag()) contrast = 1;
  for (const Segment& segment : layout.parts()) {
    const double length = segment.duration_ms / 1000 * scale;
    if (segment.kind == Segment::Kind::kScan) {
      std::vector<float>& out = line.channels[static_cast<int>(segment.channel)];
      out.resize(width);
      const double pixel = length / width;
      for (int x = 0; x < width; ++x)
        out[x] = static_cast<float>(level_of(
            track.undo_contrast(track.pixel_frequency_at(at + (x + 0.5) * pixel, window_s), contrast)));
    }
    at += length;
  }
  return line;
}

double tone_heard(const FrequencyTrack& track, const LineLayout& layout, int index, double start_s,
                  double scale) {
  double at = start_s;
  for (int i = 0; i < index; ++i) at += layout.segments[i].duration_ms / 1000 * scale;
  const double length = layout.segments[index].duration_ms / 1000 * scale;
  return track.frequency_between(at + 0.2 * length, at + 0.8 * length);
}

}  // namespace air::sstv
