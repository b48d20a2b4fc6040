// The adaptive circuit's judgement of the line syncs, fed with the edges a comparator would give:
// picture tone between line syncs, each sync a run of half-periods around a chosen tone and as
// uneven as a chosen spread (every other half-period long, the others short by as much).
#include "pc/box/sync_tone_gauge.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

constexpr double kPictureHz = 1900.0;
constexpr double kLineSeconds = 0.1;
constexpr double kSyncSeconds = 0.005;
constexpr int kLines = 20;

struct Case {
  const char* name;
  double sync_hz;
  double spread;  // the half-periods' deviation over their mean
  bool damaged;
};

SyncToneGauge judged(const Case& c, int lines = kLines) {
  SyncToneGauge gauge;
  double t = 0.0;
  const auto edge = [&](double half_seconds) {
    t += half_seconds;
    gauge.take(static_cast<StationTime>(t * 1e9), true);
  };
  for (int line = 0; line < lines; ++line) {
    const double sync_half = 1.0 / (2.0 * c.sync_hz);
    const int halves = static_cast<int>(kSyncSeconds / sync_half);
    for (int i = 0; i < halves; ++i) edge(sync_half * (1.0 + (i % 2 == 0 ? c.spread : -c.spread)));
    const double picture_half = 1.0 / (2.0 * kPictureHz);
    const int picture = static_cast<int>((kLineSeconds - kSyncSeconds) / picture_half);
    for (int i = 0; i < picture; ++i) edge(picture_half);
  }
  return gauge;
}

TEST(SyncToneGauge, JudgesTheSignalByItsSyncs) {
  const Case cases[] = {
      {"clean", 1200.0, 0.03, false},
      {"a lossy codec's uneven syncs", 1200.0, 0.065, true},
      {"a speech codec's syncs, smeared further", 1200.0, 0.09, true},
      {"tuned 100 Hz low", 1100.0, 0.03, true},
      {"tuned 100 Hz low and smeared", 1100.0, 0.09, true},
      {"tuned 60 Hz high", 1260.0, 0.03, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncToneGauge gauge = judged(c);
    EXPECT_GE(gauge.syncs(), kLines - 2);
    EXPECT_NEAR(gauge.sync_hz(), c.sync_hz, 0.02 * c.sync_hz);
    EXPECT_NEAR(gauge.spread(), c.spread, 0.005);
    EXPECT_EQ(gauge.damaged(), c.damaged);
  }
}

// A sync is judged once the next one is heard: five lines give three syncs, enough to judge the
// tone and too few to judge the spread.
TEST(SyncToneGauge, MistuningIsJudgedSoonerThanImpurity) {
  const SyncToneGauge tuned_low = judged({"tuned 100 Hz low", 1100.0, 0.03, true}, 5);
  EXPECT_EQ(tuned_low.syncs(), 3);
  EXPECT_TRUE(tuned_low.damaged());
  const SyncToneGauge uneven = judged({"a lossy codec's uneven syncs", 1200.0, 0.065, true}, 5);
  EXPECT_EQ(uneven.syncs(), 3);
  EXPECT_FALSE(uneven.damaged());
  EXPECT_FALSE(judged({"tuned 100 Hz low", 1100.0, 0.03, true}, 4).damaged());
}

TEST(SyncToneGauge, NothingHeardJudgesNothing) {
  const SyncToneGauge gauge;
  EXPECT_FALSE(gauge.damaged());
  EXPECT_EQ(gauge.syncs(), 0);
}

}  // namespace
}  // namespace pc
