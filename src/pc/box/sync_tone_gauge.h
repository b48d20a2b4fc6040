#pragma once
// What the comparator's edges say of the received line syncs, for the adaptive receive circuit:
// the tone of each run of half-periods around the sync tone as long as a line sync (3 to 12 ms), and
// how unevenly its half-periods come. A receiver tuned off the transmitter moves that tone away
// from 1200 Hz; a lossy codec or clipping makes the half-periods of a steady tone uneven. Either
// way the signal is better heard through the discriminator, which takes out the mistuning and
// hears the tone rather than its crossings.
#include <cstdint>

#include "pc/station_time.h"

namespace pc {

class SyncToneGauge {
 public:
  // The next edge the comparator found; `judged` if the signal is strong enough to judge its
  // syncs by (a run of half-periods ending while not is passed over).
  void take(StationTime edge, bool judged);
  // Whether the syncs heard so far have said the signal is mistuned or impure; false before any.
  bool damaged() const;
  // The syncs' tone (Hz) and the half-periods' spread (their standard deviation over their mean),
  // followed over the last few syncs; 0 before any.
  double sync_hz() const { return sync_hz_; }
  double spread() const { return spread_; }
  int64_t syncs() const { return syncs_; }

 private:
  // A run of sync-band half-periods ended at `end`; `judged`: on a strong signal, between
  // picture tones. A run is judged once the next one shows it was not noise.
  void run_ended(bool judged, StationTime end);
  void judge(double hz, double spread);

  StationTime previous_ = -1;
  bool previous_picture_ = false;  // the last half-period was a picture tone
  bool after_picture_ = false;     // the run being heard began after one
  StationTime last_candidate_ = -milliseconds(1000);
  bool pending_ = false;  // a run waiting to be judged
  double pending_hz_ = 0;
  double pending_spread_ = 0;
  // The run of sync-band half-periods being heard: their count, sum and sum of squares (ns).
  int64_t count_ = 0;
  double sum_ = 0;
  double square_sum_ = 0;
  double sync_hz_ = 0;
  double spread_ = 0;
  int64_t syncs_ = 0;
  bool damaged_ = false;
};

}  // namespace pc
