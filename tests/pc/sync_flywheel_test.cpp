// The weak-signal circuit's line sync: the flywheel finds syncs deep in noise, fills in one that
// is missing, passes over short pulses between them, and measures a receiver's mistuning. Fed
// with the mixed-down signal as the discriminator gives it: tones as their offset from 1750 Hz.
#include "pc/box/sync_flywheel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace pc {
namespace {

constexpr double kRate = 8000.0;
constexpr double kCentreHz = 1750.0;
constexpr double kLineSeconds = 0.1;
constexpr double kSyncSeconds = 0.007;
constexpr int kLines = 60;

struct Line {
  double sync_end;  // in groups
};

// Lines of a 7 ms 1200 Hz sync and 93 ms of picture tones that change every 0.3 ms; the syncs
// listed in `missing` are picture tone too. Complex noise of `snr_db` below the signal (in the
// band the discriminator keeps) is added; all tones are `shift_hz` high.
std::vector<std::complex<double>> lines_signal(double snr_db, double shift_hz, std::vector<int> missing,
                                               std::vector<Line>* lines) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> picture(1500.0, 2300.0);
  std::normal_distribution<double> white(0.0, 1.0);
  const double amplitude = 0.25;
  const double noise = amplitude * std::pow(10.0, -snr_db / 20.0) / std::sqrt(2.0);
  std::vector<std::complex<double>> out;
  double phase = 0;
  double tone = picture(generator);
  const auto groups = static_cast<size_t>(kLines * kLineSeconds * kRate);
  for (size_t n = 0; n < groups; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const int line = static_cast<int>(t / kLineSeconds);
    const double in_line = t - line * kLineSeconds;
    const bool dropped = std::find(missing.begin(), missing.end(), line) != missing.end();
    if (n % static_cast<size_t>(0.0003 * kRate) == 0) tone = picture(generator);
    const double hz = (in_line < kSyncSeconds && !dropped ? 1200.0 : tone) + shift_hz;
    phase += 2.0 * std::numbers::pi * (hz - kCentreHz) / kRate;
    out.emplace_back(amplitude * std::cos(phase) + noise * white(generator),
                     amplitude * std::sin(phase) + noise * white(generator));
  }
  for (int line = 0; line < kLines; ++line) lines->push_back({(line * kLineSeconds + kSyncSeconds) * kRate});
  return out;
}

struct Shares {
  int syncs_held = 0;      // lines whose sync the flywheel put where it is
  int pictures_clear = 0;  // lines whose middle it left as picture
};

// Runs the flywheel over `signal`; counts, from line `from` on, where it decided.
Shares run(SyncFlywheel& flywheel, const std::vector<std::complex<double>>& signal,
           const std::vector<Line>& lines, int from) {
  flywheel.reset(kRate, kCentreHz);
  std::vector<double> share(signal.size(), 0.0);
  for (size_t n = 0; n < signal.size(); ++n) {
    flywheel.take(signal[n]);
    const auto decided = static_cast<int64_t>(n) - flywheel.delay_groups();
    if (decided >= 0) share[static_cast<size_t>(decided)] = flywheel.sync_share(static_cast<double>(decided));
  }
  Shares shares;
  const auto sync_groups = static_cast<int64_t>(kSyncSeconds * kRate);
  for (int line = from; line < kLines - 1; ++line) {
    const auto end = static_cast<int64_t>(lines[line].sync_end);
    const double middle = share[static_cast<size_t>(end - sync_groups / 2)];
    if (middle > 0.9) ++shares.syncs_held;
    if (share[static_cast<size_t>(end + static_cast<int64_t>(0.045 * kRate))] == 0.0) ++shares.pictures_clear;
  }
  return shares;
}

TEST(SyncFlywheel, HoldsTheLinesDeepInNoise) {
  // -3 dB of a receiver's 300-3000 Hz is about -1 dB in the band the discriminator keeps; the
  // flywheel holds the lines at -3 dB there too.
  for (const double snr_db : {20.0, 0.0, -3.0}) {
    std::vector<Line> lines;
    const auto signal = lines_signal(snr_db, 0.0, {}, &lines);
    SyncFlywheel flywheel;
    const Shares shares = run(flywheel, signal, lines, 10);
    const int counted = kLines - 1 - 10;
    EXPECT_TRUE(flywheel.locked()) << snr_db;
    EXPECT_GE(shares.syncs_held, counted * 95 / 100) << snr_db << " dB";
    EXPECT_GE(shares.pictures_clear, counted * 95 / 100) << snr_db << " dB";
  }
}

TEST(SyncFlywheel, FillsInAMissingSync) {
  std::vector<Line> lines;
  const auto signal = lines_signal(20.0, 0.0, {20, 35, 36}, &lines);
  SyncFlywheel flywheel;
  const Shares shares = run(flywheel, signal, lines, 10);
  EXPECT_EQ(shares.syncs_held, kLines - 1 - 10);  // the missing three among them
  EXPECT_EQ(flywheel.syncs_filled_in(), 3);
  EXPECT_TRUE(flywheel.locked());
}

TEST(SyncFlywheel, DeepInNoiseAPulseHalfwayDoesNotHalveThePeriod) {
  // About -3 dB of a receiver's band, and in one line a clear 7 ms pulse of sync tone halfway
  // between two syncs, as noise and a picture's dark stretch make now and then. The periods
  // folded at half the line say there are no syncs there.
  std::vector<Line> lines;
  auto signal = lines_signal(-1.0, 0.0, {}, &lines);
  const auto start = static_cast<size_t>((30.5 * kLineSeconds) * kRate);
  double phase = 0;
  for (size_t n = start; n < start + static_cast<size_t>(kSyncSeconds * kRate); ++n) {
    phase += 2.0 * std::numbers::pi * (1200.0 - kCentreHz) / kRate;
    signal[n] = {0.25 * std::cos(phase), 0.25 * std::sin(phase)};
  }
  SyncFlywheel flywheel;
  const Shares shares = run(flywheel, signal, lines, 10);
  EXPECT_NEAR(flywheel.period_groups(), kLineSeconds * kRate, 0.01 * kLineSeconds * kRate);
  EXPECT_GE(shares.syncs_held, (kLines - 1 - 10) * 95 / 100);
  EXPECT_GE(shares.pictures_clear, (kLines - 1 - 10) * 95 / 100);
}

TEST(SyncFlywheel, NoiseAloneNeverLocks) {
  std::mt19937 generator(3);
  std::normal_distribution<double> white(0.0, 0.1);
  SyncFlywheel flywheel;
  flywheel.reset(kRate, kCentreHz);
  bool ever_locked = false;
  for (int n = 0; n < 20 * static_cast<int>(kRate); ++n) {
    flywheel.take({white(generator), white(generator)});
    ever_locked |= flywheel.locked();
  }
  EXPECT_FALSE(ever_locked);
}

TEST(SyncFlywheel, MeasuresTheMistuning) {
  for (const double shift : {-150.0, -100.0, -40.0, 0.0, 60.0, 100.0, 150.0}) {
    std::vector<Line> lines;
    const auto signal = lines_signal(10.0, shift, {}, &lines);
    SyncFlywheel flywheel;
    const Shares shares = run(flywheel, signal, lines, 20);
    EXPECT_NEAR(flywheel.mistuning_hz(), shift, 10.0) << shift;
    EXPECT_GE(shares.syncs_held, (kLines - 1 - 20) * 95 / 100) << shift;
  }
}

}  // namespace
}  // namespace pc
