#include "pc/interface_box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "pc/tone_sample.h"

namespace pc {

namespace {
constexpr size_t kTransmitBlockSamples = 1024;
constexpr StationTime kPixelTime = 234375;  // ns: one pixel, 27 bit times at 115200 baud
static_assert(kPixelTime == static_cast<StationTime>(InterfaceBox::kPixelTimeUs * 1000));
constexpr StationTime kTimelineStart = std::numeric_limits<StationTime>::min() / 4;
constexpr size_t kDroppedIntervalsAtOnce = 256;
constexpr StationTime kRenderLag = microseconds(1000);
constexpr size_t kDeferredChanges = 256;

}  // namespace

// TXD timeline -> space fraction over one pixel time -> VCO.
struct InterfaceBox::Transmitter {
  // The line from `start` on, with the space time accumulated before it (also as doubles, the
  // form every sample's arithmetic takes them in).
  struct Interval {
    StationTime start;
    int64_t space_ns_before;
    bool space;
    double start_ns;
    double space_ns_before_as_double;
  };

  AudioSink* sink = nullptr;
  int64_t sample_rate_hz = 0;
  double nanoseconds_per_sample = 0;
  int64_t next_sample = 0;
  double phase_cycles = 0;
  // The line's intervals in time order from timeline[first] on; those before `first` are past
  // the window of every sample still to render and are dropped now and then.
  std::vector<Interval> timeline{
      Interval{kTimelineStart, 0, false, static_cast<double>(kTimelineStart), 0.0}};
  size_t first = 0;
  size_t seen = 0;  // the latest interval that the samples rendered so far have reached
  StationTime rendered_through = 0;
  std::array<float, kTransmitBlockSamples> pending;
  size_t pending_count = 0;
  const ToneSineTable tone_table;
  // Sample by sample through space_fraction_at: the reference the block loop is tested against.
  bool sample_by_sample = false;

  void attach(AudioSink* new_sink) {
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
  }

  // Space time on TXD from the start of the timeline up to t.
  static double space_ns_up_to(const Interval& interval, double t) {
    double space = interval.space_ns_before_as_double;
    if (interval.space) space += t - interval.start_ns;
    return space;
  }

  // A change is heard from the first sample after it: sample n's time n x 1e9 / rate is past
  // `change`. (Exact in integers; the line's changes come long after any rate change.)
  bool heard_at(StationTime change, int64_t n) const {
    return WideTime{change} * sample_rate_hz < WideTime{n} * kNanosecondsPerSecond;
  }

  void forget_before(double window_start) {
    while (timeline.size() - first > 1 && timeline[first + 1].start_ns <= window_start) ++first;
    if (seen < first) seen = first;
  }

  // Sample n at time t: the space time of the pixel window before it, from the line's changes
  // that came before the sample.
  double space_fraction_at(int64_t n, double t) {
    const double window_start = t - static_cast<double>(kPixelTime);
    forget_before(window_start);
    while (seen + 1 < timeline.size() && timeline[seen + 1].start_ns <= t &&
           heard_at(timeline[seen + 1].start, n))
      ++seen;
    const double space = space_ns_up_to(timeline[seen], t) - space_ns_up_to(timeline[first], window_start);
    return std::clamp(space / static_cast<double>(kPixelTime), 0.0, 1.0);
  }

  void drop_past_intervals() {
    if (first < kDroppedIntervalsAtOnce) return;
    timeline.erase(timeline.begin(), timeline.begin() + static_cast<std::ptrdiff_t>(first));
    seen -= first;
    first = 0;
  }

  void emit(float sample) {
    pending[pending_count++] = sample;
    if (pending_count == pending.size()) write_pending();
  }

  void write_pending() {
    if (sink && pending_count > 0) sink->write(std::span<const float>(pending.data(), pending_count));
    pending_count = 0;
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
      write_pending();
      sink->write_silence(last + 1 - next_sample);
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
        advance_phase(frequency_of(space_fraction_at(next_sample, t)));
      }
    } else {
      render_keyed_block(last);
    }
    drop_past_intervals();
  }

  static double frequency_of(double space_fraction) {
    return InterfaceBox::kIdleHz + InterfaceBox::kSpanHz * space_fraction;
  }

  void advance_phase(double frequency_hz) {
    phase_cycles += frequency_hz / static_cast<double>(sample_rate_hz);
    if (phase_cycles >= 1.0) phase_cycles -= std::floor(phase_cycles);  // below 1: floor is 0
  }

  // Samples next_sample..last as space_fraction_at gives them, with the window's ends walked in
  // locals over a timeline that does not change meanwhile.
  void render_keyed_block(int64_t last) {
    const Interval* line = timeline.data();
    const size_t intervals = timeline.size();
    size_t oldest = first;
    size_t latest = seen;
    const double pixel_ns = static_cast<double>(kPixelTime);
    const double rate_hz = static_cast<double>(sample_rate_hz);
    double phase = phase_cycles;
    int64_t n = next_sample;
    const auto keep_state = [&] {
      first = oldest;
      seen = latest;
      phase_cycles = phase;
      next_sample = n;
    };
    while (n <= last) {
      if (pending_count == pending.size()) {
        keep_state();  // the sink may end the run from its write
        write_pending();
      }
      const int64_t block_last = std::min(last, n + static_cast<int64_t>(pending.size() - pending_count) - 1);
      float* out = pending.data() + pending_count;
      pending_count += static_cast<size_t>(block_last + 1 - n);
      for (; n <= block_last; ++n) {
        const double t = static_cast<double>(n) * nanoseconds_per_sample;
        const double window_start = t - pixel_ns;
        while (oldest + 1 < intervals && line[oldest + 1].start_ns <= window_start) ++oldest;
        if (latest < oldest) latest = oldest;
        while (latest + 1 < intervals && line[latest + 1].start_ns <= t &&
               heard_at(line[latest + 1].start, n))
          ++latest;
        const double space = space_ns_up_to(line[latest], t) - space_ns_up_to(line[oldest], window_start);
        *out++ = tone_table.sample(kToneAmplitude, phase);
        phase += frequency_of(std::clamp(space / pixel_ns, 0.0, 1.0)) / rate_hz;
        if (phase >= 1.0) phase -= std::floor(phase);
      }
    }
    keep_state();
  }

  void line_changed(StationTime when, bool space) {
    const Interval& latest = timeline.back();
    if (space == latest.space) return;
    const int64_t space_before = latest.space_ns_before + (latest.space ? when - latest.start : 0);
    timeline.push_back(
        Interval{when, space_before, space, static_cast<double>(when), static_cast<double>(space_before)});
  }

  // Rendering waits for a few line changes so that each pass covers many samples; each sample
  // still sees only the changes before it. The wait is short beside a sink's blocks.
  bool render_due(StationTime when) const {
    return when - rendered_through >= kRenderLag || timeline.size() - seen > kDeferredChanges;
  }
};

InterfaceBox::InterfaceBox()
    : receiver_(std::make_unique<BoxReceiver>()), transmitter_(std::make_unique<Transmitter>()) {}

InterfaceBox::~InterfaceBox() = default;

void InterfaceBox::attach_receive_audio(AudioSource* source) { receiver_->attach(source); }

void InterfaceBox::attach_transmit_audio(AudioSink* sink) {
  transmitter_->write_pending();
  transmitter_->attach(sink);
}

StationTime InterfaceBox::next_line_change_after(StationTime after, StationTime limit) {
  return receiver_->next_change_after(after, limit);
}

StationTime InterfaceBox::known_until() { return receiver_->known_until(); }

void InterfaceBox::modem_control_changed(StationTime when, uint8_t modem_control) {
  transmitter_->render(when, keyed_);
  const bool keyed = (modem_control & Uart::kDtr) != 0;
  if (keyed == keyed_) return;
  keyed_ = keyed;
  transmitter_->phase_cycles = 0;
  if (ptt_listener_) ptt_listener_(when, keyed_);
}

void InterfaceBox::transmit_line_changed(StationTime when, bool space) {
  if (transmitter_->render_due(when)) transmitter_->render(when, keyed_);
  transmitter_->line_changed(when, space);
}

// A character's changes at once: rendering, when due, goes up to the first of them (every
// sample up to there has all the changes it hears), so the signal is the one that the changes
// one by one would give.
void InterfaceBox::transmit_line_changes(std::span<const LineChange> changes) {
  if (changes.empty()) return;
  if (transmitter_->render_due(changes.front().when)) transmitter_->render(changes.front().when, keyed_);
  for (const LineChange& change : changes) transmitter_->line_changed(change.when, change.space);
}

void InterfaceBox::flush_transmit(StationTime when) {
  transmitter_->render(when, keyed_);
  transmitter_->write_pending();
}

void InterfaceBox::set_sample_by_sample_rendering(bool on) { transmitter_->sample_by_sample = on; }

bool InterfaceBox::receive_audio_ended() const { return receiver_->ended(); }

StationTime InterfaceBox::receive_audio_end_time() const { return receiver_->end_time(); }

}  // namespace pc
