// The measurements of the received audio: the strongest frequency, the level, clipping and the
// share of the time a tone stands in the station's band, on signals made here.
#include "host/audio/signal_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "host/audio/transmit_level.h"
#include "pc/box/interface_box.h"

namespace {

std::vector<float> tone(double hz, double amplitude, int rate_hz, double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * rate_hz));
  for (size_t n = 0; n < samples.size(); ++n)
    samples[n] = static_cast<float>(amplitude *
                                    std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate_hz));
  return samples;
}

// White noise through a crude 300-3400 Hz band: what an SSB receiver gives with no signal.
std::vector<float> band_noise(double rms, int rate_hz, double seconds) {
  std::mt19937 random(7);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<float> samples(static_cast<size_t>(seconds * rate_hz));
  double low = 0, high = 0;
  const double a_high = std::exp(-2 * std::numbers::pi * 3400.0 / rate_hz);
  const double a_low = std::exp(-2 * std::numbers::pi * 300.0 / rate_hz);
  for (float& sample : samples) {
    high = a_high * high + (1 - a_high) * gauss(random);
    low = a_low * low + (1 - a_low) * high;
    sample = static_cast<float>(high - low);
  }
  double sum = 0;
  for (const float sample : samples) sum += static_cast<double>(sample) * sample;
  const double gain = rms / std::sqrt(sum / static_cast<double>(samples.size()));
  for (float& sample : samples) sample = static_cast<float>(sample * gain);
  return samples;
}

struct ToneCase {
  double hz;
  double amplitude;
  int rate_hz;
};

TEST(SignalAnalysis, ToneGivesItsFrequencyAndLevelAtEveryRate) {
  const ToneCase cases[] = {{1900, 0.5, 44100}, {1200, 0.1, 48000}, {2300, 0.9, 11025},
                            {1500, 0.01, 8000}, {1000, 0.5, 22050}, {1903.7, 0.3, 44100}};
  for (const ToneCase& c : cases) {
    host::SignalAnalysis analysis(c.rate_hz);
    const std::vector<float> signal = tone(c.hz, c.amplitude, c.rate_hz, 1.0);
    // Delivered in odd pieces, as a source hands them out.
    for (size_t at = 0; at < signal.size(); at += 997)
      analysis.add(std::span<const float>(signal).subspan(at, std::min<size_t>(997, signal.size() - at)));
    const host::SignalSummary heard = analysis.take_summary();
    EXPECT_GT(heard.samples, c.rate_hz / 2) << c.hz;
    EXPECT_NEAR(heard.peak_hz, c.hz, analysis.bin_hz() / 4) << c.hz << " Hz at " << c.rate_hz;
    EXPECT_NEAR(heard.level_dbfs, 20 * std::log10(c.amplitude), 0.1) << c.hz;
    EXPECT_EQ(heard.clipped, 0);
    // 1000 Hz lies below the station's band.
    EXPECT_DOUBLE_EQ(heard.tone_fraction, c.hz >= 1100 ? 1.0 : 0.0) << c.hz;
    EXPECT_LT(analysis.bin_hz(), 16.0);
  }
}

TEST(SignalAnalysis, NoiseSilenceAndClippingAreToldApart) {
  constexpr int kRate = 44100;
  host::SignalAnalysis analysis(kRate);
  analysis.add(band_noise(0.1, kRate, 2.0));
  host::SignalSummary heard = analysis.take_summary();
  EXPECT_LT(heard.tone_fraction, 0.1) << "noise is no tone";
  EXPECT_NEAR(heard.level_dbfs, 20 * std::log10(0.1 * std::numbers::sqrt2), 0.5);

  // A tone in the noise, half the time.
  std::vector<float> mixed = band_noise(0.02, kRate, 2.0);
  const std::vector<float> burst = tone(1500, 0.5, kRate, 1.0);
  for (size_t n = 0; n < burst.size(); ++n) mixed[n] += burst[n];
  analysis.add(mixed);
  heard = analysis.take_summary();
  EXPECT_NEAR(heard.tone_fraction, 0.5, 0.05);
  EXPECT_NEAR(heard.peak_hz, 1500, analysis.bin_hz() / 2);

  // Once the noise has left the transform's window, silence is silence.
  analysis.add(std::vector<float>(analysis.transform_size(), 0.0f));
  analysis.take_summary();
  analysis.add(std::vector<float>(kRate, 0.0f));
  heard = analysis.take_summary();
  EXPECT_EQ(heard.level_dbfs, host::SignalAnalysis::kSilenceDbfs);
  EXPECT_EQ(heard.peak_hz, 0);
  EXPECT_EQ(heard.tone_fraction, 0);

  // Driven past full scale: every sample beyond the clip magnitude counts, once.
  std::vector<float> loud = tone(1900, 1.5, kRate, 1.0);
  for (float& sample : loud) sample = std::clamp(sample, -1.0f, 1.0f);
  int64_t expected = 0;
  for (const float sample : loud) expected += std::abs(sample) >= host::SignalAnalysis::kClipMagnitude;
  analysis.add(loud);
  analysis.add(std::vector<float>(analysis.hop_size(), 0.0f));  // completes the last frame
  EXPECT_EQ(analysis.take_summary().clipped + analysis.take_summary().clipped, expected);

  // Nothing added, nothing heard; damaged samples count as silence, not as a level.
  EXPECT_EQ(analysis.take_summary().samples, 0);
  analysis.add(std::vector<float>(kRate, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(analysis.take_summary().level_dbfs, host::SignalAnalysis::kSilenceDbfs);
}

TEST(SignalAnalysis, FramesReachTheListenerAtTheHopRate) {
  constexpr int kRate = 44100;
  host::SignalAnalysis analysis(kRate);
  int frames = 0;
  double last_peak = 0;
  float peak_bin_dbfs = -200;
  analysis.set_frame_listener([&](const host::SpectrumFrame& frame) {
    ++frames;
    last_peak = frame.peak_hz;
    const auto bin = static_cast<size_t>(std::lround(2300.0 / frame.bin_hz));
    peak_bin_dbfs = std::max({frame.power_dbfs[bin - 1], frame.power_dbfs[bin], frame.power_dbfs[bin + 1]});
  });
  analysis.add(tone(2300, 0.25, kRate, 1.0));
  EXPECT_EQ(frames, kRate / static_cast<int>(analysis.hop_size()));
  EXPECT_NEAR(last_peak, 2300, analysis.bin_hz() / 4);
  // Off its bin a tone loses at most the Hann window's scalloping, 1.4 dB.
  EXPECT_NEAR(peak_bin_dbfs, 20 * std::log10(0.25), 1.5);
}

// A long stretch of silence (as a card hands over a dropped backlog) still gives a frame every
// hop; the frames whose window still holds some of the tone show it, the rest lie at the floor.
TEST(SignalAnalysis, SilenceAfterAToneKeepsEveryFrame) {
  constexpr int kRate = 44100;
  host::SignalAnalysis analysis(kRate);
  std::vector<host::SpectrumFrame> frames;
  std::vector<float> strongest;
  analysis.set_frame_listener([&](const host::SpectrumFrame& frame) {
    frames.push_back(frame);
    strongest.push_back(*std::max_element(frame.power_dbfs.begin(), frame.power_dbfs.end()));
  });
  std::vector<float> sound = tone(1900, 0.5, kRate, 0.5);
  sound.resize(analysis.hop_size() * 10);  // whole hops: the silence starts with a frame
  analysis.add(sound);
  const size_t tone_frames = frames.size();
  const size_t hops_per_window = analysis.transform_size() / analysis.hop_size();
  analysis.add(std::vector<float>(static_cast<size_t>(kRate) * 10, 0.0f));
  EXPECT_EQ(frames.size() - tone_frames, static_cast<size_t>(kRate) * 10 / analysis.hop_size());
  for (size_t n = tone_frames; n < frames.size(); ++n) {
    const bool tone_in_window = n - tone_frames + 1 < hops_per_window;  // the older hops
    EXPECT_EQ(strongest[n] > -60.0f, tone_in_window) << "frame " << n;
    EXPECT_EQ(frames[n].level_dbfs, host::SignalAnalysis::kSilenceDbfs);
    EXPECT_EQ(frames[n].peak_hz, 0);
  }
  EXPECT_FLOAT_EQ(strongest.back(), -140.0f);
  const host::SignalSummary heard = analysis.take_summary();
  EXPECT_NEAR(heard.peak_hz, 1900, analysis.bin_hz() / 2);
  EXPECT_DOUBLE_EQ(heard.tone_fraction,
                   static_cast<double>(tone_frames) / static_cast<double>(frames.size()));

  // Sound again after the silence is heard at once.
  analysis.add(tone(1200, 0.5, kRate, 0.1));
  EXPECT_NEAR(frames.back().peak_hz, 1200, analysis.bin_hz() / 4);
}

TEST(TransmitLevel, ToneLeavesAtTheChosenPeak) {
  struct Collect : pc::AudioSink {
    int sample_rate_hz() const override { return 8000; }
    void write(std::span<const float> samples) override {
      written.insert(written.end(), samples.begin(), samples.end());
    }
    std::vector<float> written;
  };
  for (const double level_dbfs : {0.0, host::kDefaultTransmitLevelDbfs, -20.0}) {
    Collect out;
    host::TransmitLevelSink sink(out, level_dbfs);
    double reported = -1000;
    sink.set_level_listener([&](double dbfs) { reported = dbfs; });
    // The box's tone at its own amplitude.
    std::vector<float> box(800);
    for (size_t n = 0; n < box.size(); ++n)
      box[n] = static_cast<float>(
          pc::InterfaceBox::kToneAmplitude *
          std::sin(2 * std::numbers::pi * static_cast<double>(n) / 8.0 + std::numbers::pi / 2));
    sink.write(box);
    float peak = 0;
    for (const float sample : out.written) peak = std::max(peak, std::abs(sample));
    EXPECT_NEAR(20 * std::log10(peak), level_dbfs, 0.05) << level_dbfs;
    EXPECT_NEAR(reported, level_dbfs, 0.05);
    sink.write_silence(100);
    EXPECT_EQ(reported, host::SignalAnalysis::kSilenceDbfs);
  }
}

}  // namespace
