#pragma once
// Test signals for the receiver: the station's own 8-second SSTV format and FAX rows made from
// a small grey picture, plain tones and white noise, at any sample rate, as sample vectors
// that the radio interface box can play.
#include <cstdint>
#include <span>
#include <vector>

#include "pc/box/audio.h"

namespace test_support {

// Rows of grey levels 0 (black, 1500 Hz) to 15 (white, 2300 Hz).
using GreyPicture = std::vector<std::vector<uint8_t>>;

inline constexpr double kTimerInputHz = 1193182.0;
inline constexpr double kSyncHz = 1200.0;
inline constexpr int64_t kFrameSyncClocks = 3 * 30720;  // three key beeps
inline constexpr int64_t kLineSyncClocks = 4000;        // one short beep
inline constexpr double kPixelSeconds = 234.375e-6;
inline constexpr double kBlackHz = 1500.0;
inline constexpr double kWhiteSpanHz = 800.0;
inline constexpr double kDefaultAmplitude = 0.5;

double level_frequency_hz(uint8_t level);
double seconds_of_clocks(int64_t timer_clocks);

// A phase-continuous oscillator that appends tone segments. Segment boundaries are kept on
// the exact time line (sample n lies at n / rate), so long signals do not drift.
class ToneWriter {
 public:
  explicit ToneWriter(int sample_rate_hz, double amplitude = kDefaultAmplitude);
  void tone(double frequency_hz, double duration_s);
  void silence(double duration_s);
  double elapsed_seconds() const { return end_seconds_; }
  int sample_rate_hz() const { return sample_rate_hz_; }
  std::vector<float> take() { return std::move(samples_); }

 private:
  int sample_rate_hz_;
  double amplitude_;
  double end_seconds_ = 0.0;
  double phase_cycles_ = 0.0;  // phase at end_seconds_
  std::vector<float> samples_;
};

// `frames` repetitions of: frame sync, then per row a line sync and the row's pixels.
std::vector<float> sstv_picture_signal(const GreyPicture& picture, int sample_rate_hz, int frames = 1,
                                       double amplitude = kDefaultAmplitude);

// FAX: no sync. Each row lasts row_seconds; its pixels share the first active_seconds of it,
// and the rest of the row is 1200 Hz (black).
struct FaxRowShape {
  double row_seconds;
  double active_seconds;
};
std::vector<float> fax_picture_signal(const GreyPicture& picture, int sample_rate_hz, FaxRowShape shape,
                                      double amplitude = kDefaultAmplitude);

std::vector<float> tone_signal(double frequency_hz, double duration_s, int sample_rate_hz,
                               double amplitude = kDefaultAmplitude);
// Adds white Gaussian noise over the whole band so that signal power / noise power = snr_db.
void add_noise(std::vector<float>& samples, double snr_db, uint32_t seed);

// Plays a sample vector once, then ends.
class SampleVectorSource : public pc::AudioSource {
 public:
  SampleVectorSource(std::vector<float> samples, int sample_rate_hz)
      : samples_(std::move(samples)), sample_rate_hz_(sample_rate_hz) {}
  int sample_rate_hz() const override { return sample_rate_hz_; }
  size_t read(std::span<float> out) override;
  double duration_seconds() const { return static_cast<double>(samples_.size()) / sample_rate_hz_; }

 private:
  std::vector<float> samples_;
  int sample_rate_hz_;
  size_t next_ = 0;
};

}  // namespace test_support
