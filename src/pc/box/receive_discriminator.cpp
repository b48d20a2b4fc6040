#include "pc/box/receive_discriminator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pc/box/arc_tangent.h"

namespace pc {

namespace {
// The station's tones lie from 1200 Hz (sync) to 2300 Hz (white); mixed down around the middle,
// a low-pass of 800 Hz keeps 950-2550 Hz and drops most of a receiver's 300-3000 Hz of noise.
constexpr double kCentreHz = 1750.0;
constexpr double kPassHalfWidthHz = 800.0;
// The turn is measured over a lag at which the low-passed noise has all but forgotten itself,
// so noise adds little turn of its own and does not pull the tone towards the middle (and short
// enough that 550 Hz from the middle is a third of a turn). It is summed over two pixel times,
// or over six in noise: the figures through noise were best so.
constexpr double kLagSeconds = 0.0006;
constexpr double kShortSeconds = 0.0005;
constexpr double kLongSeconds = 0.0015;
// As the envelope's steadiness (below) falls from the first of these to the second (about 13 to
// 8 dB of signal to noise in a receiver's 300-3000 Hz), the long window's turn takes over.
constexpr double kLongFrom = 0.985;
constexpr double kLongAt = 0.96;
// A strong signal needs no averaging: as the envelope's steadiness (below) goes from the first
// of these to the second (about 15 to 20 dB of signal to noise in a receiver's 300-3000 Hz), the turn from
// sample to sample, which keeps the picture's finest detail, takes over from the averaged one.
constexpr double kSharpFrom = 0.99;
constexpr double kSharpAt = 0.997;
// Noise alone keeps the clean tone silent: the envelope's steadiness (below) must reach this,
// over about this time, for the tone to sound, and fall a little below it to stop it.
constexpr double kSteadyTone = 0.86;
constexpr double kSteadinessHysteresis = 0.03;
constexpr double kSteadinessSeconds = 0.02;
// The limiter holds the envelope to this many times its recent mean (noise alone exceeds 4 times
// its mean once in about 300000 samples), once the line has sounded for a while (not at the
// start of a signal, while the envelope's mean is still rising to it).
constexpr double kLimitTimesMagnitude = 4.0;
constexpr double kSoundingAtLeast = 0.5;
// Above this rate groups of samples are summed before the low-pass (whole groups of at least
// this rate remain, ample for a band of +-800 Hz).
constexpr int kGroupRateHz = 8000;
// The clean tone stays within these bounds whatever the noise does.
constexpr double kLowestHz = 900.0;
constexpr double kHighestHz = 2700.0;
// The station takes a half-period of 890-1380 Hz for sync and needs four of them, measuring
// every other one, so seven in a row: its 3.3 ms line sync holds eight of 1200 Hz, with little to
// spare. In noise the box sounds its own sync tone wherever the flywheel puts a sync, high in that
// band so that a pulse holds nearly nine; the picture tone between syncs is kept above that band.
constexpr double kSyncToneHz = 1340.0;
constexpr double kPictureFloorHz = 1400.0;
// Deep in noise the tone is the strongest of a row of tones from the picture floor up past white
// (100 Hz apart: the window's own resolution is some 800 Hz, and the strongest is placed between),
// each summed over a window a little longer than the long turn spans: 2.4 ms at 8820 groups a
// second (the longer, the more of the picture comes through deep noise, and the less of its
// detail).
constexpr double kStrongestFromHz = 1400.0;
constexpr double kStrongestToHz = 2400.0;
constexpr double kStrongestStepHz = 100.0;
constexpr size_t kStrongestLongerGroups = 4;
// A tone below this amplitude (of full scale 1) is silence, as for the comparator.
constexpr double kSquelchAmplitude = 0.002;
// Lines up to this long are looked back over. The median of three lines takes over as the syncs'
// level falls from the first of these figures to the second (about 3 to 1 dB), that of five from
// the third to the fourth (about 2 to 0 dB); there the nearest two lines also give their tones this
// long before and after the place (about a pixel of a 12-second line).
constexpr double kLongestLineSeconds = 0.5;
constexpr double kThreeLinesBelow = 0.80;
constexpr double kThreeLinesFully = 0.70;
constexpr double kFiveLinesBelow = 0.77;
constexpr double kFiveLinesFully = 0.65;
constexpr double kBesideSeconds = 5.0 / 8820.0;
constexpr double kQuietLevel = 1e-9;

// Complex products written out: the library's operator handles infinities at a cost per call.
std::complex<double> times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
}  // namespace

void ReceiveDiscriminator::reset(int sample_rate_hz) {
  *this = ReceiveDiscriminator{};
  sample_rate_hz_ = sample_rate_hz;
  dsp::FmSettings front{};
  front.sample_rate_hz = sample_rate_hz;
  front.centre_hz = kCentreHz;
  front.bandwidth_hz = 2.0 * kPassHalfWidthHz;
  front.min_output_rate_hz = kGroupRateHz;
  front.filter = dsp::FmFilter::kLowDelay;
  front_.emplace(front);
  group_samples_ = front_->decimation();
  const double group_rate_hz = front_->output_rate_hz();
  const auto groups_of = [&](double seconds) {
    return static_cast<size_t>(std::max(1.0, std::round(seconds * group_rate_hz)));
  };
  const size_t short_window = groups_of(kShortSeconds);
  const size_t long_window = std::max(short_window, groups_of(kLongSeconds));
  lag_ = groups_of(kLagSeconds);
  history_.assign(lag_, ComplexValue{});
  envelope_coefficient_ = 1.0 - std::exp(-1.0 / (kSteadinessSeconds * group_rate_hz));
  turns_.assign(long_window, ComplexValue{});
  powers_.assign(short_window, 0.0);
  const double squelch_magnitude = kSquelchAmplitude / 2.0;  // mixing down halves a tone
  squelch_power_ = squelch_magnitude * squelch_magnitude;
  squelch_power_sum_ = static_cast<double>(short_window) * squelch_power_;
  centre_turn_ = kCentreHz / group_rate_hz;
  // The turn over a window of w groups lies (w - 1 + lag - 1) / 2 groups behind the newest
  // sample, the turn from sample to sample none.
  const size_t behind_halves = long_window - 1 + lag_ - 1;
  sample_turn_delay_.reset(behind_halves);
  short_turn_delay_.reset(long_window - short_window);
  turn_scale_ = 1.0 / (2.0 * std::numbers::pi * static_cast<double>(lag_));
  lowest_turn_ = kLowestHz / group_rate_hz;
  sync_tone_turn_ = kSyncToneHz / group_rate_hz;
  picture_floor_turn_ = kPictureFloorHz / group_rate_hz;
  flywheel_.reset(group_rate_hz, kCentreHz);
  line_comb_.reset(static_cast<size_t>(std::ceil(kLongestLineSeconds * group_rate_hz)),
                   static_cast<size_t>(std::lround(kBesideSeconds * group_rate_hz)));
  {
    const size_t window = behind_halves + 1 + kStrongestLongerGroups;
    static_assert(kStrongestTones ==
                  static_cast<size_t>((kStrongestToHz - kStrongestFromHz) / kStrongestStepHz + 0.5) + 1);
    strongest_ = StrongestRow{};
    for (size_t k = 0; k < kStrongestLanes; ++k) {
      // The spare lane turns by nothing; its sum is never taken.
      const double angle =
          k < kStrongestTones
              ? 2.0 * std::numbers::pi *
                    (kStrongestFromHz + static_cast<double>(k) * kStrongestStepHz - kCentreHz) / group_rate_hz
              : 0.0;
      strongest_.turn_re[k] = std::cos(angle);
      strongest_.turn_im[k] = std::sin(angle);
      const double tail = angle * static_cast<double>(window);
      strongest_.tail_re[k] = std::cos(tail);
      strongest_.tail_im[k] = std::sin(tail);
    }
    strongest_history_.assign(window, ComplexValue{});
    strongest_first_turn_ = kStrongestFromHz / group_rate_hz;
    strongest_step_turn_ = kStrongestStepHz / group_rate_hz;
  }
  pending_.assign(static_cast<size_t>(flywheel_.delay_groups()), Pending{});
  estimate_behind_groups_ = static_cast<double>(behind_halves) / 2.0;
  highest_turn_ = kHighestHz / group_rate_hz;
  // The low-pass delays the tone's frequency by the sum of its sections' 1/(Q w), the lag and
  // the long window by half their length each.
  delay_samples_ =
      front_->low_pass_delay_s() * sample_rate_hz + static_cast<double>(behind_halves) / 2.0 * group_samples_;
  // The flywheel decides a group's sync this many groups after it.
  const double window_samples =
      delay_samples_ + static_cast<double>(flywheel_.delay_groups() + 2) * group_samples_ + 1.0;
  decision_window_ = static_cast<StationTime>(std::ceil(window_samples * 1e9 / sample_rate_hz));
}

void ReceiveDiscriminator::start_at(int64_t first_sample) {
  group_start_ = first_sample;
  front_->start_at(first_sample);
}

void ReceiveDiscriminator::step(ComplexValue filtered, ReceiveEdges& edges) {
  // The limiter: a click or spike far above the signal's recent envelope counts no more than a
  // few times it, so it neither swamps the sums nor upsets the envelope's steadiness.
  // (The root of the power: the library's std::abs of a complex value takes far longer, for
  // guards against overflow that values of at most a few times full scale never need.)
  double magnitude = std::sqrt(std::norm(filtered));
  if (sounding_ > kSoundingAtLeast) {
    const double limit = kLimitTimesMagnitude * mean_magnitude_ / sounding_;
    if (magnitude > limit) {
      filtered *= limit / magnitude;
      magnitude = limit;
    }
  }
  // The flywheel looks for syncs, and the mistuning it has measured is taken out.
  filtered = flywheel_.take(filtered);
  const int64_t index = groups_taken_++;
  // Each sample's turn from the one a lag before, weighted by the power of the two.
  const ComplexValue turn = times(filtered, std::conj(history_[history_next_]));
  const ComplexValue sample_turn_now = times(filtered, std::conj(previous_));
  previous_ = filtered;
  const double power = magnitude * magnitude;
  history_[history_next_] = filtered;
  history_next_ = next_in_ring(history_next_, history_.size());
  mean_magnitude_ += (magnitude - mean_magnitude_) * envelope_coefficient_;
  mean_power_ += (power - mean_power_) * envelope_coefficient_;
  sounding_ += ((power > squelch_power_ ? 1.0 : 0.0) - sounding_) * envelope_coefficient_;
  // A tone's envelope is steady, noise's is not: mean |z| squared over mean power is 1 for a
  // tone and pi/4 for noise. Taken over the time the line sounds, so that a tone starting
  // after silence counts as steady at once.
  const double steadiness =
      mean_power_ > 0 ? mean_magnitude_ * mean_magnitude_ / (mean_power_ * sounding_) : 0.0;
  // The strongest tone is measured only where it counts (its sums start afresh when it does).
  take_for_strongest(filtered, steadiness < kLongFrom);
  if (steadiness > kSteadyTone) tone_present_ = true;
  if (steadiness < kSteadyTone - kSteadinessHysteresis) tone_present_ = false;
  // The short window ends where the long one does; its oldest turn is powers_.size() back.
  // (Wrapped without a division, which would cost as much as the rest of the sums.)
  size_t short_oldest = turn_next_ + turns_.size() - powers_.size();
  if (short_oldest >= turns_.size()) short_oldest -= turns_.size();
  short_turn_sum_ += turn - turns_[short_oldest];
  long_turn_sum_ += turn - turns_[turn_next_];
  power_sum_ += power - powers_[power_next_];
  turns_[turn_next_] = turn;
  powers_[power_next_] = power;
  power_next_ = next_in_ring(power_next_, powers_.size());
  if (++turn_next_ == turns_.size()) {
    // Running sums gather rounding; they start afresh once per long window.
    turn_next_ = 0;
    short_turn_sum_ = long_turn_sum_ = {};
    power_sum_ = 0;
    for (size_t k = 0; k < turns_.size(); ++k) long_turn_sum_ += turns_[k];
    for (size_t k = turns_.size() - powers_.size(); k < turns_.size(); ++k) short_turn_sum_ += turns_[k];
    for (const double p : powers_) power_sum_ += p;
  }

  const double position = static_cast<double>(group_start_) + (group_samples_ - 1) / 2.0 - delay_samples_;
  // The three turns, lined up in time; each is measured only when it counts.
  const ComplexValue sample_turn = sample_turn_delay_.push(sample_turn_now);
  const ComplexValue short_turn = short_turn_delay_.push(short_turn_sum_);
  Pending measured{0.0, position, power_sum_ >= squelch_power_sum_, tone_present_ || known_strong_, true};
  const double smoothness = std::clamp((kLongFrom - steadiness) / (kLongFrom - kLongAt), 0.0, 1.0);
  if (measured.sounding) {
    // The turns and their weights are kept; the tone is worked out from them later, many groups
    // at a time (each group's arc tangents are a long chain of steps, and groups worked out one
    // after another overlap in the processor where one inside each group's other work does not).
    measured.sharpness = std::clamp((steadiness - kSharpFrom) / (kSharpAt - kSharpFrom), 0.0, 1.0);
    measured.smoothness = smoothness;
    measured.sample_turn = sample_turn;
    measured.short_turn = short_turn;
    if (measured.smoothness > 0) measured.strongest = strongest_tone();
    measured.noisy = measured.sharpness == 0;  // a strong signal's own syncs need no help
  }
  // Deep in noise (the syncs measure less than clean ones from about 3 dB of signal to noise in a
  // receiver's band down), while the flywheel holds the lines, a fluke is passed over by the
  // lines before: three of them from about 3 dB, five from about 0 dB.
  const auto deeper_than = [&](double from, double fully) {
    if (!measured.sounding || !flywheel_.holds_lines()) return 0.0;
    return smoothness * std::clamp((from - flywheel_.sync_level()) / (from - fully), 0.0, 1.0);
  };
  // (The tone itself is worked out later: what the lines before count for is kept with it.)
  measured.comb_period = flywheel_.period_groups();
  measured.of_three = deeper_than(kThreeLinesBelow, kThreeLinesFully);
  measured.of_five = deeper_than(kFiveLinesBelow, kFiveLinesFully);
  // The group measured a delay ago has its sync decided now.
  const size_t size = pending_.size();
  Pending& slot = pending_[pending_next_];
  if (pending_count_ == static_cast<int64_t>(size)) {
    // Worked out oldest first (the lines before take the tones in their order), the slot too.
    if (unworked_ == size) work_out_tones();
    sound(slot, index - static_cast<int64_t>(size), edges);
  } else {
    ++pending_count_;
  }
  pending_next_ = next_in_ring(pending_next_, size);
  slot = measured;
  ++unworked_;
}

void ReceiveDiscriminator::work_out_tones() {
  const size_t size = pending_.size();
  size_t first = pending_next_ + size - unworked_;
  if (first >= size) first -= size;
  // The turns whose angles count, gathered first; their angles are then taken two pairs at a
  // time, without a branch on where they lie (noise's would be guessed wrong half the time), and
  // so that the long chains of steps of several overlap.
  angle_y_.clear();
  angle_x_.clear();
  size_t at = first;
  for (size_t k = 0; k < unworked_; ++k) {
    const Pending& pending = pending_[at];
    if (++at == size) at = 0;
    if (!pending.sounding) continue;
    if (pending.sharpness > 0) {
      angle_y_.push_back(pending.sample_turn.imag());
      angle_x_.push_back(pending.sample_turn.real());
    }
    if (pending.sharpness + pending.smoothness < 1) {
      angle_y_.push_back(pending.short_turn.imag());
      angle_x_.push_back(pending.short_turn.real());
    }
  }
  const size_t count = angle_y_.size();
  angle_y_.resize((count + 3) / 4 * 4, 0.0);
  angle_x_.resize(angle_y_.size(), 0.0);
  angles_.resize(angle_y_.size());
  for (size_t j = 0; j < angle_y_.size(); j += 4) {
    const DoublePair first_angles =
        arc_tangent(DoublePair{angle_y_[j], angle_y_[j + 1]}, DoublePair{angle_x_[j], angle_x_[j + 1]});
    const DoublePair second_angles = arc_tangent(DoublePair{angle_y_[j + 2], angle_y_[j + 3]},
                                                 DoublePair{angle_x_[j + 2], angle_x_[j + 3]});
    angles_[j] = first_angles[0];
    angles_[j + 1] = first_angles[1];
    angles_[j + 2] = second_angles[0];
    angles_[j + 3] = second_angles[1];
  }
  const auto cycles_of = [&](double angle, double scale) {
    return std::clamp(centre_turn_ + angle * scale, lowest_turn_, highest_turn_);
  };
  size_t next_angle = 0;
  at = first;
  for (size_t k = 0; k < unworked_; ++k) {
    Pending& pending = pending_[at];
    if (++at == size) at = 0;
    if (pending.sounding) {
      const double sharpness = pending.sharpness;
      const double smoothness = pending.smoothness;
      double cycles = 0;
      if (sharpness > 0)
        cycles += sharpness * cycles_of(angles_[next_angle++], 1.0 / (2.0 * std::numbers::pi));
      if (smoothness > 0) cycles += smoothness * pending.strongest;
      if (sharpness + smoothness < 1)
        cycles += (1 - sharpness - smoothness) * cycles_of(angles_[next_angle++], turn_scale_);
      pending.cycles = cycles;
    }
    // Every group's tone, sounding or not, takes its place among the lines before.
    pending.cycles = line_comb_.take(pending.cycles, pending.comb_period, pending.of_three, pending.of_five);
  }
  unworked_ = 0;
}

void ReceiveDiscriminator::take_for_strongest(ComplexValue value, bool needed) {
  const ComplexValue oldest = strongest_history_[strongest_next_];
  strongest_history_[strongest_next_] = value;
  strongest_next_ = next_in_ring(strongest_next_, strongest_history_.size());
  if (!needed) {
    strongest_running_ = false;
    return;
  }
  StrongestRow& row = strongest_;
  if (!strongest_running_ || ++strongest_taken_ % 4096 == 0) {
    // The running sums start from the values kept, and gather rounding: they are summed afresh
    // now and then.
    strongest_running_ = true;
    const size_t window = strongest_history_.size();
    for (size_t k = 0; k < kStrongestTones; ++k) {
      ComplexValue sum{};
      for (size_t m = 0; m < window; ++m) {
        // Oldest first: each sum turned on by one group and the next value added.
        sum =
            times(sum, {row.turn_re[k], row.turn_im[k]}) + strongest_history_[(strongest_next_ + m) % window];
      }
      row.sum_re[k] = sum.real();
      row.sum_im[k] = sum.imag();
      row.power[k] = std::norm(sum);
    }
    return;
  }
  // Each sum turned on by one group, the newest value added and the oldest, turned by the
  // window, taken out; the products written out part by part.
  const double value_re = value.real();
  const double value_im = value.imag();
  const double oldest_re = oldest.real();
  const double oldest_im = oldest.imag();
  for (size_t k = 0; k < kStrongestLanes; ++k) {
    const double turned_re = row.sum_re[k] * row.turn_re[k] - row.sum_im[k] * row.turn_im[k];
    const double turned_im = row.sum_re[k] * row.turn_im[k] + row.sum_im[k] * row.turn_re[k];
    const double leaving_re = oldest_re * row.tail_re[k] - oldest_im * row.tail_im[k];
    const double leaving_im = oldest_re * row.tail_im[k] + oldest_im * row.tail_re[k];
    const double sum_re = (turned_re + value_re) - leaving_re;
    const double sum_im = (turned_im + value_im) - leaving_im;
    row.sum_re[k] = sum_re;
    row.sum_im[k] = sum_im;
    row.power[k] = sum_re * sum_re + sum_im * sum_im;
  }
}

double ReceiveDiscriminator::strongest_tone() const {
  const StrongestRow& row = strongest_;
  size_t best = 0;
  double best_power = -1;
  for (size_t k = 0; k < kStrongestTones; ++k) {
    // The first of the strongest, chosen without a branch (noise's would be guessed wrong).
    const bool stronger = row.power[k] > best_power;
    best = stronger ? k : best;
    best_power = stronger ? row.power[k] : best_power;
  }
  double between = 0;
  if (best > 0 && best + 1 < kStrongestTones) {
    const double before = row.power[best - 1];
    const double after = row.power[best + 1];
    const double curve = before - 2.0 * best_power + after;
    if (curve < 0) between = std::clamp(0.5 * (before - after) / curve, -0.5, 0.5);
  }
  return strongest_first_turn_ + (static_cast<double>(best) + between) * strongest_step_turn_;
}

void ReceiveDiscriminator::sound(const Pending& pending, int64_t index, ReceiveEdges& edges) {
  const double previous_position = previous_position_samples_;
  previous_position_samples_ = pending.position;
  const double share = flywheel_.sync_share(static_cast<double>(index) - estimate_behind_groups_);
  // Silence, or noise without a tone where the flywheel holds no lines: the tone holds still.
  if (!pending.sounding || !(pending.tone || flywheel_.holds_lines())) return;
  double cycles = pending.cycles;
  if (pending.noisy) {
    cycles = share * sync_tone_turn_ + (1.0 - share) * std::max(cycles, picture_floor_turn_);
  } else if (share > 0 && cycles < picture_floor_turn_ && flywheel_.locked()) {
    // A strong signal's own line sync, where the flywheel holds one too: sounded as the box's sync tone,
    // which a short sync holds more half-periods of.
    cycles = share * sync_tone_turn_ + (1.0 - share) * cycles;
  }
  tone_half_cycles_ += 2.0 * cycles;
  if (tone_half_cycles_ < 1.0) return;
  tone_half_cycles_ -= 1.0;  // a zero crossing of the clean tone since the previous group
  const double fraction = 1.0 - tone_half_cycles_ / (2.0 * cycles);
  edges.emit(previous_position + fraction * (pending.position - previous_position),
             group_start_ + group_samples_ - 1);
}

void ReceiveDiscriminator::flush(ReceiveEdges& edges) {
  work_out_tones();
  const size_t count = static_cast<size_t>(pending_count_);
  const size_t size = pending_.size();
  for (size_t k = 0; k < count; ++k) {
    const size_t at = (pending_next_ + size - count + k) % size;
    sound(pending_[at], groups_taken_ - static_cast<int64_t>(count - k), edges);
  }
  pending_count_ = 0;
  pending_next_ = 0;
}

// Filters and sums have rung down far below the squelch: silence from here on gives no edges.
bool ReceiveDiscriminator::quiet() const {
  if (front_->group_open() || power_sum_ > kQuietLevel * kQuietLevel) return false;
  return front_->at_rest(kQuietLevel);
}

size_t ReceiveDiscriminator::skip_silence(std::span<const float> samples, size_t i, ReceiveEdges& edges) {
  flush(edges);
  size_t end = i;
  while (end < samples.size() && samples[end] == 0.0f) ++end;
  std::fill(turns_.begin(), turns_.end(), ComplexValue{});
  std::fill(powers_.begin(), powers_.end(), 0.0);
  short_turn_sum_ = long_turn_sum_ = {};
  power_sum_ = 0;
  std::fill(history_.begin(), history_.end(), ComplexValue{});
  std::fill(strongest_history_.begin(), strongest_history_.end(), ComplexValue{});
  strongest_running_ = false;
  previous_ = {};
  mean_magnitude_ = mean_power_ = sounding_ = 0;
  tone_present_ = false;
  flywheel_.reset(flywheel_.group_rate_hz(), kCentreHz);
  groups_taken_ = 0;
  group_start_ += static_cast<int64_t>(end - i);
  front_->skip_silence(static_cast<int64_t>(end - i));
  return end;
}

void ReceiveDiscriminator::process(std::span<const float> samples, int64_t first_sample,
                                   ReceiveEdges& edges) {
  if (!front_->group_open()) {
    group_start_ = first_sample;
    if (front_->next_sample() != first_sample) front_->start_at(first_sample);
  }
  size_t i = 0;
  while (i < samples.size()) {
    // The samples up to the next exact zero go through at once; at a zero, a line at rest passes
    // over the silence from there without work.
    size_t end = i;
    while (end < samples.size() && samples[end] != 0.0f) ++end;
    if (end == i) {
      if (quiet()) {
        i = skip_silence(samples, i, edges);
        continue;
      }
      end = i + 1;
    }
    take(samples.subspan(i, end - i), edges);
    i = end;
  }
}

void ReceiveDiscriminator::take(std::span<const float> samples, ReceiveEdges& edges) {
  filtered_.clear();
  front_->process_baseband(samples, filtered_);
  for (const ComplexValue& value : filtered_) {
    step(value, edges);
    group_start_ += group_samples_;
  }
}

}  // namespace pc
