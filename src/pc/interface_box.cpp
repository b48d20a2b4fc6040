#include "pc/interface_box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "pc/tone_sample.h"

namespace pc {

namespace {
constexpr double kBandLowHz = 1000.0;
constexpr double kBandHighHz = 2600.0;
constexpr int kMinimumSampleRateHz = 8000;
// The comparator switches at this fraction of the tracked tone amplitude on either side of zero,
// and never below the floor, so silence and faint hiss give no edges.
constexpr double kHysteresisFraction = 0.15;
constexpr double kHysteresisFloor = 0.002;
constexpr double kLevelTimeConstantSeconds = 0.005;
constexpr double kQuietLevel = 1e-9;  // far below kHysteresisFloor
// A zero crossing becomes an edge once the signal has gone past the opposite threshold; the box
// looks at most this far ahead of an edge to decide, so it never needs audio beyond
// limit + kDecisionWindow to say there is no edge up to limit.
constexpr StationTime kDecisionWindow = microseconds(500);
constexpr size_t kReceiveBlockSamples = 4096;
constexpr size_t kKeptPastEdges = 4;
constexpr double kSineFitLimit = 0.999;  // |cos w| beyond this: no usable tone frequency

constexpr size_t kTransmitBlockSamples = 1024;
constexpr StationTime kPixelTime = 234375;  // ns: one pixel, 27 bit times at 115200 baud
static_assert(kPixelTime == static_cast<StationTime>(InterfaceBox::kPixelTimeUs * 1000));
constexpr StationTime kTimelineStart = std::numeric_limits<StationTime>::min() / 4;
constexpr size_t kDroppedIntervalsAtOnce = 256;
constexpr StationTime kRenderLag = microseconds(1000);
constexpr size_t kDeferredChanges = 256;

// Where between samples 1 and 2 of `y` (0..1) the signal crosses zero. The band-passed signal
// is locally a sine: its frequency follows from the four samples (y[n-1] + y[n+1] = 2 cos w y[n]),
// and the crossing of the sine through samples 1 and 2 is exact for a steady tone at any rate.
// A straight line between the two samples is off by several timer clocks at 8 kHz.
double crossing_offset(const std::array<double, 4>& y) {
  // Sign chosen so that the signal rises through zero: the crossing stays where it is.
  const double sign = y[1] < 0.0 ? 1.0 : -1.0;
  const double before = sign * y[1];
  const double after = sign * y[2];
  const double straight = -before / (after - before);
  const double energy = y[1] * y[1] + y[2] * y[2];
  if (energy <= 0.0) return straight;
  const double cos_w = ((y[0] + y[2]) * y[1] + (y[1] + y[3]) * y[2]) / (2.0 * energy);
  if (!(cos_w > -kSineFitLimit && cos_w < kSineFitLimit)) return straight;
  const double w = std::acos(cos_w);
  const double offset = std::atan2(-before * std::sin(w), after - before * cos_w) / w;
  return offset >= 0.0 && offset <= 1.0 ? offset : straight;
}

// Index of the last sample whose time n x 1e9 / rate is at or before `when`.
int64_t last_sample_at_or_before(StationTime when, int64_t rate_hz) {
  if (when < 0) return -1;
  return (when / kNanosecondsPerSecond) * rate_hz +
         (when % kNanosecondsPerSecond) * rate_hz / kNanosecondsPerSecond;
}

// Second-order section, transposed direct form II.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  double step(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// Butterworth (Q = 1/sqrt 2) high-pass or low-pass section by the bilinear transform.
Biquad butterworth_section(double corner_hz, double sample_rate_hz, bool high_pass) {
  const double w0 = 2.0 * std::numbers::pi * corner_hz / sample_rate_hz;
  const double cos_w0 = std::cos(w0);
  const double alpha = std::sin(w0) / std::numbers::sqrt2;
  const double a0 = 1.0 + alpha;
  Biquad section;
  const double edge = high_pass ? (1.0 + cos_w0) / 2.0 : (1.0 - cos_w0) / 2.0;
  section.b0 = edge / a0;
  section.b1 = (high_pass ? -2.0 * edge : 2.0 * edge) / a0;
  section.b2 = edge / a0;
  section.a1 = -2.0 * cos_w0 / a0;
  section.a2 = (1.0 - alpha) / a0;
  return section;
}
}  // namespace

// Audio in -> band-pass -> comparator with hysteresis -> edge times.
struct InterfaceBox::Receiver {
  enum class Side { kUndecided, kPositive, kNegative };

  AudioSource* source = nullptr;
  int64_t sample_rate_hz = 0;
  double nanoseconds_per_sample = 0;
  Biquad high_pass;
  Biquad low_pass;
  double level_coefficient = 0;
  double mean_magnitude = 0;  // tracked average of |filtered signal|
  // The last four filtered samples, oldest first. The comparator works one sample behind the
  // newest, so that a zero crossing has two samples on either side to be located from.
  std::array<double, 4> recent{};
  double last_fall_samples = 0;  // position of the latest downward zero crossing, in samples
  double last_rise_samples = 0;
  Side side = Side::kUndecided;
  int64_t processed_samples = 0;
  bool ended = false;
  StationTime last_edge = -1;
  std::deque<StationTime> edges;  // in increasing order
  size_t unseen = 0;              // index of the first edge after the latest question
  std::vector<float> block = std::vector<float>(kReceiveBlockSamples);

  void attach(AudioSource* new_source) {
    *this = Receiver{};
    source = new_source;
    if (!source) return;
    const int rate = source->sample_rate_hz();
    if (rate < kMinimumSampleRateHz) {
      source = nullptr;
      throw std::invalid_argument("receive audio at " + std::to_string(rate) + " Hz: at least " +
                                  std::to_string(kMinimumSampleRateHz) + " Hz is needed");
    }
    sample_rate_hz = rate;
    nanoseconds_per_sample = static_cast<double>(kNanosecondsPerSecond) / rate;
    high_pass = butterworth_section(kBandLowHz, rate, true);
    low_pass = butterworth_section(kBandHighHz, rate, false);
    level_coefficient = 1.0 - std::exp(-1.0 / (kLevelTimeConstantSeconds * rate));
  }

  void emit_edge(double crossing_samples, int64_t decided_at_sample) {
    const double crossing_ns = crossing_samples * nanoseconds_per_sample;
    const double earliest_ns = static_cast<double>(decided_at_sample) * nanoseconds_per_sample -
                               static_cast<double>(kDecisionWindow);
    StationTime edge = static_cast<StationTime>(std::ceil(std::max(crossing_ns, earliest_ns)));
    if (edge <= last_edge) edge = last_edge + 1;
    last_edge = edge;
    edges.push_back(edge);
  }

  // The filters have rung down far below any threshold: silence from here on gives no edges
  // and need not be filtered sample by sample.
  bool quiet() const {
    for (const double value : {high_pass.z1, high_pass.z2, low_pass.z1, low_pass.z2, recent[0], recent[1],
                               recent[2], recent[3]}) {
      if (std::abs(value) > kQuietLevel) return false;
    }
    return true;
  }

  // Skips the run of silent samples from block[i] on (the capture's stand-in for audio the
  // station left unread, or a silent stretch of a recording); returns where it ends.
  size_t skip_silence(size_t i, size_t count) {
    size_t end = i;
    while (end < count && block[end] == 0.0f) ++end;
    high_pass.z1 = high_pass.z2 = low_pass.z1 = low_pass.z2 = 0.0;
    recent = {};
    mean_magnitude *= std::pow(1.0 - level_coefficient, static_cast<double>(end - i));
    return end;
  }

  void process(size_t count) {
    const double fraction_per_magnitude = kHysteresisFraction * std::numbers::pi / 2.0;  // mean |sin| = 2/pi
    for (size_t i = 0; i < count; ++i) {
      if (block[i] == 0.0f && quiet()) {
        i = skip_silence(i, count);
        if (i == count) break;
      }
      recent = {recent[1], recent[2], recent[3], low_pass.step(high_pass.step(block[i]))};
      const int64_t n = processed_samples + static_cast<int64_t>(i) - 1;  // the sample judged now
      const double previous = recent[1];
      const double y = recent[2];
      mean_magnitude += (std::abs(y) - mean_magnitude) * level_coefficient;
      const double threshold = std::max(fraction_per_magnitude * mean_magnitude, kHysteresisFloor);
      if (previous >= 0.0 && y < 0.0) {
        last_fall_samples = static_cast<double>(n - 1) + crossing_offset(recent);
      } else if (previous < 0.0 && y >= 0.0) {
        last_rise_samples = static_cast<double>(n - 1) + crossing_offset(recent);
      }
      if (side != Side::kNegative && y < -threshold) {
        if (side == Side::kPositive) emit_edge(last_fall_samples, n);
        side = Side::kNegative;
      } else if (side != Side::kPositive && y > threshold) {
        if (side == Side::kNegative) emit_edge(last_rise_samples, n);
        side = Side::kPositive;
      }
    }
    processed_samples += static_cast<int64_t>(count);
  }

  // Moves the cursor to the first edge after `after` and forgets all but a few edges before it.
  void seek(StationTime after) {
    if (unseen > 0 && edges[unseen - 1] > after) unseen = 0;  // asked about an earlier time
    while (unseen < edges.size() && edges[unseen] <= after) ++unseen;
    for (; unseen > kKeptPastEdges; --unseen) edges.pop_front();
  }
  StationTime next_change_after(StationTime after, StationTime limit) {
    const StationTime horizon = std::min(limit, std::numeric_limits<StationTime>::max() - kDecisionWindow);
    // The comparator judges each sample once the next one has arrived.
    const int64_t samples_needed = last_sample_at_or_before(horizon + kDecisionWindow, sample_rate_hz) + 2;
    while (true) {
      seek(after);
      if (unseen < edges.size()) return edges[unseen];
      if (!source || ended || processed_samples >= samples_needed) return Uart::kNoChange;
      const size_t wanted = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(block.size()), samples_needed - processed_samples));
      const size_t got = source->read(std::span<float>(block.data(), wanted));
      if (got == 0) {
        ended = true;  // the line falls silent; a crossing still undecided never becomes an edge
        return Uart::kNoChange;
      }
      process(std::min(got, wanted));
    }
  }
};

// TXD timeline -> space fraction over one pixel time -> VCO.
struct InterfaceBox::Transmitter {
  // The line from `start` on, with the space time accumulated before it.
  struct Interval {
    StationTime start;
    int64_t space_ns_before;
    bool space;
    int64_t unseen_through_sample;  // the samples up to this one come before the change
  };

  AudioSink* sink = nullptr;
  int64_t sample_rate_hz = 0;
  double nanoseconds_per_sample = 0;
  int64_t next_sample = 0;
  double phase_cycles = 0;
  // The line's intervals in time order from timeline[first] on; those before `first` are past
  // the window of every sample still to render and are dropped now and then.
  std::vector<Interval> timeline{Interval{kTimelineStart, 0, false, -1}};
  size_t first = 0;
  size_t seen = 0;  // the latest interval that the samples rendered so far have reached
  StationTime rendered_through = 0;
  std::vector<float> pending;

  void attach(AudioSink* new_sink) {
    sink = new_sink;
    next_sample = 0;
    phase_cycles = 0;
    pending.clear();
    if (!sink) return;
    sample_rate_hz = sink->sample_rate_hz();
    if (sample_rate_hz <= 0) {
      sink = nullptr;
      throw std::invalid_argument("transmit audio needs a positive sample rate");
    }
    nanoseconds_per_sample = static_cast<double>(kNanosecondsPerSecond) / static_cast<double>(sample_rate_hz);
    pending.reserve(kTransmitBlockSamples);
  }

  // Space time on TXD from the start of the timeline up to t.
  double space_ns_up_to(const Interval& interval, double t) const {
    double space = static_cast<double>(interval.space_ns_before);
    if (interval.space) space += t - static_cast<double>(interval.start);
    return space;
  }

  void forget_before(double window_start) {
    while (timeline.size() - first > 1 && static_cast<double>(timeline[first + 1].start) <= window_start)
      ++first;
    if (seen < first) seen = first;
  }

  // Sample n at time t: the space time of the pixel window before it, from the line's changes
  // that came before the sample.
  double space_fraction_at(int64_t n, double t) {
    const double window_start = t - static_cast<double>(kPixelTime);
    forget_before(window_start);
    while (seen + 1 < timeline.size() && timeline[seen + 1].unseen_through_sample < n &&
           static_cast<double>(timeline[seen + 1].start) <= t)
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
    pending.push_back(sample);
    if (pending.size() >= kTransmitBlockSamples) write_pending();
  }

  void write_pending() {
    if (sink && !pending.empty()) sink->write(pending);
    pending.clear();
  }

  // Samples up to `upto`. Unkeyed time is written as silence too, so that the sink's time axis
  // is station time from 0 and a recording can be laid against the station's own timeline.
  void render(StationTime upto, bool keyed) {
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
    for (; next_sample <= last; ++next_sample) {
      const double t = static_cast<double>(next_sample) * nanoseconds_per_sample;
      const double frequency_hz =
          InterfaceBox::kIdleHz + InterfaceBox::kSpanHz * space_fraction_at(next_sample, t);
      emit(tone_sample(kToneAmplitude, phase_cycles));
      phase_cycles += frequency_hz / static_cast<double>(sample_rate_hz);
      if (phase_cycles >= 1.0) phase_cycles -= std::floor(phase_cycles);  // below 1: floor is 0
    }
    drop_past_intervals();
  }

  void line_changed(StationTime when, bool space) {
    const Interval& latest = timeline.back();
    if (space == latest.space) return;
    const int64_t space_before = latest.space_ns_before + (latest.space ? when - latest.start : 0);
    timeline.push_back(Interval{when, space_before, space, last_sample_at_or_before(when, sample_rate_hz)});
  }

  // Rendering waits for a few line changes so that each pass covers many samples; each sample
  // still sees only the changes before it. The wait is short beside a sink's blocks.
  bool render_due(StationTime when) const {
    return when - rendered_through >= kRenderLag || timeline.size() - seen > kDeferredChanges;
  }
};

InterfaceBox::InterfaceBox()
    : receiver_(std::make_unique<Receiver>()), transmitter_(std::make_unique<Transmitter>()) {}

InterfaceBox::~InterfaceBox() = default;

void InterfaceBox::attach_receive_audio(AudioSource* source) { receiver_->attach(source); }

void InterfaceBox::attach_transmit_audio(AudioSink* sink) {
  transmitter_->write_pending();
  transmitter_->attach(sink);
}

StationTime InterfaceBox::next_line_change_after(StationTime after, StationTime limit) {
  return receiver_->next_change_after(after, limit);
}

StationTime InterfaceBox::known_until() {
  const Receiver& r = *receiver_;
  if (!r.source || r.ended) return std::numeric_limits<StationTime>::max();
  const int64_t ready = r.source->samples_ready();
  if (ready == AudioSource::kAlwaysReady) return std::numeric_limits<StationTime>::max();
  // The comparator judges a sample once the next has come, and an edge once the decision
  // window after it is in.
  const int64_t judged = r.processed_samples + ready - 2;
  return static_cast<StationTime>(static_cast<double>(judged) * r.nanoseconds_per_sample) - kDecisionWindow;
}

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

void InterfaceBox::flush_transmit(StationTime when) {
  transmitter_->render(when, keyed_);
  transmitter_->write_pending();
}

bool InterfaceBox::receive_audio_ended() const { return receiver_->ended; }

StationTime InterfaceBox::receive_audio_end_time() const {
  if (!receiver_->ended) return Uart::kNoChange;
  return static_cast<StationTime>(
      std::llround(static_cast<double>(receiver_->processed_samples) * receiver_->nanoseconds_per_sample));
}

}  // namespace pc
