#include "pc/interface_box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace pc {

namespace {
constexpr double kToneAmplitude = 0.5;
constexpr size_t kTransmitBlockSamples = 1024;
constexpr StationTime kPixelTime = 234375;  // ns: one pixel, 27 bit times at 115200 baud
static_assert(kPixelTime == static_cast<StationTime>(InterfaceBox::kPixelTimeUs * 1000));
constexpr StationTime kTimelineStart = std::numeric_limits<StationTime>::min() / 4;

// Index of the last sample whose time n x 1e9 / rate is at or before `when`.
int64_t last_sample_at_or_before(StationTime when, int64_t rate_hz) {
  if (when < 0) return -1;
  return (when / kNanosecondsPerSecond) * rate_hz +
         (when % kNanosecondsPerSecond) * rate_hz / kNanosecondsPerSecond;
}

}  // namespace

// TXD timeline -> space fraction over one pixel time -> VCO.
struct InterfaceBox::Transmitter {
  // The line from `start` on, with the space time accumulated before it.
  struct Interval {
    StationTime start;
    int64_t space_ns_before;
    bool space;
  };

  AudioSink* sink = nullptr;
  int64_t sample_rate_hz = 0;
  double nanoseconds_per_sample = 0;
  int64_t next_sample = 0;
  double phase_cycles = 0;
  std::deque<Interval> timeline{Interval{kTimelineStart, 0, false}};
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

  double space_fraction_at(double t) {
    const double window_start = t - static_cast<double>(kPixelTime);
    while (timeline.size() > 1 && static_cast<double>(timeline[1].start) <= window_start)
      timeline.pop_front();
    size_t last = timeline.size() - 1;
    while (last > 0 && static_cast<double>(timeline[last].start) > t) --last;
    const double space = space_ns_up_to(timeline[last], t) - space_ns_up_to(timeline.front(), window_start);
    return std::clamp(space / static_cast<double>(kPixelTime), 0.0, 1.0);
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
    if (!sink) return;
    const int64_t last = last_sample_at_or_before(upto, sample_rate_hz);
    if (!keyed) {
      if (next_sample > last) return;
      write_pending();
      sink->write_silence(last + 1 - next_sample);
      next_sample = last + 1;
      return;
    }
    for (; next_sample <= last; ++next_sample) {
      const double t = static_cast<double>(next_sample) * nanoseconds_per_sample;
      const double frequency_hz = InterfaceBox::kIdleHz + InterfaceBox::kSpanHz * space_fraction_at(t);
      emit(static_cast<float>(kToneAmplitude * std::sin(2.0 * std::numbers::pi * phase_cycles)));
      phase_cycles += frequency_hz / static_cast<double>(sample_rate_hz);
      phase_cycles -= std::floor(phase_cycles);
    }
  }

  void line_changed(StationTime when, bool space) {
    const Interval& latest = timeline.back();
    if (space == latest.space) return;
    const int64_t space_before = latest.space_ns_before + (latest.space ? when - latest.start : 0);
    timeline.push_back(Interval{when, space_before, space});
    // Everything up to `when` is rendered; later samples look back one pixel time at most.
    while (timeline.size() > 1 && timeline[1].start <= when - kPixelTime) timeline.pop_front();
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
  transmitter_->render(when, keyed_);
  transmitter_->line_changed(when, space);
}

void InterfaceBox::flush_transmit(StationTime when) {
  transmitter_->render(when, keyed_);
  transmitter_->write_pending();
}

bool InterfaceBox::receive_audio_ended() const { return receiver_->ended(); }

StationTime InterfaceBox::receive_audio_end_time() const { return receiver_->end_time(); }

}  // namespace pc
