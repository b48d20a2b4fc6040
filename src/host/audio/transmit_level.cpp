#include "host/audio/transmit_level.h"

#include <algorithm>
#include <cmath>

#include "host/audio/signal_analysis.h"
#include "pc/box/interface_box.h"

namespace host {

TransmitLevelSink::TransmitLevelSink(pc::AudioSink& sink, double level_dbfs)
    : sink_(sink), gain_(std::pow(10.0, level_dbfs / 20.0) / pc::InterfaceBox::kToneAmplitude) {}

void TransmitLevelSink::write(std::span<const float> samples) {
  scaled_.resize(samples.size());
  const double gain = gain_;
  const float* in = samples.data();
  float* out = scaled_.data();
  // Separate buffers and a plain product each: a loop the compiler does several samples at a time.
  for (size_t n = 0; n < samples.size(); ++n) out[n] = static_cast<float>(in[n] * gain);
  sink_.write(scaled_);
  if (!listener_) return;
  float peak = 0;
  for (const float sample : scaled_) peak = std::max(peak, std::abs(sample));
  listener_(peak > 0 ? 20.0 * std::log10(peak) : SignalAnalysis::kSilenceDbfs);
}

void TransmitLevelSink::write_silence(int64_t count) {
  sink_.write_silence(count);
  if (listener_ && count > 0) listener_(SignalAnalysis::kSilenceDbfs);
}

}  // namespace host
