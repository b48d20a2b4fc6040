#pragma once
// The interface box's receive circuit for weak signals: an FM discriminator. The audio is mixed
// down around the middle of the station's tones and low-passed, which keeps the band from sync
// (1200 Hz) to white (2300 Hz) as a complex signal. The tone's frequency is that signal's turn
// over a lag of 0.6 ms, summed over 0.5 ms so that each sample weighs with its power: noise adds
// little turn of its own, and the weak moments in which noise could swing the phase count
// little. On a strong signal the turn from sample to sample takes over, which keeps the finest
// detail. The box then sounds a clean tone of that frequency, and its zero crossings are the
// edges. In noise the line syncs are the flywheel's (sync_flywheel.h): each sync it finds or fills
// in is sounded as a sync tone of the box's own, and the picture tone between them is kept out of
// the station's sync band, so that the station keeps its lines and starts no false ones. The
// flywheel's measure of the mistuning is taken out before the tone's frequency is measured.
// In silence, and in noise without a tone (told by its unsteady envelope, unless the flywheel
// holds the lines), the tone stops: no edges, so the station draws no false lines.
#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dsp/fm_demodulator.h"
#include "pc/box/line_comb.h"
#include "pc/box/receive_edges.h"
#include "pc/box/sync_flywheel.h"

namespace pc {

class ReceiveDiscriminator {
 public:
  // It judges a sample once this many more have come (none: it only looks back).
  static constexpr int64_t kSamplesAhead = 0;

  void reset(int sample_rate_hz);
  // After a reset, the first sample will be sample number `first_sample` of the audio (the
  // oscillator is set to where it stands there); without it, sample 0.
  void start_at(int64_t first_sample);
  // Filters `samples`, the first of which is sample number `first_sample` of the audio.
  void process(std::span<const float> samples, int64_t first_sample, ReceiveEdges& edges);
  // Whether the signal is known to stand well above the noise (the adaptive circuit's gauge):
  // then an unsteady envelope is the signal's own (a codec's), and the tone does not stop for it.
  void set_known_strong(bool strong) { known_strong_ = strong; }
  // The audio has ended: the tones measured and waiting for the flywheel's decision are sounded.
  void finish(ReceiveEdges& edges) { flush(edges); }
  // How far behind the newest sample an edge may lie: the filters' delay, which the edge times
  // take back out, and the averaging group.
  StationTime decision_window() const { return decision_window_; }
  // The line sync and the mistuning, for tests.
  const SyncFlywheel& flywheel() const { return flywheel_; }
  // A first guess at the receiver's mistuning (Hz), taken out until the syncs measure it.
  void guess_mistuning(double hz) { flywheel_.guess_mistuning(hz); }

 private:
  using ComplexValue = std::complex<double>;

  // The place after `at` in a ring of `size`, without a branch: the rings' lengths differ, and
  // their wraps, interleaved, are more than the processor's guesses follow.
  static size_t next_in_ring(size_t at, size_t size) {
    const size_t next = at + 1;
    return next & (size_t{0} - static_cast<size_t>(next != size));
  }

  // Turns held back until they line up with a later estimate, a number of half groups behind
  // (a half is the sum of two neighbours).
  struct Delay {
    std::vector<ComplexValue> turns;
    size_t next = 0;
    bool pair = false;
    void reset(size_t half_groups) {
      pair = half_groups % 2 == 1;
      turns.assign(half_groups / 2 + 1 + (pair ? 1 : 0), ComplexValue{});
      next = 0;
    }
    ComplexValue push(ComplexValue turn) {
      turns[next] = turn;
      next = next_in_ring(next, turns.size());
      if (!pair) return turns[next];
      const size_t after = next_in_ring(next, turns.size());
      return turns[next] + turns[after];
    }
  };

  // A group's tone, measured, waiting for the flywheel's decision on its sync.
  struct Pending {
    double cycles;    // the tone measured, in cycles per group (once worked out)
    double position;  // where the group lies in the audio, in samples
    bool sounding;    // above the squelch's level
    bool tone;        // the envelope is a tone's
    bool noisy;       // the turn from sample to sample takes no part
    // What the tone is worked out from: the turn from sample to sample and over the short
    // window, the strongest tone, and the weights of the first two against the short one's.
    ComplexValue sample_turn{};
    ComplexValue short_turn{};
    double strongest = 0;
    double sharpness = 0;
    double smoothness = 0;
    // The lines before, deep in noise: the line period (in groups) and how much the median of
    // three and of five lines count (LineComb::take).
    double comb_period = 0;
    double of_three = 0;
    double of_five = 0;
  };

  // The samples up to a silence: mixed down and filtered, each group's value measured.
  void take(std::span<const float> samples, ReceiveEdges& edges);
  // Once a group, from one place: kept inline there (grown past what the compiler inlines on
  // its own, it cost a fifth of the circuit's time as a call).
  [[gnu::always_inline]] inline void step(ComplexValue filtered, ReceiveEdges& edges);
  // Deep in noise: the tone whose sum over the window is strongest, in cycles per group.
  // `needed`: its tone counts now; otherwise the value is only kept.
  void take_for_strongest(ComplexValue value, bool needed);
  double strongest_tone() const;
  // The tone of the group decided now, towards the station.
  void sound(const Pending& pending, int64_t index, ReceiveEdges& edges);
  // The tones of the groups measured since the last time, worked out from their turns.
  void work_out_tones();
  // The groups still waiting for a decision, sounded as they are (before a silence).
  void flush(ReceiveEdges& edges);
  bool quiet() const;
  size_t skip_silence(std::span<const float> samples, size_t i, ReceiveEdges& edges);

  int64_t sample_rate_hz_ = 0;
  // Mixing down and the low-pass: the shared FM front end, with its low-delay filter. At high
  // rates groups of samples are summed into one before the low-pass.
  std::optional<dsp::FmDemodulator> front_;
  std::vector<ComplexValue> filtered_;  // the front end's output for the samples being taken
  int group_samples_ = 1;
  int64_t group_start_ = 0;  // sample number of the first sample of the group being summed
  // The filtered signal's last `lag_` samples, to measure its turn over that lag.
  std::vector<ComplexValue> history_;
  size_t history_next_ = 0;
  size_t lag_ = 1;
  double turn_scale_ = 0;  // cycles per group per radian of turn
  // The envelope's mean and mean square, to tell a tone from noise.
  double envelope_coefficient_ = 0;
  double mean_magnitude_ = 0;
  double mean_power_ = 0;
  double sounding_ = 0;  // the share of the recent past in which the line was above the squelch
  double squelch_power_ = 0;
  bool tone_present_ = false;
  bool known_strong_ = false;
  // The turn from sample to sample, and the turn over the short window, held back to line up
  // with the turn over the long window (in cycles per group, less the centre).
  ComplexValue previous_{};
  Delay sample_turn_delay_;
  Delay short_turn_delay_;
  // Power-weighted turns over the short and the long window, and the power over the short one,
  // as running sums over rings.
  std::vector<ComplexValue> turns_;  // the long window's
  std::vector<double> powers_;       // the short window's
  size_t turn_next_ = 0;
  size_t power_next_ = 0;
  ComplexValue short_turn_sum_{};
  ComplexValue long_turn_sum_{};
  double power_sum_ = 0;
  double squelch_power_sum_ = 0;  // the window's power sum below which the line is silent
  // The clean tone: its phase in half cycles (0..1), its bounds and its offset in cycles per
  // group, and where the previous group lay (its centre, in samples, less the filters' delay).
  double tone_half_cycles_ = 0;
  double lowest_turn_ = 0;
  double highest_turn_ = 0;
  double centre_turn_ = 0;
  // The box's own sync tone, and the lowest picture tone in noise, in cycles per group.
  double sync_tone_turn_ = 0;
  double picture_floor_turn_ = 0;
  SyncFlywheel flywheel_;
  LineComb line_comb_;
  // Deep in noise the tone is measured as a receiver that looks at each pixel's spectrum does:
  // the signal summed over the window turned by each of a row of tones, the strongest taken.
  // The row's parts side by side, one array per part, so that the tones are worked through in
  // the processor's pairs of doubles (a spare tone at the end, turned by nothing, rounds the row
  // up to whole pairs; it is never taken).
  static constexpr size_t kStrongestTones = 11;
  static constexpr size_t kStrongestLanes = kStrongestTones + 1;
  struct StrongestRow {
    using Lanes = std::array<double, kStrongestLanes>;
    Lanes sum_re{}, sum_im{};    // each tone's sum over the window
    Lanes turn_re{}, turn_im{};  // each tone's turn over one group
    Lanes tail_re{}, tail_im{};  // and over the window
    Lanes power{};               // each sum's power
  };
  StrongestRow strongest_;
  std::vector<ComplexValue> strongest_history_;
  size_t strongest_next_ = 0;
  int64_t strongest_taken_ = 0;
  bool strongest_running_ = false;   // the sums follow the values kept
  double strongest_first_turn_ = 0;  // the row's first tone and its step, in cycles per group
  double strongest_step_turn_ = 0;
  // The groups measured and not yet decided, in a ring; the flywheel's index of the newest.
  std::vector<Pending> pending_;
  size_t pending_next_ = 0;
  int64_t pending_count_ = 0;
  size_t unworked_ = 0;  // the newest of them, whose tones are not yet worked out
  // The turns whose angles the tones are worked out from, and their angles.
  std::vector<double> angle_y_;
  std::vector<double> angle_x_;
  std::vector<double> angles_;
  int64_t groups_taken_ = 0;
  double estimate_behind_groups_ = 0;  // how far the measured tone lies behind its group
  double previous_position_samples_ = 0;
  double delay_samples_ = 0;
  StationTime decision_window_ = 0;
};

}  // namespace pc
