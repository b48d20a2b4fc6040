#include "pc/box/receive_adaptive.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pc {

namespace {
// The gauge's signal to noise ratio (its own measure, which reads a few dB high on most
// pictures): the discriminator starts below the first and stops above the second; the station
// is given its edges below the third, and the comparator's again above the fourth.
constexpr double kRunBelowDb = 21.0;
constexpr double kStopAboveDb = 22.0;
constexpr double kWeakBelowDb = 16.5;
constexpr double kStrongAboveDb = 19.0;
const double kRunBelow = std::pow(10.0, kRunBelowDb / 10.0);
const double kStopAbove = std::pow(10.0, kStopAboveDb / 10.0);
const double kWeakBelow = std::pow(10.0, kWeakBelowDb / 10.0);
const double kStrongAbove = std::pow(10.0, kStrongAboveDb / 10.0);
// The discriminator's first edges after it starts, before its filters and its measure of the
// tone's steadiness have settled, are not passed on.
constexpr StationTime kSettling = milliseconds(30);
// Switching over to the discriminator: its edge nearest the comparator's last one, within this,
// is moved onto it. Coming back, an edge of each within this fraction of the half-period is a
// meeting; until then each discriminator edge is drawn towards the nearest comparator edge by
// at most the second fraction, less than a grey step. A discriminator silent for the gap, or a
// return that takes longer than the limit, switches at once.
constexpr StationTime kSeamReach = microseconds(600);
constexpr double kMeeting = 0.1;
constexpr double kPull = 0.02;
constexpr StationTime kSilentGap = milliseconds(2);
constexpr StationTime kReturnLimit = milliseconds(40);
constexpr StationTime kLargestShift = milliseconds(1);
// How far the seam looks past an edge before passing it on.
constexpr StationTime kLookahead = kSeamReach + microseconds(200);

}  // namespace

void ReceiveAdaptive::reset(int sample_rate_hz) {
  *this = ReceiveAdaptive{};
  sample_rate_hz_ = sample_rate_hz;
  nanoseconds_per_sample_ = static_cast<double>(kNanosecondsPerSecond) / sample_rate_hz;
  comparator_.reset(sample_rate_hz);
  discriminator_.reset(sample_rate_hz);
  gauge_.reset(sample_rate_hz);
  comparator_edges_.reset(nanoseconds_per_sample_, ReceiveComparator::kDecisionWindow);
  discriminator_edges_.reset(nanoseconds_per_sample_, discriminator_.decision_window());
  // The discriminator runs from the start until the gauge's first judgement, so that a signal
  // that is weak from the start (or noise alone) is handed over at once.
  discriminator_from_ = 0;
  decision_window_ = std::max(ReceiveComparator::kDecisionWindow, discriminator_.decision_window()) +
                     kLookahead + kSilentGap + kLargestShift + microseconds(1);
}

void ReceiveAdaptive::process(std::span<const float> samples, int64_t first_sample, ReceiveEdges& edges) {
  // A signal whose syncs said it is mistuned or impure stays with the discriminator for good:
  // once it is in charge, the comparator's edges would never be passed on, nor its syncs judged
  // again, and it stops.
  if (!(source_ == Source::kDiscriminator && sync_tone_.damaged())) {
    comparator_.process(samples, first_sample, comparator_edges_);
  }
  const int64_t end = first_sample + static_cast<int64_t>(samples.size());
  for (size_t i = 0; i < samples.size();) {
    bool judged = false;
    i += gauge_.take(samples.subspan(i), judged);
    if (!judged) continue;
    const int64_t next = first_sample + static_cast<int64_t>(i);
    const bool running = discriminator_from_ >= 0;
    const double ratio = gauge_.signal_to_noise();
    // The syncs' tone is judged on a strong signal only (noise alone spreads any tone).
    heard_strong_ = ratio > kStopAbove;
    discriminator_.set_known_strong(heard_strong_);
    // A mistuned or impure signal counts as weak, whatever its strength.
    const bool damaged = sync_tone_.damaged();
    const bool start = !running && (ratio < kRunBelow || damaged);
    const bool stop = running && !weak_ && ratio > kStopAbove && !damaged;
    if (start || stop) {
      if (running) {
        run_discriminator(samples.subspan(static_cast<size_t>(fed_until_ - first_sample),
                                          static_cast<size_t>(next - fed_until_)),
                          fed_until_);
        take_discriminator_edges();
      }
      discriminator_from_ = start ? next : -1;
      if (start) {
        discriminator_.reset(sample_rate_hz_);
        discriminator_.set_known_strong(heard_strong_);
        discriminator_.start_at(next);
        if (damaged) discriminator_.guess_mistuning(sync_tone_.sync_hz() - 1200.0);
        fed_until_ = next;
      }
    }
    const StationTime now = static_cast<StationTime>(static_cast<double>(next) * nanoseconds_per_sample_);
    if (!weak_ && (ratio < kWeakBelow || damaged) && discriminator_from_ >= 0) {
      // The discriminator takes over once it has settled.
      weak_ = true;
      requests_.push_back({std::max(now, discriminator_settled()), true});
    } else if (weak_ && ratio > kStrongAbove && !damaged) {
      weak_ = false;
      requests_.push_back({now, false});
    }
  }
  if (discriminator_from_ >= 0) {
    run_discriminator(samples.subspan(static_cast<size_t>(fed_until_ - first_sample)), fed_until_);
  }
  take_discriminator_edges();
  // Every edge of either circuit up to here has been found.
  const StationTime found_until =
      static_cast<StationTime>(static_cast<double>(end - 1 - kSamplesAhead) * nanoseconds_per_sample_) -
      std::max(ReceiveComparator::kDecisionWindow, discriminator_.decision_window());
  const StationTime until = found_until - kLookahead;
  if (source_ == Source::kComparator && requests_.empty()) {
    // Nothing to switch: the comparator's edges go straight through once those held are out.
    merge(until, edges);
    if (comparator_queue_.empty()) {
      comparator_edges_.drain([&](StationTime edge) {
        sync_tone_.take(edge, heard_strong_);
        if (edge <= until && comparator_queue_.empty()) {
          put(edge, edges);
        } else {
          comparator_queue_.push_back(edge);
        }
      });
      return;
    }
  }
  take_comparator_edges();
  merge(until, edges);
}

void ReceiveAdaptive::finish(ReceiveEdges& edges) {
  if (discriminator_from_ >= 0) {
    discriminator_.finish(discriminator_edges_);
    take_discriminator_edges();
  }
  take_comparator_edges();
  merge(kNever / 2, edges);
}

void ReceiveAdaptive::run_discriminator(std::span<const float> samples, int64_t first_sample) {
  if (samples.empty()) return;
  discriminator_.process(samples, first_sample, discriminator_edges_);
  fed_until_ = first_sample + static_cast<int64_t>(samples.size());
}

// When the discriminator, running since sample discriminator_from_, has settled.
StationTime ReceiveAdaptive::discriminator_settled() const {
  return static_cast<StationTime>(static_cast<double>(discriminator_from_) * nanoseconds_per_sample_) +
         kSettling;
}

void ReceiveAdaptive::take_comparator_edges() {
  comparator_edges_.drain([&](StationTime edge) {
    sync_tone_.take(edge, heard_strong_);
    comparator_queue_.push_back(edge);
  });
}

void ReceiveAdaptive::take_discriminator_edges() {
  // The discriminator's first edges after it starts are not passed on.
  const StationTime settled = discriminator_settled();
  discriminator_edges_.drain([&](StationTime edge) {
    if (discriminator_from_ < 0 || edge >= settled) discriminator_queue_.push_back(edge);
  });
}

void ReceiveAdaptive::put(StationTime edge, ReceiveEdges& edges) {
  if (edge <= last_edge_) return;
  edges.add(edge);
  last_edge_ = edge;
}

void ReceiveAdaptive::merge(StationTime until, ReceiveEdges& edges) {
  while (true) {
    bool switched = false;
    switch (source_) {
      case Source::kComparator:
        switched = merge_comparator(until, edges);
        break;
      case Source::kDiscriminator:
        switched = merge_discriminator(until, edges);
        break;
      case Source::kReturning:
        switched = merge_return(until, edges);
        break;
    }
    if (!switched) return;
  }
}

// The comparator in charge: its edges until the gauge asks for the discriminator.
bool ReceiveAdaptive::merge_comparator(StationTime until, ReceiveEdges& edges) {
  while (!requests_.empty() && !requests_.front().weak) requests_.pop_front();
  const StationTime stop = requests_.empty() ? kNever : requests_.front().when;
  while (!comparator_queue_.empty() && comparator_queue_.front() <= until &&
         comparator_queue_.front() < stop) {
    put(comparator_queue_.front(), edges);
    comparator_queue_.pop_front();
  }
  auto& tones = discriminator_queue_;
  while (!tones.empty() && tones.front() < std::min(until, stop) - 2 * kSeamReach) tones.pop_front();
  if (stop > until) return false;
  // The discriminator's edge nearest the comparator's last one continues the comparator's line.
  shift_ = 0;
  previous_discriminator_edge_ = -1;
  if (last_edge_ >= stop - kSeamReach) {
    StationTime nearest = -1;
    for (const StationTime tone : tones) {
      if (tone > last_edge_ + kSeamReach) break;
      if (tone >= last_edge_ - kSeamReach &&
          (nearest < 0 || std::abs(tone - last_edge_) < std::abs(nearest - last_edge_)))
        nearest = tone;
    }
    if (nearest >= 0) {
      shift_ = last_edge_ - nearest;
      previous_discriminator_edge_ = nearest;
      while (!tones.empty() && tones.front() <= nearest) tones.pop_front();
    }
  }
  if (previous_discriminator_edge_ < 0) {
    while (!tones.empty() && tones.front() < stop) tones.pop_front();
  }
  requests_.pop_front();
  source_ = Source::kDiscriminator;
  ++switches_;
  return true;
}

// The discriminator in charge: its edges, moved by the seam's shift, until the gauge asks for the
// comparator again.
bool ReceiveAdaptive::merge_discriminator(StationTime until, ReceiveEdges& edges) {
  while (!requests_.empty() && requests_.front().weak) requests_.pop_front();
  const StationTime stop = requests_.empty() ? kNever : requests_.front().when;
  auto& tones = discriminator_queue_;
  while (!tones.empty() && tones.front() + shift_ <= until && tones.front() + shift_ < stop) {
    previous_discriminator_edge_ = tones.front();
    put(tones.front() + shift_, edges);
    tones.pop_front();
  }
  auto& crossings = comparator_queue_;
  while (!crossings.empty() && crossings.front() < std::min(until, stop) - 2 * kSeamReach)
    crossings.pop_front();
  if (stop > until) return false;
  requests_.pop_front();
  returning_since_ = stop;
  source_ = Source::kReturning;
  return true;
}

// On the way back: the discriminator's edges, drawn towards the comparator's, until one of each
// meet; from there on the comparator's.
bool ReceiveAdaptive::merge_return(StationTime until, ReceiveEdges& edges) {
  auto& tones = discriminator_queue_;
  auto& crossings = comparator_queue_;
  const auto hand_over = [&](StationTime after) {
    while (!crossings.empty() && crossings.front() <= after) crossings.pop_front();
    source_ = Source::kComparator;
    ++switches_;
    return true;
  };
  while (true) {
    const StationTime reference = std::max(last_edge_, returning_since_);
    if (!requests_.empty() && requests_.front().weak && requests_.front().when <= until &&
        (tones.empty() || tones.front() + shift_ >= requests_.front().when)) {
      requests_.pop_front();  // weak again before the two met: the discriminator stays
      source_ = Source::kDiscriminator;
      return true;
    }
    if (tones.empty() || tones.front() + shift_ > reference + kSilentGap) {
      // The discriminator is silent (squelched): nothing to continue.
      if (reference + kSilentGap > until) return false;
      return hand_over(reference);
    }
    const StationTime tone = tones.front();
    StationTime edge = tone + shift_;
    if (edge > until) return false;
    if (edge > returning_since_ + kReturnLimit) return hand_over(last_edge_);
    const StationTime half = previous_discriminator_edge_ >= 0 ? tone - previous_discriminator_edge_ : 0;
    while (!crossings.empty() && crossings.front() < edge - kSeamReach) crossings.pop_front();
    StationTime nearest = -1;
    for (const StationTime crossing : crossings) {
      if (crossing > edge + kSeamReach) break;
      if (nearest < 0 || std::abs(crossing - edge) < std::abs(nearest - edge)) nearest = crossing;
    }
    tones.pop_front();
    previous_discriminator_edge_ = tone;
    if (nearest >= 0 && half > 0) {
      const StationTime apart = nearest - edge;
      if (static_cast<double>(std::abs(apart)) <= kMeeting * static_cast<double>(half)) {
        put(nearest, edges);
        return hand_over(nearest);
      }
      const StationTime pull = static_cast<StationTime>(kPull * static_cast<double>(half));
      shift_ = std::clamp(shift_ + std::clamp(apart, -pull, pull), -kLargestShift, kLargestShift);
      edge = tone + shift_;
    }
    put(edge, edges);
  }
}

}  // namespace pc
