#pragma once
// The interface box's default receive circuit: the comparator while the signal is strong, the
// FM discriminator while it is weak, mistuned or impure. A gauge tells the signal's strength from the noise
// in two narrow bands where the station's tones never sound (about 450 and 2900 Hz) against the power in the
// tones' band; the comparator's own half-periods in the line syncs tell a receiver tuned off the transmitter
// (the syncs' tone away from 1200 Hz) and a tone spoilt by a codec or by clipping (its half-periods uneven),
// which the discriminator hears better. Far above the switch point only the comparator runs and its edges go
// to the station untouched; nearer it the discriminator runs beside it, so that it has settled when the gauge
// hands over. Switching takes place at an edge: the discriminator's clean tone is moved in time to continue
// from the comparator's last edge, and on the way back it is drawn towards the comparator's edges until the
// two meet, so that no half-period is cut short.
#include <cstdint>
#include <deque>
#include <limits>
#include <span>

#include "pc/box/receive_comparator.h"
#include "pc/box/receive_discriminator.h"
#include "pc/box/receive_edges.h"
#include "pc/box/signal_gauge.h"
#include "pc/box/sync_tone_gauge.h"

namespace pc {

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

  void run_discriminator(std::span<const float> samples, int64_t first_sample);
  // The edges each circuit has found, into its queue.
  void take_comparator_edges();
  void take_discriminator_edges();
  StationTime discriminator_settled() const;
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
  SyncToneGauge sync_tone_;    // the syncs' tone, from the comparator's edges
  bool heard_strong_ = false;  // the gauge's last judgement: strong enough to judge the syncs' tone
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
