#pragma once
// The interface box's default receive circuit: the comparator while the signal is strong, the
// FM discriminator while it is weak. A gauge tells the signal's strength from the noise in two
// narrow bands where the station's tones never sound (about 450 and 2900 Hz) against the power
// in the tones' band. Far above the switch point only the comparator runs and its edges go to
// the station untouched; nearer it the discriminator runs beside it, so that it has settled when
// the gauge hands over. Switching takes place at an edge: the discriminator's clean tone is
// moved in time to continue from the comparator's last edge, and on the way back it is drawn
// towards the comparator's edges until the two meet, so that no half-period is cut short.
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>

#include "pc/receive_comparator.h"
#include "pc/receive_discriminator.h"
#include "pc/receive_edges.h"

namespace pc {

// The signal's strength: the power in the tones' band over the noise that two quiet bands
// measure. The audio, summed to about 8000 samples a second, is looked at in frames of two
// halves, one frame in every two; each half is windowed, and one transform of the two (one as
// the real part, the other as the imaginary) gives both halves' power in every bin.
class SignalGauge {
 public:
  void reset(int sample_rate_hz);
  // Takes samples from the start of `samples` up to the end of a frame looked at: returns how
  // many, and sets `judged` if a frame ended with them (the ratio below is new).
  size_t take(std::span<const float> samples, bool& judged);
  // The signal's power over the noise's in a receiver's 300-3000 Hz; very large in silence.
  double signal_to_noise() const;

 private:
  static constexpr int kHalfGroups = 128;  // a power of two: one transform of this size a frame
  static constexpr int kFrameGroups = 2 * kHalfGroups;
  static_assert(kHalfGroups % 4 == 0 && (kHalfGroups & (kHalfGroups - 1)) == 0);

  void measure();
  void transform();

  int64_t group_samples_ = 1;
  int64_t frame_samples_ = 0;
  int64_t passing_ = 0;  // samples still to pass over after a frame looked at
  int64_t grouped_ = 0;
  double group_sum_ = 0;
  int framed_ = 0;
  std::array<double, kFrameGroups> frame_{};
  std::array<double, kHalfGroups> window_{};
  std::array<double, kHalfGroups> real_{}, imaginary_{};
  std::array<double, kHalfGroups> twiddle_real_{}, twiddle_imaginary_{};  // stage by stage
  std::array<uint8_t, kHalfGroups> reversed_{};
  // The bins of each band: [first, last).
  int tone_first_ = 0, tone_last_ = 0, low_first_ = 0, low_last_ = 0, high_first_ = 0, high_last_ = 0;
  double receiver_bins_ = 0;        // the bins of a receiver's 300-3000 Hz
  double coefficient_ = 0;          // of the powers' smoothing, per frame looked at
  int64_t heard_ = 0;               // frames looked at since the start or since digital silence
  double tone_power_ = 0;           // over the tones' bins, per frame
  std::array<double, 16> quiet_{};  // each quiet bin's, per frame
  size_t quiet_bins_ = 0;
  double silent_power_ = 0;
};

class ReceiveAdaptive {
 public:
  // The comparator judges a sample one sample late; the discriminator not at all.
  static constexpr int64_t kSamplesAhead = ReceiveComparator::kSamplesAhead;

  void reset(int sample_rate_hz);
  // Filters `samples`, the first of which is sample number `first_sample` of the audio.
  void process(std::span<const float> samples, int64_t first_sample, ReceiveEdges& edges);
  // The audio has ended: the edges held back for the seam are passed on.
  void finish(ReceiveEdges& edges);
  // The later of the two circuits' windows, and the time the seam looks ahead.
  StationTime decision_window() const { return decision_window_; }

  // What the gauge has decided, for tests: how often the circuit in charge changed.
  int64_t switches() const { return switches_; }

 private:
  static constexpr StationTime kNever = std::numeric_limits<StationTime>::max();
  enum class Source { kComparator, kDiscriminator, kReturning };
  struct Request {
    StationTime when;
    bool weak;
  };

  void judge(double signal_to_noise, int64_t next_sample);
  void run_discriminator(std::span<const float> samples, int64_t first_sample);
  void take_edges(ReceiveEdges& from, std::deque<StationTime>& to);
  void merge(StationTime final_until, ReceiveEdges& edges);
  void put(StationTime edge, ReceiveEdges& edges);
  bool merge_comparator(StationTime until, ReceiveEdges& edges);
  bool merge_discriminator(StationTime until, ReceiveEdges& edges);
  bool merge_return(StationTime until, ReceiveEdges& edges);

  int sample_rate_hz_ = 0;
  double nanoseconds_per_sample_ = 0;
  ReceiveComparator comparator_;
  ReceiveDiscriminator discriminator_;
  ReceiveEdges comparator_edges_;
  ReceiveEdges discriminator_edges_;
  SignalGauge gauge_;
  // The discriminator runs from this sample on (-1: it is stopped).
  int64_t discriminator_from_ = -1;
  int64_t fed_until_ = 0;  // the first sample not yet given to the discriminator
  bool weak_ = false;      // what the gauge last asked for
  std::deque<Request> requests_;
  // Edges found and not yet passed on, from either circuit.
  std::deque<StationTime> comparator_queue_;
  std::deque<StationTime> discriminator_queue_;
  Source source_ = Source::kComparator;
  StationTime shift_ = 0;  // added to the discriminator's edges
  StationTime previous_discriminator_edge_ = -1;
  StationTime returning_since_ = 0;
  StationTime last_edge_ = -1;  // the last edge passed on
  int64_t switches_ = 0;
  StationTime decision_window_ = 0;
};

}  // namespace pc
