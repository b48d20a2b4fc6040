#pragma once
// What the receive side hears, measured for the operator: the spectrum a few dozen times a
// second, the input level, samples at full scale, and how much of the time a tone stands in
// the station's band. Levels are dBFS as for a sine: a full-scale sine is 0 dBFS. Plain
// computation on samples (no window, no sound card), for the tuning strip and --events alike.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "host/audio/fourier_transform.h"
#include "pc/box/audio.h"

namespace host {

// One analysed stretch of audio, the newest `hop` samples of a transform's window.
struct SpectrumFrame {
  std::span<const float> power_dbfs;  // per bin, k * bin_hz; a sine on a bin shows at its level
  double bin_hz = 0;
  double peak_hz = 0;  // strongest frequency in the listening band; 0 when the line is silent
  double level_dbfs = 0;
  int64_t clipped = 0;  // samples of the hop at full scale
};

// Everything heard since the summary was last taken.
struct SignalSummary {
  int64_t samples = 0;
  double peak_hz = 0;  // of the spectrum summed over the stretch; 0 when silent
  double level_dbfs = 0;
  int64_t clipped = 0;
  double tone_fraction = 0;  // of the analysed frames, those with a tone in the station's band
};

class SignalAnalysis {
 public:
  // An SSB receiver's audio channel: where the peak is looked for.
  static constexpr double kListeningLowHz = 300;
  static constexpr double kListeningHighHz = 3400;
  // The station's tones: sync 1200 Hz, black 1500 Hz to white 2300 Hz, with a margin.
  static constexpr double kStationBandLowHz = 1100;
  static constexpr double kStationBandHighHz = 2400;
  // A frame holds a tone when it is louder than this and the station's band carries at least
  // kToneShare of the listening band's power (band-limited noise puts about 40 % there).
  static constexpr double kToneFloorDbfs = -50;
  static constexpr double kToneShare = 2.0 / 3.0;
  // A sample counts as clipped within 0.1 dB of full scale (an 8-bit file's top is 127/128).
  static constexpr float kClipMagnitude = 0.99f;
  // The level reported for digital silence.
  static constexpr double kSilenceDbfs = -120;

  explicit SignalAnalysis(int sample_rate_hz);

  int sample_rate_hz() const { return sample_rate_hz_; }
  size_t transform_size() const { return spectrum_.size(); }
  size_t hop_size() const { return spectrum_.size() / 2; }
  double bin_hz() const {
    return static_cast<double>(sample_rate_hz_) / static_cast<double>(spectrum_.size());
  }

  // Called with every frame as it is complete, on the thread that adds the samples.
  void set_frame_listener(std::function<void(const SpectrumFrame&)> listener) {
    listener_ = std::move(listener);
  }
  void add(std::span<const float> samples);
  SignalSummary take_summary();

 private:
  void analyse_frame();
  double peak_of(std::span<const float> power) const;

  int sample_rate_hz_;
  PowerSpectrum spectrum_;
  std::vector<float> hann_;
  std::vector<float> window_;  // the transform's input, newest samples last
  size_t filled_ = 0;          // new samples in the window since the last frame
  std::vector<float> windowed_;
  std::vector<float> power_;
  std::vector<float> power_dbfs_;
  float full_scale_power_ = 1;  // a full-scale sine on a bin
  // Silent samples (zero or damaged, both heard as zero) at the window's newest end. A window
  // of nothing but silence has no power in any bin: its frame needs no transform. A card that
  // dropped a long backlog hands it over as silence in one go, and this keeps that cheap.
  size_t silent_run_ = 0;
  bool power_dbfs_silent_ = false;  // power_dbfs_ holds the floor in every bin
  std::function<void(const SpectrumFrame&)> listener_;
  // The hop being filled.
  double hop_square_sum_ = 0;
  int64_t hop_clipped_ = 0;
  // The stretch since the last summary.
  int64_t samples_ = 0;
  double square_sum_ = 0;
  int64_t clipped_ = 0;
  int64_t frames_ = 0;
  int64_t tone_frames_ = 0;
  std::vector<double> power_sum_;
};

// A receive source passed through unchanged, every sample it delivers also analysed.
class AnalysedSource : public pc::AudioSource {
 public:
  AnalysedSource(pc::AudioSource& source, SignalAnalysis& analysis) : source_(source), analysis_(analysis) {}
  int sample_rate_hz() const override { return source_.sample_rate_hz(); }
  size_t read(std::span<float> out) override {
    const size_t got = source_.read(out);
    analysis_.add(out.first(std::min(got, out.size())));
    return got;
  }
  int64_t samples_ready() const override { return source_.samples_ready(); }

 private:
  pc::AudioSource& source_;
  SignalAnalysis& analysis_;
};

// dBFS of a sine with this RMS value (a full-scale sine is 0 dBFS), kSilenceDbfs at the least.
double sine_level_dbfs(double rms);

}  // namespace host
