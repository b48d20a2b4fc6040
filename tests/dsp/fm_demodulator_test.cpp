#include "dsp/fm_demodulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "dsp/angle.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A tone whose frequency follows `frequency_at(t)`, phase continuous.
template <typename Frequency>
std::vector<float> tone(double rate_hz, double seconds, Frequency frequency_at, float amplitude = 0.5f) {
  std::vector<float> samples(static_cast<std::size_t>(rate_hz * seconds));
  double phase = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(phase));
    phase += kTwoPi * frequency_at(static_cast<double>(i) / rate_hz) / rate_hz;
  }
  return samples;
}

std::vector<float> demodulate(const dsp::FmSettings& settings, const std::vector<float>& samples) {
  dsp::FmDemodulator demodulator(settings);
  std::vector<float> out;
  demodulator.process(samples, out);
  return out;
}

double mean_between(const std::vector<float>& values, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += values[i];
  return sum / static_cast<double>(to - from);
}

// Where the demodulated frequency of a step from `low_hz` to `high_hz` at `step_s` crosses the
// middle, in the audio's time as the demodulator's delay tells it.
double step_crossing_s(const dsp::FmSettings& settings, double step_s, double low_hz, double high_hz) {
  dsp::FmDemodulator demodulator(settings);
  std::vector<float> out;
  demodulator.process(
      tone(settings.sample_rate_hz, 2 * step_s, [&](double t) { return t < step_s ? low_hz : high_hz; }),
      out);
  const double middle = (low_hz + high_hz) / 2;
  auto k = static_cast<std::size_t>(2.0 / 3.0 * step_s * demodulator.output_rate_hz());
  while (k + 1 < out.size() && out[k + 1] < middle) ++k;
  const double fraction = (middle - out[k]) / (out[k + 1] - out[k]);
  return (static_cast<double>(k) + fraction) / demodulator.output_rate_hz() - demodulator.delay_s();
}

TEST(AngleOf, WithinTenMicroradiansAllRound) {
  double worst = 0;
  for (int i = 0; i < 3600; ++i) {
    const double angle = -std::numbers::pi + kTwoPi * (i + 0.5) / 3600;
    for (const double radius : {1e-6, 1.0, 1e6}) {
      const auto y = static_cast<float>(radius * std::sin(angle));
      const auto x = static_cast<float>(radius * std::cos(angle));
      worst = std::max(worst, static_cast<double>(std::abs(dsp::angle_of(y, x) - std::atan2(y, x))));
    }
  }
  EXPECT_LT(worst, 1e-5);
  EXPECT_EQ(dsp::angle_of(0.0f, 0.0f), 0.0f);
  EXPECT_NEAR(dsp::angle_of(0.0f, -1.0f), std::numbers::pi, 1e-6);
}

struct ToneCase {
  double rate_hz;
  double tone_hz;
};

class SteadyTone : public testing::TestWithParam<ToneCase> {};

TEST_P(SteadyTone, ComesOutAtItsFrequency) {
  const auto [rate, frequency] = GetParam();
  dsp::FmSettings settings;
  settings.sample_rate_hz = rate;
  settings.centre_hz = 1750;
  settings.bandwidth_hz = 1600;
  const auto out = demodulate(settings, tone(rate, 0.5, [&](double) { return frequency; }));
  ASSERT_GT(out.size(), 1000u);
  for (std::size_t i = out.size() / 4; i < out.size(); ++i) ASSERT_NEAR(out[i], frequency, 0.5) << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, SteadyTone,
                         testing::Values(ToneCase{8000, 1200}, ToneCase{8000, 2300}, ToneCase{11025, 1500},
                                         ToneCase{22050, 1900}, ToneCase{32000, 1100}, ToneCase{44100, 1200},
                                         ToneCase{44100, 2300}, ToneCase{48000, 2450},
                                         ToneCase{48000, 1750}));

TEST(FmDemodulator, DecimatesToTheLowestRateAboveTheFloor) {
  const struct {
    double rate;
    int decimation;
  } cases[] = {{8000, 1}, {11025, 1}, {22050, 3}, {32000, 5}, {44100, 7}, {48000, 8}};
  for (const auto& c : cases) {
    dsp::FmSettings settings;
    settings.sample_rate_hz = c.rate;
    dsp::FmDemodulator demodulator(settings);
    EXPECT_EQ(demodulator.decimation(), c.decimation) << c.rate;
    EXPECT_DOUBLE_EQ(demodulator.output_rate_hz(), c.rate / c.decimation);
  }
}

TEST(FmDemodulator, ChunkSizesDoNotChangeTheOutput) {
  dsp::FmSettings settings;
  settings.smoothing_s = 0.0005;
  const auto samples = tone(44100, 0.3, [](double t) { return 1900 + 600 * std::sin(kTwoPi * 7 * t); });
  const auto whole = demodulate(settings, samples);
  for (const std::size_t chunk : {1u, 3u, 8u, 9u, 1000u}) {
    dsp::FmDemodulator demodulator(settings);
    std::vector<float> out;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      demodulator.process(std::span(samples).subspan(at, std::min(chunk, samples.size() - at)), out);
    }
    ASSERT_EQ(out.size(), whole.size()) << chunk;
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], whole[i], 0.05) << chunk << " " << i;
  }
}

TEST(FmDemodulator, TheOffsetTakesOutMistuning) {
  for (const double offset : {-150.0, 80.0, 150.0}) {
    dsp::FmSettings settings;
    settings.centre_hz = 1750;
    dsp::FmDemodulator demodulator(settings);
    demodulator.set_offset_hz(offset);
    std::vector<float> out;
    demodulator.process(tone(44100, 0.3, [&](double) { return 1200 + offset; }), out);
    EXPECT_NEAR(mean_between(out, out.size() / 2, out.size()), 1200, 0.5) << offset;
    EXPECT_DOUBLE_EQ(demodulator.offset_hz(), offset);
  }
}

TEST(FmDemodulator, TheDelayPlacesAStepWhereItWasSent) {
  for (const double smoothing : {0.0, 0.0005, 0.002}) {
    for (const double rate : {8000.0, 44100.0}) {
      dsp::FmSettings settings;
      settings.sample_rate_hz = rate;
      settings.smoothing_s = smoothing;
      const double step_s = 0.1503;
      // The output crosses the middle at the step.
      const double crossing_s = step_crossing_s(settings, step_s, 1500, 2300);
      // The tone's phase turns at the new rate from the first sample at or after the step.
      const double sent_s = std::ceil(step_s * rate) / rate;
      EXPECT_NEAR(crossing_s, sent_s, 0.01e-3) << smoothing << " " << rate;
    }
  }
}

TEST(FmDemodulator, SmoothingOverAPixelQuietsNoise) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  auto samples = tone(44100, 1.0, [](double) { return 1900.0; });
  for (auto& s : samples) s += noise(random);  // the tone's power is a quarter of the noise's
  auto spread = [&](double smoothing) {
    dsp::FmSettings settings;
    settings.smoothing_s = smoothing;
    const auto out = demodulate(settings, samples);
    double sum = 0;
    for (std::size_t i = out.size() / 4; i < out.size(); ++i) sum += (out[i] - 1900.0) * (out[i] - 1900.0);
    return std::sqrt(sum / static_cast<double>(out.size() - out.size() / 4));
  };
  // Samples closer than the band's width apart carry much the same noise.
  const double unsmoothed = spread(0);
  const double smoothed = spread(0.002);
  EXPECT_LT(smoothed, unsmoothed / 2);
  EXPECT_LT(spread(0.02), smoothed / 2);
}

TEST(FmDemodulator, ChangingTheSmoothingKeepsTheProductsSummed) {
  dsp::FmSettings settings;
  dsp::FmDemodulator demodulator(settings);
  std::vector<float> out;
  const auto samples = tone(44100, 0.2, [](double) { return 1700.0; });
  demodulator.process(samples, out);
  demodulator.set_smoothing_s(0.003);
  demodulator.process(samples, out);  // the phase jumps at the join, and the tone stays
  demodulator.set_smoothing_s(0.0002);
  demodulator.process(samples, out);
  EXPECT_NEAR(out.back(), 1700, 0.5);
  EXPECT_NEAR(demodulator.smoothing_s(), 0.0002, 1e-12);
}

TEST(FmDemodulator, BandPowerTellsAToneFromNoiseOutsideTheBandAndSilence) {
  dsp::FmSettings settings;
  settings.centre_hz = 1900;
  settings.smoothing_s = 0.005;
  std::vector<float> samples = tone(
      44100, 0.2, [](double) { return 1900.0; }, 0.5f);
  const auto far_tone = tone(
      44100, 0.2, [](double) { return 500.0; }, 0.5f);
  samples.insert(samples.end(), far_tone.begin(), far_tone.end());
  samples.resize(samples.size() + 44100 / 5, 0.0f);
  dsp::FmDemodulator demodulator(settings);
  std::vector<float> out, power;
  demodulator.process(samples, out, power);
  ASSERT_EQ(out.size(), power.size());
  const std::size_t part = power.size() / 3;
  EXPECT_NEAR(mean_between(power, part / 2, part), 0.25 * 0.25, 0.002);
  EXPECT_LT(mean_between(power, part * 3 / 2, 2 * part), 0.25 * 0.25 / 1000);
  EXPECT_LT(power.back(), 1e-8);
}

TEST(FmDemodulator, RefusesSettingsItCannotMeet) {
  dsp::FmSettings bad_rate;
  bad_rate.sample_rate_hz = 0;
  EXPECT_THROW(dsp::FmDemodulator{bad_rate}, std::invalid_argument);
  dsp::FmSettings bad_band;
  bad_band.bandwidth_hz = -1;
  EXPECT_THROW(dsp::FmDemodulator{bad_band}, std::invalid_argument);
  dsp::FmDemodulator demodulator(dsp::FmSettings{});
  EXPECT_THROW(demodulator.set_smoothing_s(-1), std::invalid_argument);
}

TEST(SteadyToneHz, IgnoresSpikesAndAnEdge) {
  std::vector<float> values(200, 1980.0f);
  for (int i = 0; i < 20; ++i) values[i * 10] = 2900.0f;   // noise spikes
  for (int i = 0; i < 15; ++i) values[199 - i] = 1200.0f;  // the next tone begun
  EXPECT_NEAR(dsp::steady_tone_hz(values), 1980.0, 1e-3);
  EXPECT_TRUE(std::isnan(dsp::steady_tone_hz({})));
}

TEST(SteadyToneHz, MeasuresAMistunedLeaderThroughTheFrontEnd) {
  dsp::FmSettings settings;
  settings.smoothing_s = 0.002;
  const auto out = demodulate(settings, tone(44100, 0.3, [](double) { return 1900.0 + 123.0; }));
  EXPECT_NEAR(dsp::steady_tone_hz(std::span(out).subspan(out.size() / 4)), 2023.0, 0.5);
}

}  // namespace

namespace {

TEST(FmDemodulator, ProductsSummedOverAWindowGiveItsFrequency) {
  dsp::FmSettings settings;
  settings.centre_hz = 1700;
  dsp::FmDemodulator products_demodulator(settings), frequency_demodulator(settings);
  const auto samples = tone(44100, 0.3, [](double t) { return t < 0.15 ? 1200.0 : 2100.0; });
  std::vector<std::complex<float>> products;
  std::vector<float> frequency;
  products_demodulator.process_products(samples, products);
  frequency_demodulator.process(samples, frequency);
  ASSERT_EQ(products.size(), frequency.size());
  EXPECT_EQ(products_demodulator.samples_out(), static_cast<std::int64_t>(products.size()));
  // One product alone is the unsmoothed frequency; a window's sum, that window's.
  for (std::size_t k = 100; k < products.size(); k += 97) {
    const double alone = 1700 + std::arg(products[k]) * products_demodulator.output_rate_hz() / kTwoPi;
    EXPECT_NEAR(alone, frequency[k], 0.05);
  }
  std::complex<double> sum{};
  for (std::size_t k = products.size() * 3 / 4; k < products.size(); ++k)
    sum += std::complex<double>(products[k]);
  EXPECT_NEAR(1700 + std::arg(sum) * products_demodulator.output_rate_hz() / kTwoPi, 2100, 0.5);
}

}  // namespace

namespace {

dsp::FmSettings low_delay_settings(double rate_hz) {
  dsp::FmSettings settings;
  settings.sample_rate_hz = rate_hz;
  settings.centre_hz = 1750;
  settings.bandwidth_hz = 1600;
  settings.min_output_rate_hz = 8000;
  settings.filter = dsp::FmFilter::kLowDelay;
  return settings;
}

TEST(FmDemodulatorLowDelay, BasebandTurnsAtTheFrequencyDemodulated) {
  for (const double rate : {8000.0, 11025.0, 44100.0, 48000.0}) {
    dsp::FmDemodulator baseband_demodulator(low_delay_settings(rate)),
        frequency_demodulator(low_delay_settings(rate));
    const auto samples = tone(rate, 0.3, [](double t) { return t < 0.15 ? 1200.0 : 2300.0; });
    std::vector<std::complex<double>> baseband;
    std::vector<float> frequency;
    baseband_demodulator.process_baseband(samples, baseband);
    frequency_demodulator.process(samples, frequency);
    ASSERT_EQ(baseband.size(), frequency.size()) << rate;
    EXPECT_EQ(baseband_demodulator.decimation(), std::max(1, static_cast<int>(rate) / 8000)) << rate;
    const double output_rate = baseband_demodulator.output_rate_hz();
    for (std::size_t k = 1; k < baseband.size(); ++k) {
      const double turn = std::arg(baseband[k] * std::conj(baseband[k - 1]));
      EXPECT_NEAR(1750 + turn * output_rate / kTwoPi, frequency[k], 0.5) << rate << " " << k;
    }
    // Mixed down, the tone stands 550 Hz below the centre, then 550 Hz above, at half its amplitude
    // (without decimation the mixer's image, which the low-pass only weakens, ripples each sample).
    EXPECT_NEAR(mean_between(frequency, frequency.size() / 8, frequency.size() * 3 / 8), 1200, 0.5) << rate;
    EXPECT_NEAR(mean_between(frequency, frequency.size() * 5 / 8, frequency.size() * 7 / 8), 2300, 0.5)
        << rate;
    EXPECT_NEAR(std::abs(baseband[baseband.size() / 4]), 0.25, 0.01) << rate;
  }
}

TEST(FmDemodulatorLowDelay, TheDelayPlacesAStepWhereItWasSent) {
  for (const double rate : {8000.0, 44100.0}) {
    const double step_s = 0.1503;
    const double crossing_s = step_crossing_s(low_delay_settings(rate), step_s, 1500, 2000);
    // The Butterworth filter's delay holds at low frequencies: within a tenth of a millisecond.
    EXPECT_NEAR(crossing_s, std::ceil(step_s * rate) / rate, 0.1e-3) << rate;
    EXPECT_LT(dsp::FmDemodulator(low_delay_settings(rate)).delay_s(), 1e-3) << rate;
  }
}

TEST(FmDemodulatorLowDelay, ChunksStartsAndSilencePassedOverGiveTheSameSamplesToTheBit) {
  const double rate = 44100;
  const int64_t silent = 5 * 1000 + 5 * 300;  // whole groups, not a whole oscillator block
  auto samples = tone(rate, 0.2, [](double t) { return 1500 + 400 * std::sin(kTwoPi * 9 * t); });
  std::fill(samples.begin(), samples.begin() + silent, 0.0f);
  const auto tail = std::span(samples).subspan(static_cast<std::size_t>(silent));

  dsp::FmDemodulator whole(low_delay_settings(rate));
  std::vector<std::complex<double>> reference;
  whole.process_baseband(samples, reference);
  const auto skipped = static_cast<std::size_t>(silent / whole.decimation());

  for (const std::size_t chunk : {1u, 7u, 1024u, 5000u}) {
    dsp::FmDemodulator chunked(low_delay_settings(rate));
    std::vector<std::complex<double>> out;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      chunked.process_baseband(std::span(samples).subspan(at, std::min(chunk, samples.size() - at)), out);
    }
    ASSERT_EQ(out, reference) << chunk;
  }
  // Started at the tone, or passed over the silence: the low-pass at rest either way, and the
  // oscillator where it stands at that sample.
  dsp::FmDemodulator started(low_delay_settings(rate)), passed(low_delay_settings(rate));
  EXPECT_TRUE(passed.at_rest(1e-12));
  started.start_at(silent);
  passed.skip_silence(silent);
  EXPECT_EQ(started.next_sample(), silent);
  EXPECT_EQ(passed.next_sample(), silent);
  for (dsp::FmDemodulator* demodulator : {&started, &passed}) {
    std::vector<std::complex<double>> out;
    demodulator->process_baseband(tail, out);
    ASSERT_EQ(out.size(), reference.size() - skipped);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin() + static_cast<std::ptrdiff_t>(skipped)));
    EXPECT_FALSE(demodulator->at_rest(1e-9));
  }
  dsp::FmDemodulator open(low_delay_settings(rate));
  open.process_baseband(std::span(samples).subspan(0, 3), reference);
  EXPECT_TRUE(open.group_open());
  EXPECT_FALSE(open.at_rest(1.0));
  EXPECT_THROW(open.skip_silence(10), std::logic_error);
}

TEST(FmDemodulatorLowDelay, TheLinearPhaseFilterRefusesWhatOnlyTheLowDelayOneDoes) {
  dsp::FmDemodulator linear{dsp::FmSettings{}};
  EXPECT_THROW(linear.start_at(100), std::logic_error);
  EXPECT_THROW(linear.skip_silence(100), std::logic_error);
  EXPECT_THROW((void)linear.at_rest(1e-9), std::logic_error);
  dsp::FmDemodulator low_delay(low_delay_settings(8000));
  EXPECT_THROW(low_delay.start_at(-1), std::invalid_argument);
}

}  // namespace
