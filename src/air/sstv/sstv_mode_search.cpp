#include "air/sstv/sstv_mode_search.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "air/sstv/sstv_slant.h"
#include "dsp/line_fit.h"

namespace air::sstv {
namespace {

constexpr double kPictureFloorHz = 1450;  // a scan sits at black or above
constexpr double kMisfitLimitHz = 400;    // one segment's distance counts no further than this
constexpr double kProbeS = 0.004;         // scans are looked at in pieces this long
constexpr double kMaxMisfitHz = 150;      // a line further from the mode's than this is not one
constexpr double kMinRunS = 1.5;          // nor is a run of syncs shorter than this
constexpr double kSameMisfitHz = 15;      // modes whose lines fit as nearly as this are alike
constexpr double kMinPurity = 0.5;        // the share of the pulses over a run that are its syncs
constexpr double kRunMarginS = 0.002;     // pulses this near the run's ends are counted with it
// No mode sounds its sync tone halfway through a line: where most of a period's lines carry a
// pulse there, the signal's lines are half as long (as the station's own 32-second frame is
// beside Martin M2) and it is not that mode.
constexpr double kMostHalfwayPulses = 0.5;

double squared(double x) { return x * x; }

// The pulses over the fit's run that lie halfway between two of its lines.
int pulses_halfway(std::span<const double> centres, const dsp::LineFit& fit, double tolerance_s) {
  const double last_line_s = fit.first_line_s + fit.line_span * fit.period_s;
  int count = 0;
  for (const double centre : centres) {
    if (centre <= fit.first_line_s || centre >= last_line_s) continue;
    const double lines = (centre - fit.first_line_s) / fit.period_s;
    const double from_half = std::abs(lines - std::floor(lines) - 0.5) * fit.period_s;
    if (from_half <= tolerance_s) ++count;
  }
  return count;
}

}  // namespace

double structure_misfit(const FrequencyTrack& track, const Mode& mode,
                        std::span<const double> sync_centres_s) {
  double total = 0, weight = 0;
  int index = 0;
  for (const double centre : sync_centres_s) {
    const LineLayout& line = mode.line(index++);
    const double sync_start = centre - line.sync_ms() / 2000;
    double at = sync_start - line.sync_offset_ms() / 1000;
    for (const Segment& segment : line.parts()) {
      const double length = segment.duration_ms / 1000;
      if (segment.kind == Segment::Kind::kScan) {
        for (double piece = at; piece + kProbeS <= at + length; piece += kProbeS) {
          const double shortfall =
              std::max(0.0, kPictureFloorHz - track.frequency_between(piece, piece + kProbeS));
          total += squared(std::min(shortfall, kMisfitLimitHz)) * kProbeS;
          weight += kProbeS;
        }
      } else if (length > 0.0004) {
        // A tone's middle: Robot's separators carry either colour difference's tone.
        const double heard = track.frequency_between(at + length * 0.15, at + length * 0.85);
        double distance = std::abs(heard - segment.frequency_hz);
        if (mode.colour == ColourSystem::kYcrcbAlternate && segment.frequency_hz != kSyncHz &&
            segment.kind == Segment::Kind::kTone &&
            (segment.frequency_hz == kBlackHz || segment.frequency_hz == kWhiteHz) &&
            at - sync_start > 0.005) {
          distance = std::min(std::abs(heard - kBlackHz), std::abs(heard - kWhiteHz));
        }
        total += squared(std::min(distance, kMisfitLimitHz)) * length;
        weight += length;
      }
      at += length;
    }
  }
  return weight > 0 ? std::sqrt(total / weight) : kMisfitLimitHz;
}

ModeGuess guess_mode(const FrequencyTrack& track, std::span<const SyncPulse> pulses, const Mode* only) {
  ModeGuess guess;
  if (static_cast<int>(pulses.size()) < kRunForGuess) return guess;
  std::vector<double> centres;
  centres.reserve(pulses.size());
  for (const SyncPulse& pulse : pulses) centres.push_back(pulse.centre_s);

  struct Candidate {
    const Mode* mode;
    double score;  // syncs that fit, weighted by how densely they fill their lines
    dsp::LineFit fit;
  };
  std::vector<Candidate> candidates;
  for (const Mode& mode : all_modes()) {
    if (only && &mode != only) continue;
    dsp::LineFitSettings settings;
    settings.nominal_period_s = mode.line_ms() / 1000;
    settings.max_period_error = kMaxSlant;
    settings.tolerance_s = std::max(0.002, settings.nominal_period_s * 0.005);
    settings.min_lines = kRunForGuess;
    settings.min_share = 0.35;
    dsp::LineFit fit = dsp::fit_lines(centres, settings);
    if (!fit.found) continue;
    if (pulses_halfway(centres, fit, settings.tolerance_s) >= kMostHalfwayPulses * fit.lines_used) continue;
    const double share = fit.lines_used / (fit.line_span + 1.0);
    candidates.push_back({&mode, fit.lines_used * std::sqrt(share), std::move(fit)});
  }
  if (candidates.empty()) return guess;
  double best_score = 0;
  for (const Candidate& c : candidates) best_score = std::max(best_score, c.score);

  // Among those that fit nearly as well, the structure decides, then how common each is.
  const Candidate* chosen = nullptr;
  double chosen_misfit = 0;
  for (const Candidate& c : candidates) {
    if (c.score < best_score * 0.8) continue;
    std::vector<double> fitting;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      if (c.fit.line_of_sync[i] >= 0) fitting.push_back(centres[i]);
    }
    const double misfit = structure_misfit(track, *c.mode, fitting);
    const bool clearly_better = chosen && misfit < chosen_misfit - kSameMisfitHz;
    const bool as_good_and_commoner = chosen && std::abs(misfit - chosen_misfit) <= kSameMisfitHz &&
                                      c.mode->prevalence > chosen->mode->prevalence;
    if (!chosen || clearly_better || as_good_and_commoner) {
      chosen = &c;
      chosen_misfit = misfit;
    }
  }
  // Noise fits a short period now and then; the line it makes does not look like a mode's line.
  if (chosen_misfit > kMaxMisfitHz) return guess;
  if (chosen->fit.line_span * chosen->mode->line_ms() / 1000 < kMinRunS) return guess;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    if (chosen->fit.line_of_sync[i] >= 0) {
      guess.first_sync_s = centres[i];
      break;
    }
  }
  // Noise throws up pulses everywhere, and some of them fall on any period: a picture's syncs
  // are nearly all the pulses heard over their run, one to a line.
  double first_fitting = -1, last_fitting = -1;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    if (chosen->fit.line_of_sync[i] < 0) continue;
    if (first_fitting < 0) first_fitting = centres[i];
    last_fitting = centres[i];
  }
  const auto pulses_in_run = std::count_if(centres.begin(), centres.end(), [&](double c) {
    return c >= first_fitting - kRunMarginS && c <= last_fitting + kRunMarginS;
  });
  if (chosen->fit.lines_used < kMinPurity * static_cast<double>(pulses_in_run)) return guess;
  if (chosen->fit.lines_used > chosen->fit.line_span + 1) return guess;
  guess.mode = chosen->mode;
  guess.lines = chosen->fit.lines_used;
  return guess;
}

}  // namespace air::sstv
