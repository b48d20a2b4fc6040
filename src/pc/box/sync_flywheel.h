#pragma once
// The weak-signal circuit's line sync: where in the received signal a 1200 Hz sync pulse lies,
// found as a television receiver finds its line syncs. A matched detector sums the signal
// turned so that 1200 Hz stands still: a short sum finds a pulse, and a sum over the pulse's
// whole length, where the next one is due, places it. A flywheel learns the line period from
// pulses that come at equal spacing; from then on it expects each sync one line period after the
// last, takes the pulse it finds there (and no other short pulse) and, where noise has hidden
// one, fills it in. Deep in noise, where few pulses stand clear, it folds the detector's evidence
// over several line periods instead: a pulse and an earlier one whose spacing (or a half or third
// of it) finds syncs at most of the periods before start it, and after a run of syncs not found
// it holds on while the periods before still find them. The pulses also measure the receiver's mistuning:
// their tone is the sync tone of 1200 Hz.
//
// It works on the discriminator's mixed-down signal, a complex value a group of samples, and
// decides a group's sync a fixed number of groups after it has taken it.
#include <array>
#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace pc {

class SyncFlywheel {
 public:
  // group_rate_hz: the groups a second; centre_hz: the tone that stands still in the mixed-down
  // signal.
  void reset(double group_rate_hz, double centre_hz);
  // Takes the next group's value; returns it turned to take out the mistuning measured so far.
  std::complex<double> take(std::complex<double> value);
  // The share (0..1) of the group at `group` (its value's index; a fraction places a later
  // estimate between two) that lies in a sync. Asked in increasing order, no later than
  // delay_groups() behind the newest group taken.
  double sync_share(double group);
  // The decisions lie this many groups behind the newest one taken.
  int64_t delay_groups() const { return delay_groups_; }
  double group_rate_hz() const { return group_rate_hz_; }
  // Whether the line period has been learned and the syncs keep coming at it (or are filled in
  // for a while when noise hides them).
  bool locked() const { return locked_; }
  // The line period while locked, in groups.
  double period_groups() const { return period_; }
  // How clear the syncs are since the lock: their measure where expected, followed slowly; 1 for a
  // pure tone, less as noise grows.
  double sync_level() const { return sync_level_; }
  // Locked, and it has found enough syncs where it expected them to be sure they are a
  // signal's (noise can make three pulses at equal spacing now and then, never a run of them).
  bool holds_lines() const;
  // How far the received tones lie above where they should (the sync tone's offset from
  // 1200 Hz), in Hz, as measured over the syncs found while locked.
  double mistuning_hz() const { return mistuning_hz_; }
  // A first guess at the mistuning (Hz), taken out until the syncs measure it.
  void guess_mistuning(double hz) { set_mistuning(hz); }
  // What the flywheel has done so far, for tests: syncs it found where it expected them, syncs
  // it filled in, short pulses it passed over while locked.
  int64_t syncs_found() const { return found_; }
  int64_t syncs_filled_in() const { return filled_; }
  int64_t pulses_passed_over() const { return passed_over_; }

 private:
  struct Interval {
    double start;
    double end;
  };
  struct Pulse {
    double end;
    double length;
    double measure;
  };

  std::complex<double> sum_of(int64_t first, int64_t last) const;  // of the turned values
  double power_of(int64_t first, int64_t last) const;
  // The matched detector over `length` groups ending at `end`: 1 for a pure sync tone, about
  // 1 / length for noise.
  double matched(int64_t end, int64_t length) const;
  // The same, in four quarters each summed on its own: a tone up to a few hundred Hz from the
  // sync tone (a mistuned receiver) measures nearly as high.
  double quartered(int64_t end, int64_t length) const;
  // The best end within [from, to] for a pulse of `length`, placed between groups; its measure.
  // `tuned`: by the whole-length detector, else by the quartered one.
  double best_end(int64_t from, int64_t to, int64_t length, bool tuned, double* measure) const;
  bool alike(double length, double other) const;
  // An offset of the sync tone measured on the signal as turned so far: the mistuning moves that
  // share of the way to what it says, by no more than `at_most`.
  void measured(double offset_hz, double share, double at_most);
  void set_mistuning(double hz);
  // The clearest tone `offset_hz` from the sync tone over `length` groups in the values kept.
  double clearest_below(double offset_hz, int64_t length) const;
  // The tone's offset from the sync tone over the sync from `start` to `end`, in Hz.
  double offset_over(double start, double end) const;
  // The syncs' evidence folded over line periods: from a sync ending at `end`, back over up to
  // `count` periods (each sync searched within the tolerance of a period before the last, and
  // followed where it is found), the mean of the measures. It goes back no further than the
  // values kept and the last long pulse (the picture's start).
  struct Fold {
    double mean = 0;
    int syncs = 0;                  // periods looked at
    int found = 0;                  // of them, syncs found
    double period = 0;              // as the syncs found say, or as asked
    std::array<double, 16> ends{};  // where the first syncs found end, newest first
    int found_count = 0;
  };
  bool folded_clear(const Fold& fold, int64_t length) const;
  // Whether a clear pulse halfway at `end` may halve the period.
  bool halving_holds(double end) const;
  Fold folded(double end, double period, int64_t length, int count) const;
  double found_threshold(int64_t length) const;
  bool try_to_lock_folded(double end, double length);
  void pulse_ended(int64_t rise, int64_t fall);
  void expected_sync_due();
  void try_to_lock(double end, double length, double measure);
  void unlock();
  void add_sync(double start, double end);

  double group_rate_hz_ = 0;
  double centre_hz_ = 0;
  // The mistuning taken out, as a turn per group.
  std::complex<double> correction_{1.0, 0.0};
  std::complex<double> correction_turn_{1.0, 0.0};
  double mistuning_hz_ = 0;
  double applied_hz_ = 0;  // the mistuning taken out
  // 1200 Hz brought to rest.
  std::complex<double> rest_{1.0, 0.0};
  std::complex<double> rest_turn_{1.0, 0.0};
  // Running sums over every group taken, kept in a ring: a sum over any recent stretch is the
  // difference of two.
  struct Running {
    double real;
    double imag;
    double power;
  };
  std::unique_ptr<Running[]> running_;
  size_t ring_mask_ = 0;
  std::complex<double> running_sum_{};
  double running_power_ = 0;
  int64_t taken_ = 0;  // groups taken so far; the newest is taken_ - 1
  // The short detector and the pulse it is in.
  int64_t short_groups_ = 1;
  int64_t shortest_pulse_ = 1;
  int64_t longest_line_sync_ = 1;
  int64_t shortest_line_sync_ = 1;
  bool in_pulse_ = false;
  bool long_pulse_ = false;
  int64_t rise_ = 0;
  double long_measure_sum_ = 0;
  int64_t long_measure_count_ = 0;
  // Pulses found while not locked: their ends and lengths, to learn the line period from.
  std::deque<Pulse> recent_;
  // Pulses of a line sync's length, clear or not, that may start the flywheel by folding.
  std::deque<Pulse> candidates_;
  double picture_start_ = 0;  // the end of the last long pulse
  // The flywheel.
  bool locked_ = false;
  double period_ = 0;       // groups from one sync's end to the next
  double sync_length_ = 0;  // groups
  double last_end_ = 0;     // the last sync's end
  int64_t tolerance_ = 1;   // how far from where it is due a sync may lie, in groups
  int misses_ = 0;
  double sync_clearness_ = 1.0;
  double sync_level_ = 1.0;
  int64_t expected_since_lock_ = 0;  // the recent expected syncs' measure, followed
  int64_t found_since_lock_ = 0;
  double mistuning_at_lock_ = 0;
  int64_t shortest_period_ = 0;
  int64_t longest_period_ = 0;
  // Syncs decided and not yet asked past.
  std::deque<Interval> syncs_;
  int64_t delay_groups_ = 0;
  int64_t found_ = 0;
  int64_t filled_ = 0;
  int64_t passed_over_ = 0;
};

}  // namespace pc
