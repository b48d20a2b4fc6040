#include "pc/box/interface_box.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#include "pc/box/ring_count.h"
#include "pc/box/tone_sample.h"
#include "pc/box/vco.h"

namespace pc {

namespace {
constexpr size_t kTransmitBlockSamples = 1024;
constexpr StationTime kPixelTime = 234375;  // ns: one pixel, 27 bit times at 115200 baud
static_assert(kPixelTime == static_cast<StationTime>(InterfaceBox::kPixelTimeUs * 1000));
constexpr StationTime kTimelineStart = std::numeric_limits<StationTime>::min() / 4;
constexpr size_t kDroppedIntervalsAtOnce = 256;
constexpr StationTime kRenderLag = microseconds(1000);
constexpr size_t kDeferredChanges = 256;
// On the transmit thread the rendering may wait longer: nothing waits for a file's samples, and
// each pass then covers some 1400 samples at 44.1 kHz (0.94 of the time of an encode whose
// passes waited 8 ms or 1024 changes).
constexpr StationTime kThreadRenderLag = microseconds(32000);
constexpr size_t kThreadDeferredChanges = 4096;

// The tone's sines and the sink's writes on a thread of their own: the rendering hands on blocks
// of each sample's space time, stretches of silence and the VCO's restarts through a ring of
// slots, and they reach the sink in order.
class SineThread {
 public:
  SineThread(AudioSink& sink, const ToneSineTable& table)
      : sink_(sink),
        rate_hz_(static_cast<double>(sink.sample_rate_hz())),
        table_(table),
        slots_(std::make_unique<Slot[]>(kSlots)) {
    thread_ = std::thread([this] { run(); });
  }
  // Stops the thread; what it has not taken yet is dropped (the sink may be gone).
  ~SineThread() {
    stop_.store(true, std::memory_order_release);
    produced_.publish(local_produced_ + 1);  // wakes it wherever it is
    thread_.join();
  }
  SineThread(const SineThread&) = delete;
  SineThread& operator=(const SineThread&) = delete;

  // The space times of the next block of tone, written straight into its slot: the slot is
  // lent (once there is room) until tone_written hands it on, and nothing else is handed on
  // meanwhile.
  double* tone_space() {
    if (!lent_) lent_ = &next_slot();
    return lent_->space_ns.data();
  }

  void tone_written(size_t count) {
    Slot& slot = *std::exchange(lent_, nullptr);
    slot.kind = kTone;
    slot.count = static_cast<int64_t>(count);
    publish();
  }

  void silence(int64_t count) {
    Slot& slot = next_slot();
    slot.kind = kSilence;
    slot.count = count;
    publish();
  }

  // The VCO starts again from phase 0 (it is keyed).
  void restart() {
    next_slot().kind = kRestart;
    publish();
  }

  // Waits until the sink has had everything handed on; rethrows what the sink threw since the
  // last wait (after it the sink is given nothing more).
  void finish() {
    next_slot().kind = kFinish;
    publish();
    const uint64_t asked = local_produced_;
    uint64_t done = answered_.load();
    while (done != asked) done = answered_.wait_past(done);
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  enum Kind { kTone, kSilence, kRestart, kFinish };
  struct Slot {
    Kind kind;
    int64_t count;  // samples of tone or silence
    std::array<double, kTransmitBlockSamples> space_ns;
  };
  static constexpr uint64_t kSlots = 16;  // a power of two

  Slot& next_slot() {
    while (local_produced_ - known_consumed_ == kSlots) {
      uint64_t consumed = consumed_.load();
      if (consumed == known_consumed_) consumed = consumed_.wait_past(known_consumed_);
      known_consumed_ = consumed;
    }
    return slots_[local_produced_ & (kSlots - 1)];
  }

  void publish() {
    ++local_produced_;
    produced_.publish(local_produced_);
  }

  void run() {
    std::array<float, kTransmitBlockSamples> samples;
    bool failed = false;  // after a failure only the waits are answered
    uint64_t taken = 0;
    while (true) {
      uint64_t produced = produced_.load();
      if (produced == taken) produced = produced_.wait_past(taken);
      if (stop_.load(std::memory_order_acquire)) return;
      for (; taken != produced; ++taken) {
        if (stop_.load(std::memory_order_relaxed)) return;
        const Slot& slot = slots_[taken & (kSlots - 1)];
        if (slot.kind == kFinish) {
          answered_.publish(taken + 1);
        } else if (slot.kind == kRestart) {
          phase_ = 0;
        } else if (!failed) {
          try {
            if (slot.kind == kTone) {
              const auto count = static_cast<size_t>(slot.count);
              vco_samples(std::span<const double>(slot.space_ns.data(), count), rate_hz_, table_, phase_,
                          samples.data());
              sink_.write(std::span<const float>(samples.data(), count));
            } else {
              sink_.write_silence(slot.count);
            }
          } catch (...) {
            error_ = std::current_exception();  // read after the next answer
            failed = true;
          }
        }
        consumed_.publish(taken + 1);
      }
    }
  }

  AudioSink& sink_;
  const double rate_hz_;
  const ToneSineTable& table_;
  double phase_ = 0;  // the thread's own
  std::unique_ptr<Slot[]> slots_;
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};
  alignas(64) RingCount produced_;
  alignas(64) RingCount consumed_;
  alignas(64) RingCount answered_;
  alignas(64) uint64_t local_produced_ = 0;  // the rendering's own
  uint64_t known_consumed_ = 0;
  Slot* lent_ = nullptr;  // the slot tone_space lent
  std::thread thread_;
};

}  // namespace

// TXD timeline -> space fraction over one pixel time -> VCO.
struct InterfaceBox::Transmitter {
  // The line's intervals, each from its start on, with the space time accumulated before it, in
  // parallel arrays of the doubles every sample's arithmetic takes them in (the whole nanoseconds
  // of the latest are line_start and line_space_ns_before).
  class Timeline {
   public:
    size_t size() const { return size_; }
    // Makes room for `count` intervals more (their values are written through the arrays).
    void reserve_more(size_t count) {
      if (size_ + count <= capacity_) return;
      const size_t capacity = std::max(2 * capacity_, size_ + count);
      grow(start_array_, start, capacity);
      grow(start_ns_array_, start_ns, capacity);
      grow(space_ns_before_array_, space_ns_before, capacity);
      grow(space_array_, space, capacity);
      capacity_ = capacity;
    }
    void push_back(StationTime when, double when_space_ns_before, double when_space) {
      reserve_more(1);
      start[size_] = when;
      start_ns[size_] = static_cast<double>(when);
      space_ns_before[size_] = when_space_ns_before;
      space[size_] = when_space;
      ++size_;
    }
    // Once the values of the intervals up to `size` are written (or to drop the last ones).
    void resize(size_t size) { size_ = size; }
    void erase_before(size_t index) {
      std::copy(start + index, start + size_, start);
      std::copy(start_ns + index, start_ns + size_, start_ns);
      std::copy(space_ns_before + index, space_ns_before + size_, space_ns_before);
      std::copy(space + index, space + size_, space);
      size_ -= index;
    }
    // Space time on TXD from the start of the timeline up to t in interval `index`.
    double space_ns_up_to(size_t index, double t) const {
      double space_ns = space_ns_before[index];
      if (space[index] != 0.0) space_ns += t - start_ns[index];
      return space_ns;
    }

    StationTime* start = nullptr;
    double* start_ns = nullptr;
    double* space_ns_before = nullptr;
    double* space = nullptr;  // 1 in space, 0 in mark

   private:
    template <typename Value>
    void grow(std::unique_ptr<Value[]>& array, Value*& values, size_t capacity) {
      auto grown = std::make_unique_for_overwrite<Value[]>(capacity);
      std::copy_n(array.get(), size_, grown.get());
      array = std::move(grown);
      values = array.get();
    }

    std::unique_ptr<StationTime[]> start_array_;
    std::unique_ptr<double[]> start_ns_array_;
    std::unique_ptr<double[]> space_ns_before_array_;
    std::unique_ptr<double[]> space_array_;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };

  AudioSink* sink = nullptr;
  int64_t sample_rate_hz = 0;
  double nanoseconds_per_sample = 0;
  int64_t next_sample = 0;
  double phase_cycles = 0;
  double heard_margin_ns = 0;
  double heard_margin_holds_below_ns = 0;  // sample times from which the margin is not exact
  // The line's intervals in time order from timeline[first] on; those before `first` are past
  // the window of every sample still to render and are dropped now and then.
  Timeline timeline;
  bool line_space = false;
  StationTime line_start = kTimelineStart;
  int64_t line_space_ns_before = 0;
  size_t first = 0;
  size_t seen = 0;  // the latest interval that the samples rendered so far have reached
  StationTime rendered_through = 0;
  // Rendered and not yet handed on: samples (sample by sample) or the space time of each
  // sample's window (a block at a time), which the VCO turns into samples, phases and sines,
  // for the whole block at once as it is handed on.
  std::array<float, kTransmitBlockSamples> pending;
  std::array<double, kTransmitBlockSamples> pending_space_ns;
  size_t pending_count = 0;
  bool pending_are_space = false;
  std::array<float, kTransmitBlockSamples> tone;  // the samples of pending_space_ns
  // For a sink that can be written ahead: the sines and the sink's writes on a thread of their own.
  std::unique_ptr<SineThread> sine_thread;
  const ToneSineTable tone_table;
  // Sample by sample through space_fraction_at: the reference the block loop is tested against.
  bool sample_by_sample = false;

  Transmitter() { timeline.push_back(kTimelineStart, 0.0, 0.0); }

  void attach(AudioSink* new_sink, bool sines_on_a_thread) {
    sine_thread.reset();
    sink = new_sink;
    next_sample = 0;
    phase_cycles = 0;
    pending_count = 0;
    if (!sink) return;
    sample_rate_hz = sink->sample_rate_hz();
    if (sample_rate_hz <= 0) {
      sink = nullptr;
      throw std::invalid_argument("transmit audio needs a positive sample rate");
    }
    nanoseconds_per_sample = static_cast<double>(kNanosecondsPerSecond) / static_cast<double>(sample_rate_hz);
    set_heard_margin();
    if (sines_on_a_thread) sine_thread = std::make_unique<SineThread>(*sink, tone_table);
  }

  // Sample n's time n x 1e9 / rate is a whole number of nanoseconds over the reduced rate (the
  // rate over its greatest common divisor with 1e9), so a change, at a whole nanosecond, is either
  // at the sample's time or a reduced rate's part of a nanosecond away from it. While t's rounding
  // stays below half that, a change's start_ns <= t and heard_at are together one compare:
  // start_ns <= t - heard_margin_ns, with the margin a power of two no more than half the gap.
  // t's own error, its multiplier's and the subtraction's stay below 2^-51 x t.
  void set_heard_margin() {
    const int64_t reduced_rate = sample_rate_hz / std::gcd(sample_rate_hz, kNanosecondsPerSecond);
    heard_margin_ns = 0.5;
    while (heard_margin_ns * 2.0 * static_cast<double>(reduced_rate) > 1.0) heard_margin_ns /= 2.0;
    heard_margin_holds_below_ns = std::ldexp(heard_margin_ns, 51);
  }

  // A change is heard from the first sample after it: sample n's time n x 1e9 / rate is past
  // `change`. (Exact in integers; the line's changes come long after any rate change.)
  bool heard_at(StationTime change, int64_t n) const {
    return WideTime{change} * sample_rate_hz < WideTime{n} * kNanosecondsPerSecond;
  }

  void forget_before(double window_start) {
    while (timeline.size() - first > 1 && timeline.start_ns[first + 1] <= window_start) ++first;
    if (seen < first) seen = first;
  }

  // Sample n at time t: the space time of the pixel window before it, from the line's changes
  // that came before the sample.
  double space_fraction_at(int64_t n, double t) {
    const double window_start = t - static_cast<double>(kPixelTime);
    forget_before(window_start);
    while (seen + 1 < timeline.size() && timeline.start_ns[seen + 1] <= t &&
           heard_at(timeline.start[seen + 1], n))
      ++seen;
    const double space = timeline.space_ns_up_to(seen, t) - timeline.space_ns_up_to(first, window_start);
    return std::clamp(space / static_cast<double>(kPixelTime), 0.0, 1.0);
  }

  void drop_past_intervals() {
    if (first < kDroppedIntervalsAtOnce) return;
    timeline.erase_before(first);
    seen -= first;
    first = 0;
  }

  void emit(float sample) {
    if (pending_are_space) hand_on_pending();
    pending_are_space = false;
    pending[pending_count++] = sample;
    if (pending_count == pending.size()) hand_on_pending();
  }

  // Hands on what is rendered; with the sines on a thread, waits until the sink has it all.
  void write_pending() {
    hand_on_pending();
    if (sine_thread) sine_thread->finish();
  }

  // Where the space times of the block being rendered go: with the sines on a thread, straight
  // into the slot it lends.
  double* pending_space() { return sine_thread ? sine_thread->tone_space() : pending_space_ns.data(); }

  void hand_on_pending() {
    if (sink && pending_count > 0) {
      if (!pending_are_space) {
        sink->write(std::span<const float>(pending.data(), pending_count));
      } else if (sine_thread) {
        sine_thread->tone_written(pending_count);
      } else {
        vco_samples(std::span<const double>(pending_space_ns.data(), pending_count),
                    static_cast<double>(sample_rate_hz), tone_table, phase_cycles, tone.data());
        sink->write(std::span<const float>(tone.data(), pending_count));
      }
    }
    pending_count = 0;
  }

  // The VCO starts again from phase 0 (it is keyed); what is rendered before goes on first.
  void restart_vco() {
    if (pending_are_space) hand_on_pending();
    if (sine_thread) sine_thread->restart();
    phase_cycles = 0;
  }

  void write_silence(int64_t count) {
    if (sine_thread) {
      sine_thread->silence(count);
    } else {
      sink->write_silence(count);
    }
  }

  // Samples up to `upto`. Out of line: the line's changes come far more often than renders.
  // Unkeyed time is written as silence too, so that the sink's time axis
  // is station time from 0 and a recording can be laid against the station's own timeline.
  [[gnu::noinline]] void render(StationTime upto, bool keyed) {
    rendered_through = std::max(rendered_through, upto);
    if (!sink) {
      // Nothing listens: the line's past is kept no longer than a sink's samples would need it.
      forget_before(static_cast<double>(upto - kPixelTime));
      drop_past_intervals();
      return;
    }
    const int64_t last = last_sample_at_or_before(upto, sample_rate_hz);
    if (!keyed) {
      if (next_sample > last) return;
      hand_on_pending();
      write_silence(last + 1 - next_sample);
      next_sample = last + 1;
      forget_before(static_cast<double>(next_sample) * nanoseconds_per_sample -
                    static_cast<double>(kPixelTime));
      drop_past_intervals();
      return;
    }
    if (sample_by_sample) {
      for (; next_sample <= last; ++next_sample) {
        const double t = static_cast<double>(next_sample) * nanoseconds_per_sample;
        emit(tone_sample(kToneAmplitude, phase_cycles));
        turn_vco_phase(phase_cycles, vco_frequency_hz(space_fraction_at(next_sample, t)),
                       static_cast<double>(sample_rate_hz));
      }
    } else {
      render_keyed_block(last);
    }
    drop_past_intervals();
  }

  // Samples next_sample..last as space_fraction_at gives them, with the window's ends walked in
  // locals over a timeline that does not change meanwhile.
  void render_keyed_block(int64_t last) {
    // Intervals that no sample reaches close the timeline meanwhile, so that the walks need not
    // look for its end (two: a walk reads two starts ahead).
    for (int closing = 0; closing < 2; ++closing) {
      timeline.push_back(std::numeric_limits<StationTime>::max(), 0.0, 0.0);
      timeline.start_ns[timeline.size() - 1] = std::numeric_limits<double>::infinity();
    }
    struct Unclosed {
      Timeline& timeline;
      ~Unclosed() { timeline.resize(timeline.size() - 2); }
    } unclosed{timeline};
    const StationTime* const line_start_at = timeline.start;
    const double* const start_ns = timeline.start_ns;
    const double* const space_ns_before = timeline.space_ns_before;
    const double* const space = timeline.space;
    // Space time up to t, as space_ns_up_to gives it, without a branch on mark or space: adding
    // the zero that mark multiplies to changes nothing.
    const auto space_ns_to = [&](size_t index, double t) {
      return space_ns_before[index] + (t - start_ns[index]) * space[index];
    };
    size_t oldest = first;
    size_t latest = seen;
    const double pixel_ns = static_cast<double>(kPixelTime);
    const double sample_ns = nanoseconds_per_sample;
    const double heard_margin = heard_margin_ns;
    int64_t n = next_sample;
    const auto keep_state = [&] {
      first = oldest;
      seen = latest;
      next_sample = n;
    };
    while (n <= last) {
      if (pending_count == pending.size() || (pending_count > 0 && !pending_are_space)) {
        keep_state();  // the sink may end the run from its write
        hand_on_pending();
      }
      pending_are_space = true;
      const int64_t block_last = std::min(last, n + static_cast<int64_t>(pending.size() - pending_count) - 1);
      double* out = pending_space() + pending_count;
      pending_count += static_cast<size_t>(block_last + 1 - n);
      if (static_cast<double>(block_last) * sample_ns < heard_margin_holds_below_ns) {
        const auto count = static_cast<size_t>(block_last + 1 - n);
        window_space_times(timeline, oldest, latest, static_cast<double>(n), count, sample_ns, heard_margin,
                           out);
        n = block_last + 1;
      } else {
        for (; n <= block_last; ++n) {
          const double t = static_cast<double>(n) * sample_ns;
          const double window_start = t - pixel_ns;
          while (start_ns[oldest + 1] <= window_start) ++oldest;
          if (latest < oldest) latest = oldest;
          while (start_ns[latest + 1] <= t && heard_at(line_start_at[latest + 1], n)) ++latest;
          *out++ = space_ns_to(latest, t) - space_ns_to(oldest, window_start);
        }
      }
    }
    keep_state();
  }

  // The space time of the pixel window before each of `count` samples from sample n on, as
  // render_keyed_block's walk with heard_at gives it while the heard margin is exact; the window's
  // ends (oldest and latest) move on with the samples.
  [[gnu::noinline]] static void window_space_times(const Timeline& line, size_t& oldest, size_t& latest,
                                                   double n, size_t count, double sample_ns,
                                                   double heard_margin, double* out) {
    const double* const start_ns = line.start_ns;
    const double* const space_ns_before = line.space_ns_before;
    const double* const space = line.space;
    const auto space_ns_to = [&](size_t index, double t) {
      return space_ns_before[index] + (t - start_ns[index]) * space[index];
    };
    // Each end of the window passes a change or two a sample: two steps each without a branch,
    // whose two compares wait for nothing but the end's place (so that the walk does not wait a
    // load and a compare per step), then one check for the rare rest. The newer end steps on
    // from where it was, not from the older end, so that the two ends' chains from sample to
    // sample stay apart: its walk is complete only once it is past every start the older end
    // passed (they are before the newer end's bound too), so it is never behind the older end
    // then.
    const double* const next_start_ns = start_ns + 1;
    const auto two_steps = [&](size_t index, double bound) {
      const size_t one = next_start_ns[index] <= bound ? 1 : 0;
      const size_t two = next_start_ns[index + 1] <= bound ? 1 : 0;
      return index + one + (one & two);
    };
    size_t old_end = oldest;
    size_t new_end = latest;
    for (double* const end = out + count; out != end; ++out, n += 1.0) {
      const double t = n * sample_ns;
      const double window_start = t - static_cast<double>(kPixelTime);
      const double heard_before = t - heard_margin;
      old_end = two_steps(old_end, window_start);
      new_end = two_steps(new_end, heard_before);
      if (next_start_ns[old_end] <= window_start || next_start_ns[new_end] <= heard_before) [[unlikely]] {
        while (next_start_ns[old_end] <= window_start) ++old_end;
        new_end = std::max(new_end, old_end);
        while (next_start_ns[new_end] <= heard_before) ++new_end;
      }
      *out = space_ns_to(new_end, t) - space_ns_to(old_end, window_start);
    }
    oldest = old_end;
    latest = new_end;
  }

  void line_changed(StationTime when, bool space) {
    if (space == line_space) return;
    line_space_ns_before += line_space ? when - line_start : 0;
    timeline.push_back(when, static_cast<double>(line_space_ns_before), space ? 1.0 : 0.0);
    line_space = space;
    line_start = when;
  }

  // The line's changes from a run of the transmit thread's words (when x 2 + space, each a
  // change), as line_changed takes them one by one with the renders that render_due asks for
  // before them; returns how many words it took: it stops at the first that is not a change.
  size_t take_line_changes(std::span<const int64_t> words, bool keyed) {
    size_t taken = 0;
    while (taken < words.size() && words[taken] >= 0) {
      const StationTime first_when = words[taken] >> 1;
      if (render_due(first_when, kThreadRenderLag, kThreadDeferredChanges)) render(first_when, keyed);
      // Up to the change at which a render comes due, they go on the timeline in a tight loop:
      // due at rendered_through + kThreadRenderLag (for a word, twice that), or with more than
      // kThreadDeferredChanges changes waiting.
      const StationTime due_when =
          rendered_through < std::numeric_limits<StationTime>::max() / 2 - kThreadRenderLag
              ? rendered_through + kThreadRenderLag
              : std::numeric_limits<StationTime>::max() / 2;
      const auto due_word = static_cast<uint64_t>(due_when * 2);  // a mark word is above it too
      const size_t waiting = timeline.size() - seen;
      const size_t undue = waiting <= kThreadDeferredChanges ? kThreadDeferredChanges + 1 - waiting : 1;
      const size_t end = std::min(words.size(), taken + undue);
      // Room for every word, and the closing interval of a render.
      timeline.reserve_more(end - taken + 1);
      const int64_t* const next = append_changes(words.data() + taken, words.data() + end, due_word);
      taken = static_cast<size_t>(next - words.data());
    }
    return taken;
  }

  // Puts the changes of words[word, end) on the timeline (which has room for them all) up to the
  // first word at or above due_word, but for the first, which goes whatever its time; returns
  // where it stopped. Out of line, so that the loop has the registers to itself.
  [[gnu::noinline]] const int64_t* append_changes(const int64_t* word, const int64_t* const end,
                                                  uint64_t due_word) {
    StationTime* const starts = timeline.start;
    double* const start_ns = timeline.start_ns;
    double* const space_ns_before_as_double = timeline.space_ns_before;
    double* const spaces = timeline.space;
    size_t size = timeline.size();
    int64_t space = line_space ? 1 : 0;
    StationTime start = line_start;
    int64_t space_ns_before = line_space_ns_before;
    do {
      const int64_t to_space = *word & 1;
      if (to_space != space) {
        const StationTime when = *word >> 1;
        space_ns_before += (when - start) & -space;  // the time in space up to a change to mark
        starts[size] = when;
        start_ns[size] = static_cast<double>(when);
        space_ns_before_as_double[size] = static_cast<double>(space_ns_before);
        spaces[size] = static_cast<double>(to_space);
        ++size;
        space = to_space;
        start = when;
      }
      ++word;
    } while (word != end && static_cast<uint64_t>(*word) < due_word);
    timeline.resize(size);
    line_space = space != 0;
    line_start = start;
    line_space_ns_before = space_ns_before;
    return word;
  }

  // Rendering waits for a few line changes so that each pass covers many samples; each sample
  // still sees only the changes before it. The wait is short beside a sink's blocks.
  bool render_due(StationTime when, StationTime lag = kRenderLag, size_t deferred = kDeferredChanges) const {
    return when - rendered_through >= lag || timeline.size() - seen > deferred;
  }
};

// The transmitter for a sink that can be written ahead (a file): the station's thread hands the
// line's changes, the keying and the flushes through a ring of words, and a thread of its own
// makes the same calls on the Transmitter, in the same order, that the station's thread would
// make in place, but for the calls that leave the line as it is, which are not handed over: the
// thread renders at its changes, and the samples are the same whenever the rendering is done.
class InterfaceBox::TransmitThread {
 public:
  TransmitThread(Transmitter& transmitter, bool keyed)
      : transmitter_(transmitter),
        keyed_(keyed),
        ring_(new int64_t[kCapacity]()),
        space_(transmitter.line_space) {
    thread_ = std::thread([this] { run(); });
  }
  // Stops the thread; what it has not taken yet is dropped (the sink may be gone).
  ~TransmitThread() {
    stop_.store(true, std::memory_order_release);
    // Wakes the thread wherever it is: it takes one word more (whatever the ring holds there),
    // sees the stop and ends.
    produced_.publish(local_produced_ + 1);
    thread_.join();
  }
  TransmitThread(const TransmitThread&) = delete;
  TransmitThread& operator=(const TransmitThread&) = delete;

  void line_changed(StationTime when, bool space) {
    if (space == space_) return;
    space_ = space;
    if (when >= 0) {
      push(line_change_word(when, space));
    } else {
      push(kMark + kChangeBeforeZero);
      push(when);
      push(space ? 1 : 0);
    }
  }

  // The UART's words: the line's changes from time 0 on, each to the other level than the one
  // before. When the first changes the line, they go into the ring as they are (a line change's
  // word is its ring word), a room at a time, published where pushing them one by one would
  // publish them; else one by one.
  void line_change_words(std::span<const int64_t> words) {
    if (words.empty()) return;
    const int64_t first = words.front();
    if (first < 0 || ((first & 1) != 0) == space_) {
      for (const int64_t word : words) {
        const LineChange change = line_change_of_word(word);
        line_changed(change.when, change.space);
      }
      return;
    }
    for (size_t done = 0; done < words.size();) {
      if (local_produced_ == room_until_) make_room();
      const size_t count = std::min<size_t>(words.size() - done, room_until_ - local_produced_);
      // The room never reaches past the ring's end (room_until).
      std::memcpy(&ring_[local_produced_ & (kCapacity - 1)], words.data() + done, count * sizeof(int64_t));
      local_produced_ += count;
      done += count;
    }
    space_ = (words.back() & 1) != 0;
  }

  void modem_control_changed(StationTime when, bool keyed) {
    push(kMark + kKeying);
    push(when);
    push(keyed ? 1 : 0);
  }

  // Renders up to `when` and hands the sink every sample rendered, then waits for the thread;
  // rethrows what the thread's rendering or the sink threw (then and at every later flush:
  // after it the thread renders nothing more).
  void flush(StationTime when) {
    push(kMark + kFlush);
    push(when);
    wait_for_thread();
    if (error_) std::rethrow_exception(error_);
  }

  // Waits until the thread has taken every word handed over (before it is stopped).
  void drain() {
    push(kMark + kDrain);
    wait_for_thread();
  }

 private:
  enum Kind : int64_t { kChangeBeforeZero = 1, kKeying, kFlush, kDrain };
  static constexpr int64_t kMark = INT64_MIN;               // below every word that is a line change
  static constexpr uint64_t kCapacity = uint64_t{1} << 14;  // words, a power of two
  static constexpr uint64_t kPublishedAtOnce = 512;         // a power of two, a part of kCapacity
  static_assert(kCapacity % kPublishedAtOnce == 0 && std::has_single_bit(kPublishedAtOnce));

  // The station's side.
  void push(int64_t word) {
    if (local_produced_ == room_until_) [[unlikely]]
      make_room();
    ring_[local_produced_ & (kCapacity - 1)] = word;
    ++local_produced_;
  }

  // Publishes what is written, every kPublishedAtOnce words, and waits for room in a full ring.
  [[gnu::noinline]] void make_room() {
    publish();
    while (local_produced_ - known_consumed_ == kCapacity) {
      uint64_t consumed = consumed_.load();
      if (consumed == known_consumed_) consumed = consumed_.wait_past(known_consumed_);
      known_consumed_ = consumed;
      room_until_ = room_until();
    }
  }

  void publish() {
    produced_.publish(local_produced_);
    room_until_ = room_until();
  }

  // Where the words written next must be published: at the next multiple of kPublishedAtOnce
  // (so that the room never reaches past the ring's end), or before the ring is full.
  uint64_t room_until() const {
    return std::min(known_consumed_ + kCapacity, (local_produced_ | (kPublishedAtOnce - 1)) + 1);
  }

  void wait_for_thread() {
    ++requests_;
    publish();
    uint64_t done = answered_.load();
    while (done != requests_) done = answered_.wait_past(done);
  }

  // The thread's side.
  int64_t pop() {
    wait_for_words();
    return ring_[local_consumed_++ & (kCapacity - 1)];
  }

  // A word taken after the stop may be none the station wrote (a message cut short by the ring's
  // publishing); nothing of it is rendered.
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

  // Returns once there is a word to take.
  void wait_for_words() {
    if (local_consumed_ != known_produced_) return;
    consumed_.publish(local_consumed_);  // room for a waiting station
    uint64_t produced = produced_.load();
    if (produced == local_consumed_) produced = produced_.wait_past(local_consumed_);
    known_produced_ = produced;
  }

  void answer() { answered_.publish(answered_.load(std::memory_order_relaxed) + 1); }

  void run() {
    bool failed = false;  // after a failure only the station's waits are answered
    while (true) {
      wait_for_words();
      if (stopping()) return;
      // The line's changes among the words handed over, up to the ring's end, go together.
      const size_t at = local_consumed_ & (kCapacity - 1);
      const std::span<const int64_t> words(
          &ring_[at], std::min<uint64_t>(known_produced_ - local_consumed_, kCapacity - at));
      if (words.front() >= 0) {
        size_t taken = 0;
        if (!failed) attempt(failed, [&] { taken = transmitter_.take_line_changes(words, keyed_); });
        if (failed)
          taken = static_cast<size_t>(
              std::find_if(words.begin(), words.end(), [](int64_t word) { return word < 0; }) -
              words.begin());
        local_consumed_ += taken;
        continue;
      }
      const int64_t word = pop();
      switch (word - kMark) {
        case kChangeBeforeZero: {
          const StationTime when = pop();
          const bool space = pop() != 0;
          if (stopping()) return;
          if (!failed) change(when, space, failed);
          break;
        }
        case kKeying: {
          const StationTime when = pop();
          const bool keyed = pop() != 0;
          if (stopping()) return;
          if (!failed) {
            attempt(failed, [&] {
              transmitter_.render(when, keyed_);
              if (keyed != keyed_) transmitter_.restart_vco();
              keyed_ = keyed;
            });
          }
          break;
        }
        case kFlush: {
          const StationTime when = pop();
          if (stopping()) return;
          if (!failed)
            attempt(failed, [&] {
              transmitter_.render(when, keyed_);
              transmitter_.write_pending();
            });
          answer();
          break;
        }
        case kDrain:
          answer();
          break;
        default:
          return;
      }
    }
  }

  void change(StationTime when, bool space, bool& failed) {
    attempt(failed, [&] {
      if (transmitter_.render_due(when)) transmitter_.render(when, keyed_);
      transmitter_.line_changed(when, space);
    });
  }

  template <typename Action>
  void attempt(bool& failed, Action action) {
    try {
      action();
    } catch (...) {
      error_ = std::current_exception();  // read by the station after the next answer
      failed = true;
    }
  }

  Transmitter& transmitter_;
  bool keyed_;  // the thread's own: the keying as far as the words taken reach
  std::unique_ptr<int64_t[]> ring_;
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};
  // Each side's indices on cache lines of their own, so that the two threads do not share one.
  alignas(64) RingCount produced_;
  alignas(64) RingCount consumed_;
  alignas(64) RingCount answered_;
  alignas(64) uint64_t local_produced_ = 0;  // the station's own
  uint64_t known_consumed_ = 0;
  uint64_t room_until_ = kPublishedAtOnce;  // where push must publish or wait for room
  uint64_t requests_ = 0;
  bool space_;                               // the line as last handed over
  alignas(64) uint64_t local_consumed_ = 0;  // the thread's own
  uint64_t known_produced_ = 0;
  std::thread thread_;
};

InterfaceBox::InterfaceBox()
    : receiver_(std::make_unique<BoxReceiver>()), transmitter_(std::make_unique<Transmitter>()) {}

InterfaceBox::~InterfaceBox() { transmit_thread_.reset(); }

void InterfaceBox::attach_receive_audio(AudioSource* source) { receiver_->attach(source); }

void InterfaceBox::attach_transmit_audio(AudioSink* sink) {
  if (transmit_thread_) {
    transmit_thread_->drain();
    transmit_thread_.reset();
  }
  transmitter_->write_pending();
  const bool ahead =
      sink && sink->can_write_ahead() && threaded_rendering_ && !transmitter_->sample_by_sample;
  transmitter_->attach(sink, ahead);
  if (ahead) {
    transmit_thread_ = std::make_unique<TransmitThread>(*transmitter_, keyed_);
  }
}

StationTime InterfaceBox::next_line_change_after(StationTime after, StationTime limit) {
  return receiver_->next_change_after(after, limit);
}

StationTime InterfaceBox::known_until() { return receiver_->known_until(); }

StationTime InterfaceBox::next_known_line_change_after(StationTime after, StationTime limit) {
  if (receiver_->known_until() < limit) return kNotKnown;
  return receiver_->next_change_after(after, limit);
}

void InterfaceBox::modem_control_changed(StationTime when, uint8_t modem_control) {
  const bool keyed = (modem_control & Uart::kDtr) != 0;
  if (transmit_thread_) {
    transmit_thread_->modem_control_changed(when, keyed);
  } else {
    transmitter_->render(when, keyed_);
    if (keyed != keyed_) transmitter_->restart_vco();
  }
  if (keyed == keyed_) return;
  keyed_ = keyed;
  if (ptt_listener_) ptt_listener_(when, keyed_);
}

void InterfaceBox::transmit_line_changed(StationTime when, bool space) {
  if (transmit_thread_) {
    transmit_thread_->line_changed(when, space);
    return;
  }
  if (transmitter_->render_due(when)) transmitter_->render(when, keyed_);
  transmitter_->line_changed(when, space);
}

// A few characters' changes at once: rendering, when due, goes up to the first of them (every
// sample up to there has all the changes it hears), so the signal is the one that the changes
// one by one would give.
void InterfaceBox::transmit_line_change_words(std::span<const int64_t> words) {
  if (transmit_thread_) {
    transmit_thread_->line_change_words(words);
    return;
  }
  if (words.empty()) return;
  const LineChange first = line_change_of_word(words.front());
  if (transmitter_->render_due(first.when)) transmitter_->render(first.when, keyed_);
  for (const int64_t word : words) {
    const LineChange change = line_change_of_word(word);
    transmitter_->line_changed(change.when, change.space);
  }
}

void InterfaceBox::flush_transmit(StationTime when) {
  if (transmit_thread_) {
    transmit_thread_->flush(when);
    return;
  }
  transmitter_->render(when, keyed_);
  transmitter_->write_pending();
}

void InterfaceBox::set_sample_by_sample_rendering(bool on) { transmitter_->sample_by_sample = on; }

void InterfaceBox::set_threaded_rendering(bool on) { threaded_rendering_ = on; }

bool InterfaceBox::receive_audio_ended() const { return receiver_->ended(); }

StationTime InterfaceBox::receive_audio_end_time() const { return receiver_->end_time(); }

}  // namespace pc
