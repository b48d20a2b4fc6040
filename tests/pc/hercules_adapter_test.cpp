#include "pc/video/hercules_adapter.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using pc::HerculesAdapter;

class HerculesAdapterTest : public ::testing::Test {
 protected:
  // The station's graphics set-up, register by register.
  void switch_graphics_on() {
    constexpr std::array<uint8_t, 12> kGraphicsCrtc = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02,
                                                       0x57, 0x57, 0x02, 0x03, 0x00, 0x00};
    herc.write_port(HerculesAdapter::kModeControl, 0x02);
    herc.write_port(HerculesAdapter::kConfiguration, 0x01);
    for (size_t r = 0; r < kGraphicsCrtc.size(); ++r) {
      herc.write_port(HerculesAdapter::kCrtcIndex, static_cast<uint8_t>(r));
      herc.write_port(HerculesAdapter::kCrtcData, kGraphicsCrtc[r]);
    }
    herc.write_port(HerculesAdapter::kModeControl, 0x0A);
  }

  HerculesAdapter herc;
};

TEST_F(HerculesAdapterTest, PowersOnInTextWithGraphicsLockedOut) {
  EXPECT_FALSE(herc.graphics_on());
  EXPECT_EQ(herc.mode_control(), HerculesAdapter::kModeText);
  EXPECT_EQ(herc.configuration(), 0);
  herc.write_port(HerculesAdapter::kModeControl, 0x8A);  // graphics and page 1 refused
  EXPECT_EQ(herc.mode_control(), 0x08);
  EXPECT_FALSE(herc.graphics_on());
}

// The card's memory reads as zeros when it is made and after each power-on, whatever was
// written before it, and a power-on with nothing written since leaves it so.
TEST_F(HerculesAdapterTest, PowersOnWithItsMemoryBlank) {
  const auto blank = [&] {
    for (uint32_t offset = 0; offset < HerculesAdapter::kMemoryBytes; ++offset) {
      if (herc.read_memory(offset) != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(blank());
  for (int round = 0; round < 3; ++round) {
    herc.write_memory(HerculesAdapter::kMemoryBytes - 1, 0x5A);
    if (round == 1) herc.set_pixel(HerculesAdapter::kWidth - 1, HerculesAdapter::kHeight - 1, true);
    ASSERT_FALSE(blank()) << "round " << round;
    herc.reset();
    ASSERT_TRUE(blank()) << "round " << round;
    herc.reset();  // nothing written since: still blank
    ASSERT_TRUE(blank()) << "round " << round;
  }
}

TEST_F(HerculesAdapterTest, StationSetUpSwitchesGraphicsOnPage0) {
  switch_graphics_on();
  EXPECT_TRUE(herc.graphics_on());
  EXPECT_EQ(herc.mode_control(), 0x0A);
  EXPECT_EQ(herc.configuration(), 0x01);
  EXPECT_EQ(herc.crtc_register(0), 0x35);
  EXPECT_EQ(herc.crtc_register(6), 0x57);
  EXPECT_EQ(herc.crtc_register(9), 0x03);
}

TEST_F(HerculesAdapterTest, RowsSpreadOverFourBanksOf90ByteRows) {
  struct Case {
    int x;
    int y;
    uint32_t offset;
    uint8_t bit;
  };
  const Case cases[] = {
      {0, 0, 0x0000, 0x80},
      {0, 1, 0x2000, 0x80},
      {0, 2, 0x4000, 0x80},
      {0, 3, 0x6000, 0x80},
      {0, 4, 90, 0x80},
      {10, 5, 0x2000 + 90 + 1, 0x20},
      {719, 347, 0x6000 + 86 * 90 + 89, 0x01},
  };
  for (const Case& c : cases) {
    HerculesAdapter fresh;
    fresh.set_pixel(c.x, c.y, true);
    EXPECT_EQ(fresh.read_memory(c.offset), c.bit) << c.x << "," << c.y;
    EXPECT_TRUE(fresh.pixel(c.x, c.y));
    fresh.set_pixel(c.x, c.y, false);
    EXPECT_EQ(fresh.read_memory(c.offset), 0);
  }
}

TEST_F(HerculesAdapterTest, Page1IsShownOnlyWhenTheConfigurationAllowsIt) {
  herc.write_port(HerculesAdapter::kConfiguration, 0x03);
  herc.write_port(HerculesAdapter::kModeControl, 0x8A);
  EXPECT_EQ(herc.row_offset(4), 0x8000u + 90);
  herc.set_pixel(0, 0, true);
  EXPECT_EQ(herc.read_memory(0x8000), 0x80);
  EXPECT_EQ(herc.read_memory(0x0000), 0x00);
}

TEST_F(HerculesAdapterTest, StatusRetraceBitChangesBetweenReads) {
  const uint8_t first = herc.read_port(HerculesAdapter::kStatus);
  const uint8_t second = herc.read_port(HerculesAdapter::kStatus);
  EXPECT_EQ(first ^ second, HerculesAdapter::kStatusVerticalRetrace);
}

TEST_F(HerculesAdapterTest, CrtcTimingRegistersAreWriteOnlyAndCursorRegistersReadBack) {
  herc.write_port(HerculesAdapter::kCrtcIndex, 14);
  herc.write_port(HerculesAdapter::kCrtcData, 0x12);
  EXPECT_EQ(herc.read_port(HerculesAdapter::kCrtcData), 0x12);
  herc.write_port(HerculesAdapter::kCrtcIndex, 1);
  herc.write_port(HerculesAdapter::kCrtcData, 0x2D);
  EXPECT_EQ(herc.read_port(HerculesAdapter::kCrtcData), 0x00);
  EXPECT_EQ(herc.crtc_register(1), 0x2D);
  EXPECT_EQ(herc.read_port(HerculesAdapter::kCrtcIndex), 1);
}

}  // namespace
