// The receive plot on each adapter: which pixels a sample paints, and the SSTV smoothing.
#include "receiver/receive_plot.h"

#include <gtest/gtest.h>

#include <vector>

#include "display/pixel_access.h"
#include "receiver/receiver_fixture.h"

namespace station {
namespace {

// Prepares one screen row for an adapter, sends single samples through receive_plot and reads the
// adapter's memory back to find the columns that changed. The helpers of the test class set the
// mode and the limits that the plot reads from the state, and the VGA and CGA helpers also fill
// the row. Each case prepares its row anew, since pixels from the case before would be counted as
// painted.
constexpr uint16_t kRow = 21;
constexpr uint8_t kBackground = 3;

class ReceivePlotTest : public ReceiverTest {
 protected:
  void use_vga(uint8_t fax_mode) {
    auto& s = st.state;
    s.video_mode = kModeVga640x480;
    s.bytes_per_row = 80;
    s.x_max = 639;
    s.fax_mode = fax_mode;
    // The background differs from the levels searched for, so every match comes from the plot.
    // x_max must be set before this loop uses it.
    for (int x = 0; x <= s.x_max; ++x) machine.vga().set_pixel(x, kRow, s.bytes_per_row, kBackground);
  }
  void use_cga() {
    st.state.video_mode = kModeCga320x200;
    st.state.x_max = 319;
    st.state.grey_max = 3;
    for (int x = 0; x <= 319; ++x) machine.cga().set_pixel(x, kRow, 1);
  }
  void use_hercules() {
    st.state.video_mode = kModeHercules;
    st.state.x_max = 719;
    st.state.grey_max = 1;
  }
  bool hercules_lit(uint16_t x) {
    // The leftmost pixel of a byte is its top bit: x = 18 tests 0x80 >> 2 = 0x20.
    return (machine.hercules().read_memory(hercules_address(x, kRow)) & (0x80 >> (x % 8))) != 0;
  }
  // Columns come out in ascending order, so the result can be compared directly with a list.
  std::vector<int> vga_columns_with(uint8_t level) {
    std::vector<int> columns;
    for (int x = 0; x <= st.state.x_max; ++x) {
      if (machine.vga().pixel(x, kRow, st.state.bytes_per_row) == level) columns.push_back(x);
    }
    return columns;
  }
};

// A run is two pixels wide, but one that starts on the last pixel of a byte also paints two in the
// next byte, so x = 7 gives 7, 8 and 9.
TEST_F(ReceivePlotTest, SstvRunsOnEgaVga) {
  const struct {
    uint16_t x;
    std::vector<int> painted;
  } cases[] = {
      {5, {5, 6}}, {6, {6, 7}}, {7, {7, 8, 9}}, {8, {8, 9}}, {638, {638, 639}},
  };
  for (const auto& c : cases) {
    use_vga(0);
    // The pen already has the sample's level, which keeps smoothing out of this test.
    st.state.pen_level = 9;
    receive_plot(st, 9, c.x, kRow);
    EXPECT_EQ(vga_columns_with(9), c.painted) << "x = " << c.x;
    EXPECT_EQ(st.state.pixel_run_mask, 0xC0);
  }
}

// A run is four pixels from a byte boundary but ends with its byte here: x = 5 paints 5 to 7 and
// not 8.
TEST_F(ReceivePlotTest, FaxRunsOnEgaVgaAreNotSmoothed) {
  const struct {
    uint16_t x;
    std::vector<int> painted;
  } cases[] = {{5, {5, 6, 7}}, {8, {8, 9, 10, 11}}, {636, {636, 637, 638, 639}}};
  for (const auto& c : cases) {
    use_vga(1);
    // A rise from 0 to 14 would be drawn as 7 if it were smoothed, and no column would have level
    // 14.
    st.state.pen_level = 0;
    receive_plot(st, 14, c.x, kRow);
    EXPECT_EQ(vga_columns_with(14), c.painted) << "x = " << c.x;
    EXPECT_EQ(st.state.pen_level, 14);
    EXPECT_EQ(st.state.pixel_run_mask, 0xF0);
  }
}

TEST_F(ReceivePlotTest, SstvSmoothingDrawsAndRemembersTheMean) {
  const struct {
    uint8_t pen_level;
    uint8_t level;
    uint8_t drawn;
  } cases[] = {{15, 6, 10}, {15, 7, 7}, {5, 15, 10}, {5, 14, 14}, {0, 10, 5}, {0, 9, 9}};
  for (const auto& c : cases) {
    use_vga(0);
    st.state.pen_level = c.pen_level;
    receive_plot(st, c.level, 40, kRow);
    EXPECT_EQ(machine.vga().pixel(40, kRow, 80), c.drawn)
        << "pen " << int{c.pen_level} << " level " << int{c.level};
    // The drawn mean is the start for the next sample, so a lasting change is reached in stages:
    // 15 then 6 draws 10, and a second 6 is a fall of only 4 and is drawn as 6.
    EXPECT_EQ(st.state.pen_level, c.drawn);
  }
}

TEST_F(ReceivePlotTest, CgaPaintsThreePixelsUpToTheLastColumn) {
  const struct {
    uint16_t x;
    std::vector<int> painted;
  } cases[] = {{10, {10, 11, 12}}, {318, {318, 319}}, {319, {319}}};
  for (const auto& c : cases) {
    use_cga();
    st.state.pen_level = 7;
    receive_plot(st, 6, c.x, kRow);  // 6 AND 3 = 2
    std::vector<int> painted;
    for (int x = 0; x <= 319; ++x) {
      if (machine.cga().pixel(x, kRow) == 2) painted.push_back(x);
    }
    EXPECT_EQ(painted, c.painted) << "x = " << c.x;
    // A run that went on past column 319 would show up at the start of a later row.
    EXPECT_EQ(machine.cga().pixel(0, kRow + 1), 0) << "the next row is untouched";
    // The CGA path neither smooths nor stores the level.
    EXPECT_EQ(st.state.pen_level, 7);
  }
}

TEST_F(ReceivePlotTest, HerculesRunsToTheEndOfTheNextByte) {
  const struct {
    uint16_t x;
    int first;
    int last;
  } cases[] = {{16, 16, 31}, {23, 23, 31}, {712, 712, 719}};
  for (const auto& c : cases) {
    use_hercules();
    // Darkens the whole row first, since this helper does not fill it and pixels lit by the
    // previous case would remain.
    for (int x = 0; x < 720; x += 8) hercules_run_writer(st, static_cast<uint16_t>(x), kRow, 0);
    receive_plot(st, 3, c.x, kRow);  // 3 AND 1 = 1: lit
    for (int x = 0; x < 720; ++x) {
      // Checks unlit pixels as well as lit ones. x = 23 lights the last pixel of its byte and all
      // of the next, and 712 is in the last byte, so the run ends at 719.
      EXPECT_EQ(hercules_lit(static_cast<uint16_t>(x)), x >= c.first && x <= c.last)
          << "sample at " << c.x << ", pixel " << x;
    }
  }
}

}  // namespace
}  // namespace station
