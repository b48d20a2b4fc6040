// Line timing and grey quantisation on the record alone: elapsed counts, reload counting, line
// position, column and levels.
#include "receiver/line_timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "receiver/receive_plot.h"

namespace station {
namespace {

// Feeds fixed numbers to the functions that turn timer counts into a screen position and
// half-periods into grey levels, and compares the results with tables. No PC or clock is built:
// each function gets plain values or a StationState filled in by the test. The functions form a
// chain, in which count_difference gives an elapsed count, count_reloads keeps wrap_count from it,
// line_position joins the two and receive_column scales the result.
struct DifferenceCase {
  uint16_t earlier;
  uint16_t later;
  uint16_t difference;
};

// The result is earlier - later in 16 bits, inverted when the subtraction borrows. 400 - 1000
// gives 64936, and 65535 - 64936 = 599.
TEST(CountDifference, BorrowGivesOnesComplement) {
  const DifferenceCase cases[] = {
      {1000, 400, 600},                       // the count fell: plain difference
      {400, 400, 0},       {400, 1000, 599},  // reloaded in between: later - earlier - 1
      {0, 0xFFFF, 0xFFFE}, {0xFFFF, 0, 0xFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_difference(c.earlier, c.later), c.difference) << c.earlier << " " << c.later;
  }
}

// A fall counts once and sets wrap_latch, and only a growing count re-arms it. 200 to 50 counts,
// 50 to 40 does not, 60 re-arms, and 30 counts again.
TEST(ReloadCounting, CountsOnceUntilTheElapsedCountGrowsAgain) {
  StationState s;
  s.wrap_latch = 0;
  const struct {
    uint16_t elapsed;
    uint8_t wrap_count;
  } sequence[] = {{100, 0}, {200, 0}, {50, 1}, {40, 1}, {60, 1}, {30, 2}};
  for (const auto& step : sequence) {
    count_reloads(s, step.elapsed);
    EXPECT_EQ(s.wrap_count, step.wrap_count) << "E = " << step.elapsed;
    // last_elapsed must follow on latched calls too. If it stayed at 200, the step from 40 to 60
    // would not look like growth.
    EXPECT_EQ(s.last_elapsed, step.elapsed);
  }
}

TEST(ReloadCounting, EqualElapsedCountsAsAReloadAndTheCounterWraps) {
  StationState s;
  s.last_elapsed = 500;
  s.wrap_count = 255;
  s.wrap_latch = 0;
  count_reloads(s, 500);
  EXPECT_EQ(s.wrap_count, 0);
  EXPECT_EQ(s.wrap_latch, 1);
}

struct PositionCase {
  const char* name;
  uint8_t fax_mode;
  uint8_t double_on;
  uint8_t video_mode;
  uint16_t pit_divisor;
  uint16_t h_scale_percent;
  uint8_t wrap_count;
  uint16_t elapsed;
  uint16_t line_pos;
  // line_pos times h_scale_percent / 100, rounded down: 192 * 0.9 = 172.8 gives 172.
  uint16_t column_without_left;
};

// For SSTV the count is 0x10000 + 0x8000 = 98304, and 98304 / 512 = 192; compaction or the CGA
// mode halves that. For FAX it is 4 * 0xE922 + 0x1234 = 243388, and 243388 / 1024 gives 237.
TEST(LinePosition, ExamplesOfTheLineTiming) {
  const PositionCase cases[] = {
      {"SSTV", 0, 0, kModeVga640x480, 0xFFFF, 90, 1, 0x8000, 192, 172},
      {"SSTV compacted", 0, 1, kModeVga640x480, 0xFFFF, 90, 1, 0x8000, 96, 86},
      {"SSTV on CGA", 0, 0, kModeCga320x200, 0xFFFF, 90, 1, 0x8000, 96, 86},
      {"FAX 120", 1, 0, kModeVga640x480, 0xE922, 55, 4, 0x1234, 237, 130},
      {"FAX ignores compaction", 1, 1, kModeVga640x480, 0xE922, 55, 4, 0x1234, 237, 130},
      {"SSTV longest line", 0, 0, kModeVga640x480, 0xFFFF, 90, 255, 0xFFFF, 32767, 29490},
  };
  for (const auto& c : cases) {
    StationState s;
    s.fax_mode = c.fax_mode;
    s.double_on = c.double_on;
    s.video_mode = c.video_mode;
    s.pit_divisor = c.pit_divisor;
    s.h_scale_percent = c.h_scale_percent;
    s.wrap_count = c.wrap_count;
    // Stored in the state because receive_column takes the position from there.
    s.line_pos = line_position(s, c.elapsed);
    EXPECT_EQ(s.line_pos, c.line_pos) << c.name;
    // The second value shows that rx_left is added after scaling: 172 + 37 = 209, not 90 percent
    // of 229.
    for (const uint16_t left : {uint16_t{0}, uint16_t{37}}) {
      s.rx_left = left;
      EXPECT_EQ(receive_column(s), c.column_without_left + left) << c.name << ", rx_left " << left;
    }
  }
}

struct GreyCase {
  uint8_t grey_max;
  uint16_t grey_step;
  uint16_t half_period;
  uint8_t level;
};

// The level is grey_max less the whole steps above 225, and not below 0. With step 10, 259 gives
// 15 - 34 / 10 = 12.
TEST(GreyQuantisation, LevelsByHalfPeriod) {
  const GreyCase cases[] = {
      // EGA/VGA, step 10
      {15, 10, 200, 15},
      {15, 10, 225, 15},
      {15, 10, 234, 15},
      {15, 10, 235, 14},
      {15, 10, 259, 12},
      {15, 10, 314, 7},
      {15, 10, 374, 1},
      {15, 10, 375, 0},
      {15, 10, 384, 0},
      {15, 10, 500, 0},
      // CGA, step 40
      {3, 40, 264, 3},
      {3, 40, 265, 2},
      {3, 40, 304, 2},
      {3, 40, 305, 1},
      {3, 40, 345, 0},
      // Hercules, step 80
      {1, 80, 304, 1},
      {1, 80, 305, 0},
      // the narrowest step: the levels run out long before the range does
      {15, 2, 254, 1},
      {15, 2, 255, 0},
  };
  for (const auto& c : cases) {
    StationState s;
    s.grey_max = c.grey_max;
    s.grey_step = c.grey_step;
    s.half_period = c.half_period;
    EXPECT_EQ(grey_quantisation(s), c.level)
        << "grey_max " << int{c.grey_max} << " step " << c.grey_step << " half_period " << c.half_period;
  }
}

// Falls of up to 8 and rises of up to 9 are drawn as they are. Beyond that the mean is rounded
// down: (15 + 6) / 2 gives 10.
TEST(SmoothedLevel, LargeJumpsAreDrawnAsTheMean) {
  const struct {
    uint8_t previous;
    uint8_t level;
    uint8_t drawn;
  } cases[] = {
      {15, 6, 10}, {15, 7, 7},   // falls of 9 and 8
      {5, 15, 10}, {5, 14, 14},  // rises of 10 and 9
      {0, 10, 5},  {0, 9, 9},   {7, 7, 7},
  };
  for (const auto& c : cases) {
    // The new level is the first argument, although the table lists the previous one first.
    EXPECT_EQ(smoothed_level(c.level, c.previous), c.drawn)
        << "previous " << int{c.previous} << " level " << int{c.level};
  }
}

}  // namespace
}  // namespace station
