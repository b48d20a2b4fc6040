#pragma once
// The interface box's transmitter: TXD's changes on a timeline -> the space time of the pixel
// window before each sample -> the VCO -> the sink. It renders a block of samples at a time (or,
// as the reference its tests compare against, sample by sample); for a sink that can be written
// ahead it hands the sines and the sink's writes to a thread of their own (sine_thread.h), and
// the box may run the whole of it on a thread (transmit_thread.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "pc/box/audio.h"
#include "pc/box/transmit/tone_sample.h"
#include "pc/box/transmit/transmit_timeline.h"
#include "pc/station_time.h"

namespace pc {

class SineThread;

constexpr size_t kTransmitBlockSamples = 1024;
constexpr StationTime kPixelTime = 234375;  // ns: one pixel, 27 bit times at 115200 baud
constexpr StationTime kTimelineStart = std::numeric_limits<StationTime>::min() / 4;
constexpr size_t kDroppedIntervalsAtOnce = 256;
constexpr StationTime kRenderLag = microseconds(1000);
constexpr size_t kDeferredChanges = 256;
// On the transmit thread the rendering may wait longer: nothing waits for a file's samples, and
// each pass then covers some 1400 samples at 44.1 kHz (0.94 of the time of an encode whose
// passes waited 8 ms or 1024 changes).
constexpr StationTime kThreadRenderLag = microseconds(32000);
constexpr size_t kThreadDeferredChanges = 4096;

// TXD timeline -> space fraction over one pixel time -> VCO.
struct BoxTransmitter {
  AudioSink* sink = nullptr;
  int64_t sample_rate_hz = 0;
  double nanoseconds_per_sample = 0;
  int64_t next_sample = 0;
  double phase_cycles = 0;
  double heard_margin_ns = 0;
  double heard_margin_holds_below_ns = 0;  // sample times from which the margin is not exact
  // The line's intervals in time order from timeline[first] on; those before `first` are past
  // the window of every sample still to render and are dropped now and then. The whole
  // nanoseconds of the latest are line_start and line_space_ns_before.
  TransmitTimeline timeline;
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
  const bool sample_by_sample;

  explicit BoxTransmitter(bool render_sample_by_sample);
  ~BoxTransmitter();
  BoxTransmitter(const BoxTransmitter&) = delete;
  BoxTransmitter& operator=(const BoxTransmitter&) = delete;

  void attach(AudioSink* new_sink, bool sines_on_a_thread);

  // Sample n's time n x 1e9 / rate is a whole number of nanoseconds over the reduced rate (the
  // rate over its greatest common divisor with 1e9), so a change, at a whole nanosecond, is either
  // at the sample's time or a reduced rate's part of a nanosecond away from it. While t's rounding
  // stays below half that, a change's start_ns <= t and heard_at are together one compare:
  // start_ns <= t - heard_margin_ns, with the margin a power of two no more than half the gap.
  // t's own error, its multiplier's and the subtraction's stay below 2^-51 x t.
  void set_heard_margin();

  // A change is heard from the first sample after it: sample n's time n x 1e9 / rate is past
  // `change`. (Exact in integers; the line's changes come long after any rate change.)
  bool heard_at(StationTime change, int64_t n) const {
    return WideTime{change} * sample_rate_hz < WideTime{n} * kNanosecondsPerSecond;
  }

  void forget_before(double window_start);
  // Sample n at time t: the space time of the pixel window before it, from the line's changes
  // that came before the sample.
  double space_fraction_at(int64_t n, double t);
  void drop_past_intervals();

  void emit(float sample);
  // Hands on what is rendered; with the sines on a thread, waits until the sink has it all.
  void write_pending();
  // Where the space times of the block being rendered go: with the sines on a thread, straight
  // into the slot it lends.
  double* pending_space();
  void hand_on_pending();
  // The VCO starts again from phase 0 (it is keyed); what is rendered before goes on first.
  void restart_vco();
  void write_silence(int64_t count);

  // Samples up to `upto`. Out of line: the line's changes come far more often than renders.
  // Unkeyed time is written as silence too, so that the sink's time axis
  // is station time from 0 and a recording can be laid against the station's own timeline.
  [[gnu::noinline]] void render(StationTime upto, bool keyed);
  // Samples next_sample..last as space_fraction_at gives them, with the window's ends walked in
  // locals over a timeline that does not change meanwhile.
  void render_keyed_block(int64_t last);
  // The space time of the pixel window before each of `count` samples from sample n on, as
  // render_keyed_block's walk with heard_at gives it while the heard margin is exact; the window's
  // ends (oldest and latest) move on with the samples.
  [[gnu::noinline]] static void window_space_times(const TransmitTimeline& line, size_t& oldest,
                                                   size_t& latest, double n, size_t count, double sample_ns,
                                                   double heard_margin, double* out);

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
  size_t take_line_changes(std::span<const int64_t> words, bool keyed);
  // Puts the changes of words[word, end) on the timeline (which has room for them all) up to the
  // first word at or above due_word, but for the first, which goes whatever its time; returns
  // where it stopped. Out of line, so that the loop has the registers to itself.
  [[gnu::noinline]] const int64_t* append_changes(const int64_t* word, const int64_t* end, uint64_t due_word);

  // Rendering waits for a few line changes so that each pass covers many samples; each sample
  // still sees only the changes before it. The wait is short beside a sink's blocks.
  bool render_due(StationTime when, StationTime lag = kRenderLag, size_t deferred = kDeferredChanges) const {
    return when - rendered_through >= lag || timeline.size() - seen > deferred;
  }
};

}  // namespace pc
