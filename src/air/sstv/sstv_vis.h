#pragma once
// The calibration header that names a mode: 300 ms of 1900 Hz, a 10 ms break at 1200 Hz,
// another 300 ms of leader, then a 1200 Hz start bit, seven data bits least significant first
// (1100 Hz for one, 1300 Hz for zero), even parity and a 1200 Hz stop bit, 30 ms each.
//
// The leader's edge into the start bit is found by a matched step, the leader's frequency
// gives the receiver's mistuning (AFC), and each bit is the mean over its middle, read against
// the leader's 1200 Hz less that mistuning. A code whose parity fails is not taken.
#include <cstdint>
#include <optional>
#include <vector>

#include "air/sstv/sstv_track.h"

namespace air::sstv {

struct VisHeader {
  int code = 0;
  std::vector<int> codes;     // the code heard, then those one or two doubtful bits away
  double offset_hz = 0;       // the leader heard this far from 1900 Hz
  double contrast = 1;        // the share of each tone's distance from the band's middle that noise left
  double leader_start_s = 0;  // where the second leader began (the header, near enough)
  double end_s = 0;           // the end of the stop bit: where the first line begins
};

class VisDetector {
 public:
  // Looks through the track from where it stopped last; a header whose stop bit has been heard
  // is returned once.
  std::optional<VisHeader> search(const FrequencyTrack& track);
  // Starts looking again from `time_s` on (after a picture, or after the track is replaced).
  void restart(std::int64_t from_index) {
    next_ = from_index;
    best_index_ = -1;
    run_start_ = -1;
    afters_.clear();  // the track may be a new one, its indices counted afresh
  }

 private:
  std::optional<VisHeader> decode(const FrequencyTrack& track, std::int64_t edge) const;

  std::int64_t next_ = 0;         // the next sample to test as the start bit's edge
  std::int64_t run_start_ = -1;   // the first strong step of the run now being followed
  std::int64_t best_index_ = -1;  // the strongest edge of that run
  double best_step_ = 0;
  // The frequency over the window after each recent candidate, by the candidate's index.
  struct Measured {
    std::int64_t index;
    double frequency_hz;
  };
  std::vector<Measured> afters_;
};

}  // namespace air::sstv
