#include "pc/box/sync_flywheel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

namespace pc {

namespace {
constexpr double kSyncHz = 1200.0;
// The short detector sums this long; a pulse starts where its measure passes the first figure
// and ends where it falls below the second. Noise alone reaches the first about once a second.
constexpr double kShortSeconds = 0.0025;
constexpr double kPulseOn = 0.3;
constexpr double kPulseOff = 0.18;
// Where the short detector's measure crosses those figures, the window (ending at the group
// looked at) covers this share of the pulse at its start and at its end.
constexpr double kRiseCovers = 0.6;
constexpr double kFallCovers = 0.45;
// Line syncs are 3 ms (the station's own) to 12 ms long; shorter pulses are noise, longer ones
// (a frame sync, a picture's header) are passed on as they come.
constexpr double kShortestPulseSeconds = 0.0015;
constexpr double kShortestLineSyncSeconds = 0.0022;
// Pulses that make the flywheel take a period are alike in length to within this share, and
// agree on the mistuning to within this.
constexpr double kLengthsAgree = 0.25;
constexpr double kOffsetsAgree = 40.0;
constexpr double kLongestLineSyncSeconds = 0.012;
// A long pulse unlocks the flywheel (a new picture starts) when it is this clear a sync tone.
constexpr double kClearLongPulse = 0.5;
// Where the syncs found measure less than this on average (deep in noise), a long pulse is so
// many times the longest line sync.
constexpr double kClearSyncs = 0.7;
constexpr int64_t kDeepLongPulse = 2;
constexpr double kClearnessShare = 0.2;
// The syncs' level (a measure of the signal to noise ratio) is followed more slowly.
constexpr int64_t kSettlingSyncs = 4;
constexpr double kSettlingShare = 0.5;
constexpr double kLevelShare = 0.1;
constexpr double kLevelMiddle = 0.6;
// A line period lies between these; pulses spaced equally to within the tolerance (or a share
// of the period) make the flywheel take it.
constexpr double kShortestPeriodSeconds = 0.03;
constexpr double kLongestPeriodSeconds = 1.5;
constexpr double kToleranceSeconds = 0.0015;
constexpr double kSpacingShare = 0.003;
// A pulse is taken to learn the period, and to measure the mistuning, once its whole-length
// measure reaches this.
constexpr double kClearPulse = 0.4;
// The mistuning is measured over syncs this clear, and moves by no more than this at a time.
constexpr double kMeasurablePulse = 0.6;
constexpr double kLargestCorrectionHz = 30.0;
// Where a sync is due, the best whole-length measure counts as the sync found from the first
// figure; the place found pulls the flywheel fully from the second, less below it.
constexpr double kFound = 0.12;
constexpr double kFoundOverNoise = 3.0;  // times the measure of noise alone
// The mixed-down signal keeps about this band: noise over a sum of n groups measures about
// group rate / (n x band), its values being that far from independent.
constexpr double kKeptBandHz = 1600.0;
constexpr double kFullPull = 0.5;
constexpr double kPlacePull = 0.4;
constexpr double kPeriodPull = 0.08;
// After this many syncs in a row not found, the flywheel lets go.
constexpr int kMostMisses = 8;
// A lock that found fewer syncs than this was on noise.
constexpr int64_t kTrustedLock = 4;
// The mistuning measured at each sync found is taken out by this share; never more than the
// largest mistuning in all.
constexpr double kCorrectionShare = 0.3;
constexpr double kLargestMistuningHz = 200.0;
constexpr double kOffsetTrim = 0.2;
constexpr double kLeftAloneHz = 20.0;
// A picture's black lies this far above its sync; pulses measured this far above the sync tone
// are looked at as maybe black, and a tone below them this clear says they are.
constexpr double kBlackAboveSyncHz = 300.0;
constexpr double kBlackSuspectedAboveHz = 100.0;
constexpr double kClearBelow = 0.6;  // the share of a sync at either end left out of the measure
// The values are kept this long: a power of two, longer than the decisions' delay and than the
// line periods the evidence is folded over.
constexpr size_t kRingGroups = 16384;
// The clearest tone below a suspected black is looked for over this many of the newest values.
constexpr int64_t kBlackLookGroups = 2048;
// Pulses this clear, of a line sync's length, are candidates for folding: the evidence folded
// over this many line periods (at least the second figure) starts the flywheel where more than
// half of the syncs are found and their mean measure reaches what a found one needs.
constexpr double kCandidatePulse = 0.25;
constexpr size_t kMostCandidates = 16;
constexpr int kFoldedPeriods = 8;
constexpr int kFewestFolded = 4;
constexpr double kFoldedLengthShare = 0.85;
// After a run of syncs not found, the flywheel holds on while at least one in this many of the
// syncs over this many periods back are found.
constexpr int kKeptPeriods = 16;
constexpr int kKeptShare = 3;

std::complex<double> times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

std::complex<double> turn_of(double hz, double group_rate_hz) {
  const double angle = 2.0 * std::numbers::pi * hz / group_rate_hz;
  return {std::cos(angle), std::sin(angle)};
}
}  // namespace

void SyncFlywheel::reset(double group_rate_hz, double centre_hz) {
  // The ring keeps its memory across resets (a reset at every silence); nothing in it is read
  // before it is written, so it is not cleared.
  std::unique_ptr<Running[]> running = std::move(running_);
  *this = SyncFlywheel{};
  running_ = running ? std::move(running) : std::make_unique_for_overwrite<Running[]>(kRingGroups);
  group_rate_hz_ = group_rate_hz;
  centre_hz_ = centre_hz;
  rest_turn_ = turn_of(centre_hz - kSyncHz, group_rate_hz);
  ring_mask_ = kRingGroups - 1;
  const auto groups_of = [&](double seconds) {
    return std::max<int64_t>(1, std::llround(seconds * group_rate_hz));
  };
  short_groups_ = groups_of(kShortSeconds);
  shortest_pulse_ = groups_of(kShortestPulseSeconds);
  longest_line_sync_ = groups_of(kLongestLineSyncSeconds);
  shortest_line_sync_ = groups_of(kShortestLineSyncSeconds);
  tolerance_ = groups_of(kToleranceSeconds);
  shortest_period_ = groups_of(kShortestPeriodSeconds);
  longest_period_ = groups_of(kLongestPeriodSeconds);
  // A sync is decided once the tolerance past where it is due (or the short detector past its
  // end) is in; a long pulse once it has lasted the longest line sync. Either way its start lies
  // less than this far back.
  delay_groups_ = longest_line_sync_ + 2 * tolerance_ + short_groups_ + 2;
}

std::complex<double> SyncFlywheel::sum_of(int64_t first, int64_t last) const {
  const Running& newest = running_[static_cast<size_t>(last) & ring_mask_];
  if (first <= 0) return {newest.real, newest.imag};
  const Running& before = running_[static_cast<size_t>(first - 1) & ring_mask_];
  return {newest.real - before.real, newest.imag - before.imag};
}

double SyncFlywheel::power_of(int64_t first, int64_t last) const {
  const double before = first > 0 ? running_[static_cast<size_t>(first - 1) & ring_mask_].power : 0.0;
  return running_[static_cast<size_t>(last) & ring_mask_].power - before;
}

double SyncFlywheel::matched(int64_t end, int64_t length) const {
  const int64_t first = end - length + 1;
  if (first < 0 || end >= taken_ || taken_ - first > static_cast<int64_t>(kRingGroups)) return 0.0;
  const double power = power_of(first, end);
  if (power <= 1e-18) return 0.0;
  return std::norm(sum_of(first, end)) / (static_cast<double>(length) * power);
}

double SyncFlywheel::quartered(int64_t end, int64_t length) const {
  const int64_t quarter = length / 4;
  const int64_t first = end - 4 * quarter + 1;
  if (quarter < 1 || first < 0 || end >= taken_ || taken_ - first > static_cast<int64_t>(kRingGroups))
    return 0.0;
  const double power = power_of(first, end);
  if (power <= 1e-18) return 0.0;
  double sum = 0;
  for (int k = 0; k < 4; ++k) sum += std::norm(sum_of(first + k * quarter, first + (k + 1) * quarter - 1));
  return 4.0 * sum / (static_cast<double>(4 * quarter) * power);
}

double SyncFlywheel::clearest_below(double offset_hz, int64_t length) const {
  // The values kept, turned so that the tone `offset_hz` from the sync tone stands still, summed
  // over `length` groups ending at each group in turn: the largest such sum's measure.
  const int64_t kept = std::min<int64_t>(taken_ - 1, kBlackLookGroups - 1);
  if (length < 1 || kept <= length) return 0.0;
  const std::complex<double> turn = turn_of(-offset_hz, group_rate_hz_);
  std::vector<std::complex<double>> turned(static_cast<size_t>(kept));
  std::vector<double> power(static_cast<size_t>(kept));
  std::complex<double> phasor{1.0, 0.0};
  const int64_t first = taken_ - kept;
  for (int64_t k = 0; k < kept; ++k) {
    const int64_t n = first + k;
    turned[static_cast<size_t>(k)] = times(sum_of(n, n), phasor);
    power[static_cast<size_t>(k)] = power_of(n, n);
    phasor = times(phasor, turn);
  }
  std::complex<double> sum{};
  double power_sum = 0;
  double clearest = 0;
  for (int64_t k = 0; k < kept; ++k) {
    sum += turned[static_cast<size_t>(k)];
    power_sum += power[static_cast<size_t>(k)];
    if (k >= length) {
      sum -= turned[static_cast<size_t>(k - length)];
      power_sum -= power[static_cast<size_t>(k - length)];
    }
    if (k >= length - 1 && power_sum > 1e-18)
      clearest = std::max(clearest, std::norm(sum) / (static_cast<double>(length) * power_sum));
  }
  return clearest;
}

double SyncFlywheel::best_end(int64_t from, int64_t to, int64_t length, bool tuned, double* measure) const {
  const auto measure_at = [&](int64_t end) { return tuned ? matched(end, length) : quartered(end, length); };
  to = std::min(to, taken_ - 1);
  int64_t best = from;
  double best_measure = -1.0;
  for (int64_t end = from; end <= to; ++end) {
    const double m = measure_at(end);
    if (m > best_measure) best_measure = m, best = end;
  }
  *measure = std::max(0.0, best_measure);
  // Between groups: the top of a parabola through the best and its neighbours.
  if (best <= from || best >= to) return static_cast<double>(best);
  const double before = measure_at(best - 1);
  const double after = measure_at(best + 1);
  const double curve = before - 2.0 * best_measure + after;
  if (curve >= 0) return static_cast<double>(best);
  return static_cast<double>(best) + std::clamp(0.5 * (before - after) / curve, -0.5, 0.5);
}

double SyncFlywheel::offset_over(double start, double end) const {
  // The middle of the sync only: its ends may hold some of the picture tone beside it.
  const double trim = kOffsetTrim * (end - start);
  const int64_t first = std::llround(start + trim) + 1;
  const int64_t last = std::llround(end - trim);
  const int64_t quarter = (last - first + 1) / 4;
  if (quarter < 1) return 0.0;
  std::complex<double> turn{};
  std::complex<double> previous = sum_of(first, first + quarter - 1);
  for (int k = 1; k < 4; ++k) {
    const std::complex<double> next = sum_of(first + k * quarter, first + (k + 1) * quarter - 1);
    turn += times(next, std::conj(previous));
    previous = next;
  }
  return std::arg(turn) / (2.0 * std::numbers::pi * static_cast<double>(quarter)) * group_rate_hz_;
}

std::complex<double> SyncFlywheel::take(std::complex<double> value) {
  std::complex<double> corrected = value;
  if (applied_hz_ != 0) {
    corrected = times(value, correction_);
    correction_ = times(correction_, correction_turn_);
  }
  const std::complex<double> still = times(corrected, rest_);
  rest_ = times(rest_, rest_turn_);
  if ((taken_ & 1023) == 0) {
    // Unit phasors turned again and again drift off the circle: set them back on it.
    correction_ /= std::abs(correction_);
    rest_ /= std::abs(rest_);
  }
  running_sum_ += still;
  running_power_ += std::norm(corrected);
  running_[static_cast<size_t>(taken_) & ring_mask_] = {running_sum_.real(), running_sum_.imag(),
                                                        running_power_};
  const int64_t newest = taken_++;

  // The short detector, without a division while nothing is going on (most of the time).
  if (!in_pulse_) {
    const int64_t first = newest - short_groups_ + 1;
    if (first < 0) return corrected;
    const double power = power_of(first, newest);
    if (!(std::norm(sum_of(first, newest)) > kPulseOn * static_cast<double>(short_groups_) * power)) {
      if (locked_ && static_cast<double>(newest) >= last_end_ + period_ + static_cast<double>(tolerance_))
        expected_sync_due();
      return corrected;
    }
  }
  const double measure = matched(newest, short_groups_);
  if (!in_pulse_ && measure > kPulseOn) {
    in_pulse_ = true;
    long_pulse_ = false;
    rise_ = newest;
    long_measure_sum_ = 0;
    long_measure_count_ = 0;
  } else if (in_pulse_) {
    long_measure_sum_ += measure;
    ++long_measure_count_;
    const double start = static_cast<double>(rise_) - kRiseCovers * static_cast<double>(short_groups_);
    if (measure < kPulseOff) {
      in_pulse_ = false;
      if (long_pulse_) {
        syncs_.back().end = static_cast<double>(newest) - kFallCovers * static_cast<double>(short_groups_);
        picture_start_ = syncs_.back().end;
        candidates_.clear();
      } else {
        pulse_ended(rise_, newest);
      }
    } else if (long_pulse_) {
      syncs_.back().end = static_cast<double>(newest);
    } else if (newest - rise_ > longest_line_sync_) {
      // Longer than any line sync: passed on as it comes, unless the flywheel holds the lines and
      // the pulse is no clear sync tone (a black stretch of a mistuned picture, say).
      const double clear = long_measure_sum_ / static_cast<double>(long_measure_count_);
      // Deep in noise, while the flywheel holds the lines, a picture's stretch of black or near it
      // can measure so for a while: there only a pulse longer still starts a new picture.
      const bool deep = holds_lines() && sync_clearness_ < kClearSyncs;
      if (!locked_ ||
          (clear >= kClearLongPulse && (!deep || newest - rise_ > kDeepLongPulse * longest_line_sync_))) {
        long_pulse_ = true;
        unlock();
        add_sync(start, static_cast<double>(newest));
      }
    }
  }
  if (locked_ && static_cast<double>(newest) >= last_end_ + period_ + static_cast<double>(tolerance_)) {
    expected_sync_due();
  }
  return corrected;
}

double SyncFlywheel::found_threshold(int64_t length) const {
  const double independent = std::max(1.0, static_cast<double>(length) * kKeptBandHz / group_rate_hz_);
  return kFound + kFoundOverNoise / independent;
}

SyncFlywheel::Fold SyncFlywheel::folded(double end, double period, int64_t length, int count) const {
  Fold fold;
  fold.period = period;
  const double threshold = found_threshold(length);
  const double oldest =
      std::max(static_cast<double>(taken_ - static_cast<int64_t>(kRingGroups) + 2 * tolerance_),
               picture_start_) +
      static_cast<double>(length);
  double sum = 0;
  double at = end;
  // The syncs found, for the period: the sums of a straight line through (periods back, end).
  double sk = 0, skk = 0, se = 0, ske = 0;
  for (int k = 0; k < count; ++k) {
    const double expected = k == 0 ? end : at - period;
    if (expected - static_cast<double>(tolerance_) < oldest) break;
    const int64_t centre = std::llround(expected);
    double measure = 0;
    const double placed = best_end(centre - tolerance_, centre + tolerance_, length, true, &measure);
    sum += measure;
    ++fold.syncs;
    at = expected;
    if (measure >= threshold) {
      at = placed;
      if (fold.found_count < static_cast<int>(fold.ends.size()))
        fold.ends[static_cast<size_t>(fold.found_count++)] = placed;
      ++fold.found;
      sk += k, skk += k * k, se += placed, ske += k * placed;
    }
  }
  if (fold.syncs > 0) fold.mean = sum / fold.syncs;
  const double n = fold.found;
  if (fold.found >= 3 && n * skk - sk * sk > 0) fold.period = -(n * ske - sk * se) / (n * skk - sk * sk);
  return fold;
}

bool SyncFlywheel::halving_holds(double end) const {
  // Deep in noise a pulse halfway may be noise's: there the syncs folded over half the period
  // must say so too.
  if (sync_clearness_ >= kClearSyncs) return true;
  const int64_t length = std::max<int64_t>(1, std::llround(sync_length_));
  return folded_clear(folded(end, period_ / 2.0, length, kFoldedPeriods), length);
}

bool SyncFlywheel::folded_clear(const Fold& fold, int64_t length) const {
  return fold.syncs >= kFewestFolded && 2 * fold.found > fold.syncs && fold.mean >= found_threshold(length);
}

bool SyncFlywheel::try_to_lock_folded(double end, double length) {
  // The pulse and an earlier candidate one, two or three line periods before it: the shortest
  // period whose folded evidence is clear.
  const int64_t groups = std::max<int64_t>(1, std::llround(length));
  Fold best;
  for (const Pulse& other : candidates_) {
    const double spacing = end - other.end;
    for (int lines = 1; lines <= 3; ++lines) {
      const double period = spacing / lines;
      if (period < static_cast<double>(shortest_period_) || period > static_cast<double>(longest_period_))
        continue;
      if (best.syncs > 0 && period > best.period + static_cast<double>(tolerance_)) continue;
      const Fold fold = folded(end, period, groups, kFoldedPeriods);
      if (folded_clear(fold, groups) &&
          (best.syncs == 0 || fold.period < best.period - static_cast<double>(tolerance_) ||
           fold.mean * fold.syncs > best.mean * best.syncs))
        best = fold;
    }
  }
  if (best.syncs == 0) return false;
  // Pulses at two, three or four lines' spacing may have been all it found: the shortest period
  // that is also clear is the line's.
  for (int lines = 4; lines >= 2; --lines) {
    const double period = best.period / lines;
    if (period < static_cast<double>(shortest_period_)) continue;
    const Fold fold = folded(end, period, groups, kFoldedPeriods);
    if (folded_clear(fold, groups)) {
      best = fold;
      break;
    }
  }
  // The sync's length: where the sums over it, each placed at its best, hold most of the power
  // (longer, and the picture beside it adds power but no sum; shorter, less of the sync is summed).
  double best_ratio = 0;
  int64_t best_length = groups;
  double best_end_now = end;
  for (int64_t trial = shortest_line_sync_; trial <= longest_line_sync_; trial += 2) {
    double sums = 0, powers = 0, end_now = end;
    for (int k = 0; k < best.found_count; ++k) {
      const int64_t centre = std::llround(best.ends[static_cast<size_t>(k)]);
      double measure = 0;
      const double placed = best_end(centre - tolerance_, centre + tolerance_, trial, true, &measure);
      if (k == 0) end_now = placed;
      const int64_t last = std::llround(placed);
      sums += measure * static_cast<double>(trial) * power_of(last - trial + 1, last);
      powers += power_of(last - trial + 1, last);
    }
    const double ratio = powers > 0 ? sums / powers : 0.0;
    if (ratio > best_ratio) best_ratio = ratio, best_length = trial, best_end_now = end_now;
  }
  // A sum a little shorter than the sync measures it nearly as well; one longer, much worse.
  best_length = std::max<int64_t>(shortest_line_sync_,
                                  std::llround(kFoldedLengthShare * static_cast<double>(best_length)));
  // As for clear pulses: a picture's black on a receiver tuned low is no sync.
  const double offset = offset_over(best.ends[0] - static_cast<double>(best_length), best.ends[0]);
  if (applied_hz_ + offset > kBlackSuspectedAboveHz &&
      clearest_below(offset - kBlackAboveSyncHz, best_length) >= kClearBelow)
    return false;
  locked_ = true;
  period_ = best.period;
  sync_length_ = static_cast<double>(best_length);
  last_end_ = std::abs(best.ends[0] - end) <= static_cast<double>(tolerance_) ? best_end_now : end;
  misses_ = 0;
  expected_since_lock_ = 0;
  sync_clearness_ = best.mean;
  mistuning_at_lock_ = mistuning_hz_;
  // The syncs folded over are found where expected already.
  found_since_lock_ = best.found;
  recent_.clear();
  candidates_.clear();
  // The newest syncs found measure the mistuning, if they agree on it.
  double lowest = offset, highest = offset, sum = offset;
  for (int k = 1; k < 3; ++k) {
    const double other = offset_over(best.ends[static_cast<size_t>(k)] - static_cast<double>(best_length),
                                     best.ends[static_cast<size_t>(k)]);
    lowest = std::min(lowest, other), highest = std::max(highest, other), sum += other;
  }
  if (highest - lowest <= kOffsetsAgree) measured(sum / 3.0, 1.0, kLargestMistuningHz);
  return true;
}

void SyncFlywheel::pulse_ended(int64_t rise, int64_t fall) {
  const double start = static_cast<double>(rise) - kRiseCovers * static_cast<double>(short_groups_);
  const double end = static_cast<double>(fall) - kFallCovers * static_cast<double>(short_groups_);
  if (end - start < static_cast<double>(shortest_pulse_)) return;
  const int64_t length = std::llround(end - start);
  const int64_t rough_end = std::llround(end);
  double measure = 0;
  const double placed =
      best_end(rough_end - short_groups_ / 2, rough_end + short_groups_ / 2, length, false, &measure);
  if (locked_) {
    // The flywheel decides where it expects a sync; any other short pulse is noise, unless it
    // is a clear one halfway: the flywheel took every other line, and the period is half.
    const double halfway = last_end_ + period_ / 2.0;
    if (measure >= kClearPulse && alike(static_cast<double>(length), sync_length_) &&
        std::abs(placed - halfway) <= static_cast<double>(tolerance_) &&
        period_ / 2.0 >= static_cast<double>(shortest_period_) && halving_holds(placed)) {
      period_ /= 2.0;
      last_end_ = placed;
      add_sync(placed - sync_length_, placed);
      return;
    }
    if (std::abs(placed - (last_end_ + period_)) > static_cast<double>(tolerance_)) ++passed_over_;
    return;
  }
  // Passed on as a sync only where it stands clear of what noise makes of so short a sum.
  if (measure >= found_threshold(length)) add_sync(placed - static_cast<double>(length), placed);
  if (measure >= kClearPulse && length >= shortest_line_sync_)
    try_to_lock(placed, static_cast<double>(length), measure);
  if (!locked_ && measure >= kCandidatePulse && length >= shortest_line_sync_) {
    if (try_to_lock_folded(placed, static_cast<double>(length))) return;
    candidates_.push_front({placed, static_cast<double>(length), measure});
    if (candidates_.size() > kMostCandidates) candidates_.pop_back();
  }
}

void SyncFlywheel::try_to_lock(double end, double length, double measure) {
  // The flywheel takes the period from three pulses at equal spacing among the recent ones (the
  // shortest such spacing).
  size_t best_j = 0, best_k = 0;
  double best_spacing = 0;
  for (size_t j = 0; j < recent_.size(); ++j) {
    const double spacing = end - recent_[j].end;
    if (spacing < static_cast<double>(shortest_period_) || spacing > static_cast<double>(longest_period_))
      continue;
    const double allowed = static_cast<double>(tolerance_) / 2.0 + kSpacingShare * spacing;
    if (!alike(length, recent_[j].length)) continue;
    for (size_t k = j + 1; k < recent_.size(); ++k) {
      if (std::abs(recent_[j].end - recent_[k].end - spacing) > allowed || !alike(length, recent_[k].length))
        continue;
      if (best_spacing == 0 || spacing < best_spacing) best_spacing = spacing, best_j = j, best_k = k;
    }
  }
  if (best_spacing > 0) {
    // Copies: the recent pulses are cleared below, before the last look at these.
    const Pulse middle = recent_[best_j];
    const Pulse first = recent_[best_k];
    locked_ = true;
    period_ = (end - first.end) / 2.0;
    sync_length_ = (length + middle.length + first.length) / 3.0;
    last_end_ = end;
    misses_ = 0;
    expected_since_lock_ = 0;
    sync_clearness_ = 1.0;
    // The three pulses measure the mistuning, if they agree on it.
    double offsets[3];
    int n = 0;
    for (const Pulse& pulse : {Pulse{end, length, measure}, middle, first}) {
      offsets[n++] = offset_over(pulse.end - pulse.length, pulse.end);
    }
    mistuning_at_lock_ = mistuning_hz_;
    found_since_lock_ = 0;
    const auto [lowest, highest] = std::minmax({offsets[0], offsets[1], offsets[2]});
    const double offset = (offsets[0] + offsets[1] + offsets[2]) / 3.0;
    recent_.clear();
    // Pulses well above the sync tone may be a picture's black (300 Hz above the sync) on a
    // receiver tuned low: where the signal also holds a clear tone 300 Hz below them, they are,
    // and the syncs are that tone's.
    if (applied_hz_ + offset > kBlackSuspectedAboveHz &&
        clearest_below(offset - kBlackAboveSyncHz, std::llround(sync_length_)) >= kClearBelow) {
      locked_ = false;
      return;
    }
    const double clearest = std::min({measure, middle.measure, first.measure});
    if (highest - lowest <= kOffsetsAgree && clearest >= kMeasurablePulse)
      measured(offset, 1.0, kLargestMistuningHz);
    return;
  }
  recent_.push_front({end, length, measure});
  if (recent_.size() > 8) recent_.pop_back();
}

void SyncFlywheel::expected_sync_due() {
  const double due = last_end_ + period_;
  const int64_t length = std::max<int64_t>(1, std::llround(sync_length_));
  const int64_t centre = std::llround(due);
  double measure = 0;
  const double placed = best_end(centre - tolerance_, centre + tolerance_, length, true, &measure);
  double end = due;
  const double independent = std::max(1.0, static_cast<double>(length) * kKeptBandHz / group_rate_hz_);
  sync_clearness_ += (measure - sync_clearness_) * kClearnessShare;
  // The level, over the middle of the sync (a length taken a little long costs it nothing), settles
  // over the first few syncs, then follows slowly.
  const int64_t middle = std::max<int64_t>(1, std::llround(kLevelMiddle * static_cast<double>(length)));
  const double level = matched(std::llround(placed) - (length - middle) / 2, middle);
  sync_level_ +=
      (level - sync_level_) * (expected_since_lock_++ < kSettlingSyncs ? kSettlingShare : kLevelShare);
  if (measure >= kFound + kFoundOverNoise / independent) {
    const double pull = std::clamp((measure - kFound) / (kFullPull - kFound), 0.0, 1.0);
    const double error = placed - due;
    end = due + kPlacePull * pull * error;
    period_ += kPeriodPull * pull * error;
    misses_ = 0;
    ++found_;
    ++found_since_lock_;
    if (measure >= kMeasurablePulse) {
      measured(offset_over(placed - static_cast<double>(length), placed), kCorrectionShare,
               kLargestCorrectionHz);
    }
  } else {
    ++filled_;
    if (++misses_ > kMostMisses) {
      // A run of syncs not found lets the flywheel go, unless the evidence folded over the
      // periods before still says the syncs come at this period.
      const Fold fold = folded(due, period_, length, kKeptPeriods);
      if (fold.syncs < kKeptPeriods / 2 || kKeptShare * fold.found < fold.syncs) {
        unlock();
        return;
      }
    }
  }
  last_end_ = end;
  add_sync(end - sync_length_, end);
}

bool SyncFlywheel::holds_lines() const { return locked_ && found_since_lock_ >= kTrustedLock; }

bool SyncFlywheel::alike(double length, double other) const {
  return std::abs(length - other) <= kLengthsAgree * std::max(length, other);
}

void SyncFlywheel::measured(double offset_hz, double share, double at_most) {
  // The offset is measured on the signal as turned so far: the mistuning is that turn plus it.
  const double step = std::clamp(share * (applied_hz_ + offset_hz - mistuning_hz_), -at_most, at_most);
  set_mistuning(mistuning_hz_ + step);
}

void SyncFlywheel::set_mistuning(double hz) {
  mistuning_hz_ = std::clamp(hz, -kLargestMistuningHz, kLargestMistuningHz);
  // A receiver this close is left as it is: the station's own signal, received directly, measures
  // a few Hz off, and turning it by them moves tones that lie on the station's grey steps.
  applied_hz_ = std::abs(mistuning_hz_) < kLeftAloneHz ? 0.0 : mistuning_hz_;
  correction_turn_ = turn_of(-applied_hz_, group_rate_hz_);
}

void SyncFlywheel::unlock() {
  // A lock that found few syncs was on noise: what it measured of the mistuning is forgotten.
  if (locked_ && found_since_lock_ < kTrustedLock) {
    set_mistuning(mistuning_at_lock_);
  }
  locked_ = false;
  recent_.clear();
}

void SyncFlywheel::add_sync(double start, double end) {
  // Decided syncs come in order of their ends; one that overlaps the last joins it.
  if (!syncs_.empty() && start <= syncs_.back().end) {
    syncs_.back().end = std::max(syncs_.back().end, end);
    return;
  }
  syncs_.push_back({start, end});
}

double SyncFlywheel::sync_share(double group) {
  while (!syncs_.empty() && syncs_.front().end <= group - 0.5) syncs_.pop_front();
  double share = 0;
  for (const Interval& sync : syncs_) {
    if (sync.start >= group + 0.5) break;
    share += std::min(sync.end, group + 0.5) - std::max(sync.start, group - 0.5);
  }
  return std::clamp(share, 0.0, 1.0);
}

}  // namespace pc
