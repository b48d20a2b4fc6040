#include "support/sstv_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace test_support {

namespace {
constexpr uint8_t kWhiteLevel = 15;
}

double level_frequency_hz(uint8_t level) { return kBlackHz + kWhiteSpanHz * level / kWhiteLevel; }

double seconds_of_clocks(int64_t timer_clocks) { return static_cast<double>(timer_clocks) / kTimerInputHz; }

ToneWriter::ToneWriter(int sample_rate_hz, double amplitude)
    : sample_rate_hz_(sample_rate_hz), amplitude_(amplitude) {}

void ToneWriter::tone(double frequency_hz, double duration_s) {
  const double start = end_seconds_;
  const double end = start + duration_s;
  const double rate = sample_rate_hz_;
  for (auto n = static_cast<int64_t>(samples_.size()); static_cast<double>(n) / rate < end; ++n) {
    const double phase = phase_cycles_ + frequency_hz * (static_cast<double>(n) / rate - start);
    samples_.push_back(static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * phase)));
  }
  phase_cycles_ = std::fmod(phase_cycles_ + frequency_hz * duration_s, 1.0);
  end_seconds_ = end;
}

void ToneWriter::silence(double duration_s) {
  const double end = end_seconds_ + duration_s;
  while (static_cast<double>(samples_.size()) / sample_rate_hz_ < end) samples_.push_back(0.0f);
  end_seconds_ = end;
}

std::vector<float> sstv_picture_signal(const GreyPicture& picture, int sample_rate_hz, int frames,
                                       double amplitude) {
  ToneWriter writer(sample_rate_hz, amplitude);
  for (int frame = 0; frame < frames; ++frame) {
    writer.tone(kSyncHz, seconds_of_clocks(kFrameSyncClocks));
    for (const auto& row : picture) {
      writer.tone(kSyncHz, seconds_of_clocks(kLineSyncClocks));
      for (uint8_t level : row) writer.tone(level_frequency_hz(level), kPixelSeconds);
    }
  }
  return writer.take();
}

std::vector<float> fax_picture_signal(const GreyPicture& picture, int sample_rate_hz, FaxRowShape shape,
                                      double amplitude) {
  ToneWriter writer(sample_rate_hz, amplitude);
  for (const auto& row : picture) {
    const double pixel_seconds = row.empty() ? 0.0 : shape.active_seconds / static_cast<double>(row.size());
    for (uint8_t level : row) writer.tone(level_frequency_hz(level), pixel_seconds);
    writer.tone(kSyncHz, shape.row_seconds - shape.active_seconds);
  }
  return writer.take();
}

std::vector<float> tone_signal(double frequency_hz, double duration_s, int sample_rate_hz, double amplitude) {
  ToneWriter writer(sample_rate_hz, amplitude);
  writer.tone(frequency_hz, duration_s);
  return writer.take();
}

void add_noise(std::vector<float>& samples, double snr_db, uint32_t seed) {
  if (samples.empty()) return;
  double power = 0.0;
  for (float s : samples) power += static_cast<double>(s) * s;
  power /= static_cast<double>(samples.size());
  const double noise_rms = std::sqrt(power / std::pow(10.0, snr_db / 10.0));
  std::mt19937 generator(seed);
  std::normal_distribution<double> noise(0.0, noise_rms);
  for (float& s : samples) s = static_cast<float>(s + noise(generator));
}

size_t SampleVectorSource::read(std::span<float> out) {
  const size_t count = std::min(out.size(), samples_.size() - next_);
  std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), count, out.begin());
  next_ += count;
  return count;
}

}  // namespace test_support
