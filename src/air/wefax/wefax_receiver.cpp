#include "air/wefax/wefax_receiver.h"

namespace air::wefax {
namespace {

// The frequency is measured over this long: short enough while listening for the start tones
// (675 Hz alternating for IOC 288 loses little), longer over a chart, where it takes out most of
// the noise of a weak signal and keeps a chart's lines of a few pixels.
constexpr double kToneSmoothingSeconds = 0.0003;
constexpr double kChartSmoothingSeconds = 0.0008;
constexpr double kStepSeconds = 0.05;  // the decoder's state is looked at this often

}  // namespace

dsp::FmSettings fax_front_end(double sample_rate_hz) {
  dsp::FmSettings settings;
  settings.sample_rate_hz = sample_rate_hz;
  settings.centre_hz = 1800;  // 1200 Hz (the station's line gap) to 2300 Hz, and mistuning
  settings.bandwidth_hz = 1800;
  settings.smoothing_s = kToneSmoothingSeconds;
  settings.min_output_rate_hz = 3600;  // a chart of 1810 pixels in half a second: 3620 a second
  return settings;
}

namespace {

DecoderSettings with_delay(DecoderSettings settings, const dsp::FmDemodulator& front_end) {
  settings.track_delay_s = front_end.delay_s();
  return settings;
}

}  // namespace

WefaxReceiver::WefaxReceiver(double sample_rate_hz, DecoderSettings settings, AirListener& listener)
    : front_end_(fax_front_end(sample_rate_hz)),
      decoder_(front_end_.output_rate_hz(), with_delay(settings, front_end_), listener),
      step_samples_(static_cast<size_t>(sample_rate_hz * kStepSeconds)) {}

void WefaxReceiver::receive(std::span<const float> samples) {
  // In steps, so that the smoothing follows the decoder at the same audio whatever the chunks.
  while (!samples.empty()) {
    const auto step = samples.first(std::min(samples.size(), step_samples_ - samples_in_ % step_samples_));
    samples = samples.subspan(step.size());
    samples_in_ += step.size();
    frequency_.clear();
    power_.clear();
    front_end_.process(step, frequency_, power_);
    decoder_.receive_frequency(frequency_, power_);
    if (decoder_.in_broadcast() != chart_smoothing_) {
      chart_smoothing_ = !chart_smoothing_;
      front_end_.set_smoothing_s(chart_smoothing_ ? kChartSmoothingSeconds : kToneSmoothingSeconds);
    }
  }
}

void WefaxReceiver::finish() { decoder_.finish(); }

StationFaxReceiver::StationFaxReceiver(double sample_rate_hz, StationFaxFormat format, double clock_ppm,
                                       AirListener& listener)
    : front_end_(fax_front_end(sample_rate_hz)),
      decoder_(front_end_.output_rate_hz(), format, clock_ppm, listener) {}

void StationFaxReceiver::receive(std::span<const float> samples) {
  frequency_.clear();
  power_.clear();
  front_end_.process(samples, frequency_, power_);
  decoder_.receive_frequency(frequency_, power_);
}

void StationFaxReceiver::finish() { decoder_.finish(); }

}  // namespace air::wefax
