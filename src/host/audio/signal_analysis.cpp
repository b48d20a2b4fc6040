#include "host/audio/signal_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace host {

namespace {

// A transform of about an eighth of a second at most: bins near 10 Hz at the usual rates,
// fine enough to tell 1200 Hz sync from 1500 Hz black.
size_t transform_size_for(int sample_rate_hz) {
  size_t size = 256;
  while (size * 2 <= static_cast<size_t>(std::max(sample_rate_hz, 2048)) / 8) size *= 2;
  return size;
}

}  // namespace

double sine_level_dbfs(double rms) {
  const double level = 20.0 * std::log10(std::max(rms * std::numbers::sqrt2, 1e-300));
  return std::max(level, SignalAnalysis::kSilenceDbfs);
}

SignalAnalysis::SignalAnalysis(int sample_rate_hz)
    : sample_rate_hz_(sample_rate_hz), spectrum_(transform_size_for(sample_rate_hz)) {
  const size_t size = spectrum_.size();
  hann_.resize(size);
  for (size_t n = 0; n < size; ++n)
    hann_[n] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(size)));
  window_.assign(size, 0.0f);
  windowed_.resize(size);
  power_.resize(spectrum_.bins());
  power_dbfs_.resize(spectrum_.bins());
  power_sum_.assign(spectrum_.bins(), 0.0);
  // A sine of amplitude A through the Hann window peaks at A * size / 4 on its bin.
  const float peak = static_cast<float>(size) / 4.0f;
  full_scale_power_ = peak * peak;
}

void SignalAnalysis::add(std::span<const float> samples) {
  const size_t hop = hop_size();
  for (size_t at = 0; at < samples.size();) {
    const size_t count = std::min(hop - filled_, samples.size() - at);
    const auto part = samples.subspan(at, count);
    // The window slides by whole hops; the part goes in after what is already new in it.
    std::copy(part.begin(), part.end(), window_.end() - static_cast<ptrdiff_t>(hop - filled_));
    if (std::all_of(part.begin(), part.end(), [](float sample) { return sample == 0.0f; })) {
      silent_run_ += count;  // adds nothing to the level and clips nothing
    } else {
      for (const float sample : part) {
        const double value = std::isfinite(sample) ? sample : 0.0;
        hop_square_sum_ += value * value;
        if (std::abs(value) >= kClipMagnitude) ++hop_clipped_;
        silent_run_ = value == 0.0 ? silent_run_ + 1 : 0;
      }
    }
    filled_ += count;
    at += count;
    if (filled_ == hop) analyse_frame();
  }
}

void SignalAnalysis::analyse_frame() {
  const size_t size = spectrum_.size();
  const size_t hop = hop_size();
  const auto dbfs_of = [this](float power) {
    return static_cast<float>(10.0 * std::log10(std::max(power / full_scale_power_, 1e-14f)));
  };
  double listening = 0, station = 0;
  if (silent_run_ >= size) {
    // What the transform would give for a window of zeros, and adds nothing to the sums.
    std::fill(power_.begin(), power_.end(), 0.0f);
    if (!power_dbfs_silent_) std::fill(power_dbfs_.begin(), power_dbfs_.end(), dbfs_of(0.0f));
    power_dbfs_silent_ = true;
  } else {
    for (size_t n = 0; n < size; ++n) windowed_[n] = std::isfinite(window_[n]) ? window_[n] * hann_[n] : 0.0f;
    spectrum_.compute(windowed_, power_);
    for (size_t k = 0; k < power_.size(); ++k) {
      power_dbfs_[k] = dbfs_of(power_[k]);
      power_sum_[k] += power_[k];
    }
    power_dbfs_silent_ = false;
    // How the listening band's power falls into the station's band.
    for (size_t k = 0; k < power_.size(); ++k) {
      const double hz = static_cast<double>(k) * bin_hz();
      if (hz < kListeningLowHz || hz > kListeningHighHz) continue;
      listening += power_[k];
      if (hz >= kStationBandLowHz && hz <= kStationBandHighHz) station += power_[k];
    }
  }
  const double level = sine_level_dbfs(std::sqrt(hop_square_sum_ / static_cast<double>(hop)));
  ++frames_;
  if (level > kToneFloorDbfs && listening > 0 && station >= kToneShare * listening) ++tone_frames_;
  samples_ += static_cast<int64_t>(hop);
  square_sum_ += hop_square_sum_;
  clipped_ += hop_clipped_;
  if (listener_) {
    SpectrumFrame frame;
    frame.power_dbfs = power_dbfs_;
    frame.bin_hz = bin_hz();
    frame.peak_hz = level > kSilenceDbfs ? peak_of(power_) : 0.0;
    frame.level_dbfs = level;
    frame.clipped = hop_clipped_;
    listener_(frame);
  }
  hop_square_sum_ = 0;
  hop_clipped_ = 0;
  std::copy(window_.begin() + static_cast<ptrdiff_t>(hop), window_.end(), window_.begin());
  filled_ = 0;
}

// The strongest bin of the listening band, placed between its neighbours by the parabola
// through their logarithms (exact for the Gaussian the Hann window's main lobe nearly is).
double SignalAnalysis::peak_of(std::span<const float> power) const {
  const auto lowest = static_cast<size_t>(std::ceil(kListeningLowHz / bin_hz()));
  const auto highest = std::min(static_cast<size_t>(kListeningHighHz / bin_hz()), power.size() - 2);
  size_t best = lowest;
  for (size_t k = lowest; k <= highest; ++k)
    if (power[k] > power[best]) best = k;
  if (power[best] <= 0) return 0;
  const double below = std::log(std::max(power[best - 1], 1e-30f));
  const double at = std::log(power[best]);
  const double above = std::log(std::max(power[best + 1], 1e-30f));
  const double curvature = below - 2 * at + above;
  const double offset = curvature < 0 ? std::clamp(0.5 * (below - above) / curvature, -0.5, 0.5) : 0.0;
  return (static_cast<double>(best) + offset) * bin_hz();
}

SignalSummary SignalAnalysis::take_summary() {
  SignalSummary summary;
  summary.samples = samples_;
  summary.clipped = clipped_;
  summary.level_dbfs =
      samples_ > 0 ? sine_level_dbfs(std::sqrt(square_sum_ / static_cast<double>(samples_))) : kSilenceDbfs;
  summary.tone_fraction =
      frames_ > 0 ? static_cast<double>(tone_frames_) / static_cast<double>(frames_) : 0.0;
  if (summary.level_dbfs > kSilenceDbfs) {
    std::vector<float> power(power_sum_.begin(), power_sum_.end());
    summary.peak_hz = peak_of(power);
  }
  samples_ = 0;
  square_sum_ = 0;
  clipped_ = 0;
  frames_ = 0;
  tone_frames_ = 0;
  std::fill(power_sum_.begin(), power_sum_.end(), 0.0);
  return summary;
}

}  // namespace host
