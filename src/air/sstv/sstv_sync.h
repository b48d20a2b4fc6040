#pragma once
// Line syncs found by a matched filter: the mean likeness to 1200 Hz over a window as long as a
// sync (or, before the mode is known, as the shortest sync of any mode). A run of samples whose
// mean passes the threshold is one pulse; its centre is the middle of the run. Once the mode is
// known each pulse is placed again with a window of exactly its sync's length, whose frequency
// is lowest where the window covers the pulse, whatever lies either side of it.
#include <cstdint>
#include <vector>

#include "air/sstv/sstv_track.h"

namespace air::sstv {

struct SyncPulse {
  double centre_s = 0;
  double length_s = 0;  // the pulse's length, as the run above the threshold shows it
};

class SyncDetector {
 public:
  explicit SyncDetector(double window_s = 0.0045, double threshold = 0.45, double contrast = 1)
      : window_s_(window_s), threshold_(threshold), contrast_(contrast) {}

  // Appends to `pulses` those ended in the track since the last call.
  void search(const FrequencyTrack& track, std::vector<SyncPulse>& pulses);
  void restart(std::int64_t from_index) {
    next_ = from_index;
    run_start_ = -1;
  }

 private:
  double window_s_, threshold_, contrast_;
  std::int64_t next_ = 0;
  double run_start_ = -1;  // where the mean rose through the threshold, in samples
  double previous_ = -1;
};

// Which of a sync's edges say where it stands: an edge beside a tone of its own (a porch, a
// gap) moves with nothing, one beside a scan moves a little with the picture's level there.
enum class SyncEdges { kBoth, kRising };

// The start of the sync of `length_s` nearest `centre_s` (within `reach_s`): where a window of
// its length has the lowest frequency. Negative if nothing there is near a sync's tone. On a
// clean signal, `beside_edges` places each edge halfway to what lies beside it rather than to
// black (noise would make that measure a guess), and then both edges place the sync whatever
// `edges` says.
double place_sync(const FrequencyTrack& track, double centre_s, double length_s, double reach_s,
                  SyncEdges edges = SyncEdges::kBoth, bool beside_edges = false);

}  // namespace air::sstv
