#include "pc/box/sync_tone_gauge.h"

#include <algorithm>
#include <cmath>

namespace pc {

namespace {
// Half-periods of 1000-1380 Hz (the station's sync band above 1000 Hz) belong to a sync; a run
// of them lasting 2.5-12 ms (the station's own 3.3 ms sync, less its ends) is a line sync.
constexpr double kLowestHz = 1000.0;
constexpr double kHighestHz = 1380.0;
constexpr double kShortestSeconds = 0.0025;
constexpr double kLongestSeconds = 0.012;
// A line sync stands between picture tones, and the next comes a line later: a run that follows
// another sooner than this is noise (a tone near the sync band broken up by it), and so is that
// other one.
constexpr double kPictureHighestHz = 2500.0;
constexpr StationTime kShortestLine = milliseconds(30);
// Each line sync moves the followed figures by this share.
constexpr double kFollow = 0.2;
// The syncs' tone this far below 1200 Hz is a receiver tuned low, whose black (300 Hz above the
// sync) comes near the station's sync band; this far above, one tuned so high that its syncs
// leave that band (which ends at 1380 Hz). In between the comparator serves as well. A spread
// above the last figure is an impure tone: the clean recording's syncs measure 0.03-0.04, the same
// through Ogg Vorbis at its lowest quality 0.06-0.07.
constexpr double kSyncHz = 1200.0;
constexpr double kTunedLowHz = 50.0;
constexpr double kTunedHighHz = 110.0;
constexpr double kImpureSpread = 0.055;
constexpr int64_t kSyncsToJudge = 5;
// A mistuning shows in a steady tone, and is judged sooner than impurity, which the half-periods'
// spread shows only over more syncs: the sooner the discriminator takes out a receiver tuned
// low, the more of the picture it keeps.
constexpr int64_t kSyncsToJudgeTuning = 3;
}  // namespace

void SyncToneGauge::take(StationTime edge, bool judged) {
  // Half-periods in nanoseconds, against bounds worked out once: no division at every edge.
  static constexpr auto half_of = [](double hz) { return static_cast<StationTime>(1e9 / (2.0 * hz)); };
  static constexpr StationTime kSyncShortest = half_of(kHighestHz);
  static constexpr StationTime kSyncLongest = half_of(kLowestHz);
  static constexpr StationTime kPictureShortest = half_of(kPictureHighestHz);
  if (previous_ >= 0) {
    const StationTime half = edge - previous_;
    const bool picture = half >= kPictureShortest && half < kSyncShortest;
    if (half >= kSyncShortest && half <= kSyncLongest) {
      if (count_ == 0) after_picture_ = previous_picture_;
      ++count_;
      const double value = static_cast<double>(half);
      sum_ += value;
      square_sum_ += value * value;
    } else if (count_ > 0) {
      run_ended(judged && after_picture_ && picture, edge);
    }
    previous_picture_ = picture;
  }
  previous_ = edge;
}

void SyncToneGauge::run_ended(bool judged, StationTime end) {
  const double seconds = sum_ * 1e-9;
  const double mean = sum_ / static_cast<double>(count_);
  const double variance = std::max(0.0, square_sum_ / static_cast<double>(count_) - mean * mean);
  count_ = 0;
  sum_ = square_sum_ = 0;
  if (seconds < kShortestSeconds || seconds > kLongestSeconds) return;
  const bool spaced = end - last_candidate_ >= kShortestLine;
  last_candidate_ = end;
  if (pending_) {
    pending_ = false;
    if (spaced) judge(pending_hz_, pending_spread_);  // else neither run was a line sync
  }
  if (judged && spaced) {
    pending_ = true;
    pending_hz_ = 1e9 / (2.0 * mean);
    pending_spread_ = std::sqrt(variance) / mean;
  }
}

void SyncToneGauge::judge(double hz, double spread) {
  if (syncs_ == 0) {
    sync_hz_ = hz;
    spread_ = spread;
  } else {
    sync_hz_ += kFollow * (hz - sync_hz_);
    spread_ += kFollow * (spread - spread_);
  }
  ++syncs_;
  // Once judged damaged, a signal stays so: the circuits do not change over at every sync.
  const bool mistuned = sync_hz_ < kSyncHz - kTunedLowHz || sync_hz_ > kSyncHz + kTunedHighHz;
  if (mistuned && syncs_ >= kSyncsToJudgeTuning) damaged_ = true;
  if (syncs_ < kSyncsToJudge) return;
  // However smeared (GSM 06.10 at 8000 Hz reads 0.072 at the fifth sync), the discriminator,
  // taking over with the lines the comparator has found, serves it better.
  if (mistuned || spread_ > kImpureSpread) damaged_ = true;
}

bool SyncToneGauge::damaged() const { return damaged_; }

}  // namespace pc
