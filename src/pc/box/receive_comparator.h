#pragma once
// The plain receive circuit of the interface box: band-pass 1000-2600 Hz (a second-order
// high-pass and low-pass), then a comparator with hysteresis relative to the signal's level;
// every zero crossing it accepts is an edge, at a time interpolated between samples.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/biquad.h"
#include "pc/box/receive_edges.h"

namespace pc {

using dsp::Biquad;
using dsp::butterworth_section;

class ReceiveComparator {
 public:
  // A zero crossing becomes an edge once the signal has gone past the opposite threshold; the
  // comparator looks at most this far ahead of an edge to decide.
  static constexpr StationTime kDecisionWindow = microseconds(500);
  // It judges each sample once this many more have come, to place a crossing from both sides.
  static constexpr int64_t kSamplesAhead = 1;

  void reset(int sample_rate_hz);
  // Filters `samples`, the first of which is sample number `first_sample` of the audio.
  void process(std::span<const float> samples, int64_t first_sample, ReceiveEdges& edges);

 private:
  // Of the thresholds, the one the signal last went past (the values are worked with).
  enum class Side { kNegative = -1, kUndecided = 0, kPositive = 1 };
  // Samples filtered in one pass, and judged in it or in a second.
  static constexpr size_t kRunSamples = 1024;
  // From this rate on the zero crossings lie so many samples apart that the judging is quicker
  // searching for the next deciding sample than taken along in the filters' loop.
  static constexpr int kSearchFromHz = 16000;

  bool quiet() const;
  size_t skip_silence(std::span<const float> samples, size_t i);
  template <bool judging>
  size_t filter_run(std::span<const float> samples, size_t begin);
  void judge_run(size_t count);
  void place_run(size_t count, int64_t first_judged, ReceiveEdges& edges);

  Biquad high_pass_;
  Biquad low_pass_;
  double level_coefficient_ = 0;
  double mean_magnitude_ = 0;  // tracked average of |filtered signal|
  // The last four filtered samples, oldest first. The comparator works one sample behind the
  // newest, so that a zero crossing has two samples on either side to be located from.
  std::array<double, 4> recent_{};
  double last_fall_samples_ = 0;  // position of the latest downward zero crossing, in samples
  double last_rise_samples_ = 0;
  Side side_ = Side::kUndecided;
  bool judge_while_filtering_ = false;  // below kSearchFromHz
  // One run: the four filtered samples before it, then its own; and for each of its samples the
  // threshold the sample one before it is judged against, where that is done in a second pass.
  std::vector<double> filtered_;
  std::vector<double> thresholds_;
  // The edges decided in a run: the crossing each goes back to, and the sample that decided it,
  // by their run indices; a crossing of kEarlier is the one placed in a run before.
  static constexpr int kEarlier = -1;
  struct Decision {
    int crossing;
    int judged;
    bool falling;
  };
  std::vector<Decision> decided_;
  size_t decisions_ = 0;           // how many the latest run made
  std::vector<int> placing_;       // run indices of the crossings to place
  std::vector<double> crossings_;  // where they were placed, in samples
};

}  // namespace pc
