// The reference synthesiser checked against facts worked out by hand from the published timings,
// by measuring its own output as a receiver would: zero crossings.
#include "support/reference_sstv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace test_support {
namespace {

// Times of the upward zero crossings, interpolated between samples.
std::vector<double> upward_crossings(const std::vector<float>& s, int rate) {
  std::vector<double> times;
  for (size_t n = 1; n < s.size(); ++n)
    if (s[n - 1] < 0 && s[n] >= 0)
      times.push_back((static_cast<double>(n - 1) + s[n - 1] / (s[n - 1] - s[n])) / rate);
  return times;
}

// The mean frequency between two times, from the crossings inside.
double frequency_between(const std::vector<double>& crossings, double from_s, double to_s) {
  const auto first = std::lower_bound(crossings.begin(), crossings.end(), from_s);
  const auto last = std::lower_bound(crossings.begin(), crossings.end(), to_s) - 1;
  if (last <= first) return 0;
  return static_cast<double>(last - first) / (*last - *first);
}

// Starts of sync pulses: the first crossing of a run of periods below 1250 Hz lasting 2 ms.
std::vector<double> sync_starts(const std::vector<double>& crossings) {
  std::vector<double> starts;
  size_t run_start = 0;
  bool in_run = false, counted = false;
  for (size_t i = 1; i < crossings.size(); ++i) {
    const bool low = 1.0 / (crossings[i] - crossings[i - 1]) < 1250.0;
    if (low && !in_run) run_start = i - 1, in_run = true, counted = false;
    if (!low) in_run = false;
    if (in_run && !counted && crossings[i] - crossings[run_start] > 2e-3) {
      starts.push_back(crossings[run_start]);
      counted = true;
    }
  }
  return starts;
}

TEST(ReferenceSstv, EveryModesPartsAddUpToItsPublishedLinePeriod) {
  for (const ReferenceMode& mode : reference_modes())
    EXPECT_NEAR(reference_line_ms(mode), mode.line_ms, 1e-3) << mode.name;
}

TEST(ReferenceSstv, HandCheckedLinePeriodsAndVisCodes) {
  struct Case {
    const char* name;
    double line_ms;
    int vis;
  };
  const Case cases[] = {{"martin1", 446.446, 44}, {"scottie1", 428.22, 60}, {"robot36", 150.0, 8},
                        {"pd120", 508.48, 95},    {"robot8bw", 66.9, 2},    {"pasokon3", 409.375, 113},
                        {"ScottieDX", 1050.3, 76}};
  for (const Case& c : cases) {
    const ReferenceMode* mode = find_reference_mode(c.name);
    ASSERT_NE(mode, nullptr) << c.name;
    EXPECT_NEAR(mode->line_ms, c.line_ms, 1e-9) << c.name;
    EXPECT_EQ(mode->vis, c.vis) << c.name;
  }
  EXPECT_EQ(find_reference_mode("martin9"), nullptr);
}

TEST(ReferenceSstv, HeaderIsLeaderBreakLeaderAndVisBitsLsbFirstWithEvenParity) {
  const ReferenceMode& m1 = *find_reference_mode("martin1");
  ReferenceOptions options;
  options.sample_rate_hz = 11025;
  const ReferenceSignal signal = reference_sstv_signal(m1, options);
  const auto crossings = upward_crossings(signal.samples, options.sample_rate_hz);
  const double t0 = options.lead_silence_s;
  EXPECT_NEAR(signal.picture_start_s, t0 + 0.910, 1e-9);
  EXPECT_NEAR(frequency_between(crossings, t0 + 0.02, t0 + 0.28), 1900.0, 1.0);
  EXPECT_NEAR(frequency_between(crossings, t0 + 0.62, t0 + 0.63), 1200.0, 15.0);  // start bit
  // 44 = 0101100: bits 0,0,1,1,0,1,0 then parity 1 (three ones).
  const double expected[] = {1300, 1300, 1100, 1100, 1300, 1100, 1300, 1100};
  for (int bit = 0; bit < 8; ++bit) {
    const double start = t0 + 0.64 + 0.03 * bit;
    EXPECT_NEAR(frequency_between(crossings, start + 0.004, start + 0.026), expected[bit], 15.0) << bit;
  }
  EXPECT_NEAR(frequency_between(crossings, t0 + 0.885, t0 + 0.905), 1200.0, 15.0);  // stop bit
}

TEST(ReferenceSstv, MartinM1LinesAre446446MicrosecondsAndStretchWithTheClock) {
  const ReferenceMode& m1 = *find_reference_mode("martin1");
  for (const double clock_error : {0.0, 0.002, clock_error_of_ppm(-500)}) {
    ReferenceOptions options;
    options.clock_error = clock_error;
    options.with_vis = false;
    const ReferenceSignal signal = reference_sstv_signal(m1, options);
    const auto syncs = sync_starts(upward_crossings(signal.samples, options.sample_rate_hz));
    ASSERT_EQ(syncs.size(), 256u);
    EXPECT_NEAR((syncs[250] - syncs[10]) / 240, 0.446446 * (1 + clock_error), 2e-6) << clock_error;
    // Out of silence the first upward crossing is one cycle into the sync.
    EXPECT_NEAR(syncs[0], options.lead_silence_s * (1 + clock_error) + 1 / 1200.0, 1e-4);
  }
}

TEST(ReferenceSstv, EachModesLengthIsHeaderPlusItsLines) {
  for (const ReferenceMode& mode : reference_modes()) {
    ReferenceOptions options;
    options.sample_rate_hz = 8000;
    const ReferenceSignal signal = reference_sstv_signal(mode, options);
    const bool scottie = mode.family == ReferenceFamily::kScottie;
    const int sync_lines = mode.family == ReferenceFamily::kPd ? mode.lines / 2 : mode.lines;
    const double expected_s = options.lead_silence_s + 0.910 + (scottie ? mode.sync_ms * 1e-3 : 0) +
                              sync_lines * mode.line_ms * 1e-3 + options.tail_silence_s;
    EXPECT_NEAR(static_cast<double>(signal.samples.size()) / options.sample_rate_hz, expected_s, 2.0 / 8000)
        << mode.name;
    EXPECT_EQ(signal.sent.width, mode.width);
    EXPECT_EQ(signal.sent.height, mode.lines);
    EXPECT_EQ(signal.sent.channels, mode.family == ReferenceFamily::kRobotBw ? 1 : 3) << mode.name;
  }
}

TEST(ReferenceSstv, PixelsSoundAtTheirFrequenciesMistunedByTheOffset) {
  // A Robot 8 B/W line of white then black: 2300 Hz then 1500 Hz, moved by the offset.
  ReferencePicture half{320, 120, 1, std::vector<std::uint8_t>(320 * 120)};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) half.pixels[y * 320 + x] = 255;
  for (const double offset : {0.0, 80.0, -150.0}) {
    ReferenceOptions options;
    options.with_vis = false;
    options.frequency_offset_hz = offset;
    options.picture = half;
    const ReferenceSignal signal = reference_sstv_signal(*find_reference_mode("robot8bw"), options);
    const auto crossings = upward_crossings(signal.samples, options.sample_rate_hz);
    const double line = options.lead_silence_s + 0.0669 * 60;
    EXPECT_NEAR(frequency_between(crossings, line + 0.001, line + 0.006), 1200 + offset, 20) << offset;
    EXPECT_NEAR(frequency_between(crossings, line + 0.009, line + 0.035), 2300 + offset, 2) << offset;
    EXPECT_NEAR(frequency_between(crossings, line + 0.039, line + 0.066), 1500 + offset, 2) << offset;
  }
}

TEST(ReferenceSstv, TonesArePhaseContinuous) {
  ReferenceOptions options;
  options.sample_rate_hz = 11025;
  const ReferenceSignal signal = reference_sstv_signal(*find_reference_mode("martin4"), options);
  // The steepest a 2300 Hz sine at this amplitude moves between samples, with a little room.
  const double limit = options.amplitude * 2 * std::sin(M_PI * 2300.0 / options.sample_rate_hz) * 1.01;
  for (size_t n = 1; n < signal.samples.size(); ++n)
    ASSERT_LE(std::abs(signal.samples[n] - signal.samples[n - 1]), limit) << n;
}

TEST(ReferenceSstv, BandNoiseHasTheStatedRatioAndNothingClips) {
  ReferenceOptions options;
  options.amplitude = 0.95;
  options.lead_silence_s = options.tail_silence_s = 0;
  auto samples = reference_sstv_signal(*find_reference_mode("robot36"), options).samples;
  samples.resize(44100 * 5);
  const auto clean = samples;
  add_unclipped_band_noise(samples, 44100, 0.0, 7);
  double peak = 0;
  for (const float s : samples) peak = std::max(peak, static_cast<double>(std::abs(s)));
  EXPECT_LE(peak, 0.98 + 1e-6);
  // The signal was lowered by a factor: find it, then the noise power over the signal's.
  double dot = 0, clean_power = 0;
  for (size_t n = 0; n < samples.size(); ++n)
    dot += samples[n] * clean[n], clean_power += clean[n] * clean[n];
  const double factor = dot / clean_power;
  EXPECT_LT(factor, 1.0);
  double noise_power = 0;
  for (size_t n = 0; n < samples.size(); ++n) noise_power += std::pow(samples[n] - factor * clean[n], 2);
  EXPECT_NEAR(10 * std::log10(factor * factor * clean_power / noise_power), 0.0, 0.2);
}

TEST(ReferenceSstv, PictureScoreFitsScaleAndShiftAndSeesWhatDiffers) {
  const ReferencePicture sent = reference_test_card(320, 256);
  EXPECT_NEAR(picture_score(sent, sent), 1.0, 1e-9);
  EXPECT_NEAR(picture_score(resized_picture(sent, 640, 512), sent), 1.0, 1e-9);
  // Received 7 pixels to the right and a row down: found.
  ReferencePicture shifted = sent;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c)
        shifted.pixels[(y * 320 + x) * 3 + c] = sent.at(std::max(0, x - 7), std::max(0, y - 1), c);
  EXPECT_GT(picture_score(shifted, sent), 0.99);
  // Beyond the shifts allowed, or with red and blue swapped, or noise: well below.
  ReferencePicture far = sent;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) far.pixels[(y * 320 + x) * 3 + c] = sent.at(std::max(0, x - 30), y, c);
  EXPECT_LT(picture_score(far, sent), picture_score(shifted, sent) - 0.05);
  ReferencePicture swapped = sent;
  for (size_t i = 0; i < swapped.pixels.size(); i += 3) std::swap(swapped.pixels[i], swapped.pixels[i + 2]);
  EXPECT_LT(picture_score(swapped, sent), 0.8);
  ReferencePicture noise = sent;
  std::mt19937 random(3);
  for (auto& p : noise.pixels) p = static_cast<std::uint8_t>(random());
  EXPECT_LT(std::abs(picture_score(noise, sent)), 0.1);
  // A grey picture is judged in grey.
  EXPECT_NEAR(picture_score(grey_picture(sent), sent), 1.0, 1e-9);
}

}  // namespace
}  // namespace test_support
