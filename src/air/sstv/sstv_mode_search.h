#pragma once
// The mode of a picture joined without its VIS: the line period of a run of syncs names a few
// candidates; where several share a period or lie within the slant range of each other, the
// line's structure decides (how long the sync is, where the porches and gaps fall, what their
// tones are), and where that cannot tell them apart either, the more common mode.
#include <span>

#include "air/sstv/sstv_modes.h"
#include "air/sstv/sstv_sync.h"
#include "air/sstv/sstv_track.h"

namespace air::sstv {

struct ModeGuess {
  const Mode* mode = nullptr;
  double first_sync_s = 0;  // the centre of the first sync of the run, as the detector found it
  int lines = 0;            // syncs of the run that fit
};

inline constexpr int kRunForGuess = 8;  // syncs on one period before a mode is named

// From the pulses heard (in order). `only`, if given, is the one mode to look for.
ModeGuess guess_mode(const FrequencyTrack& track, std::span<const SyncPulse> pulses, const Mode* only = nullptr);

// How far the track departs from what `mode` would send around the syncs at `sync_centres_s`:
// the mean squared distance of each tone segment from its tone, and of each part of a scan
// from the picture's range. Small for the right mode.
double structure_misfit(const FrequencyTrack& track, const Mode& mode, std::span<const double> sync_centres_s);

}  // namespace air::sstv
