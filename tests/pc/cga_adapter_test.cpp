#include "pc/video/cga_adapter.h"

#include <gtest/gtest.h>

namespace {

TEST(CgaAdapterTest, PixelLevelsSitInInterleavedRowsTwoBitsEach) {
  struct Case {
    int x;
    int y;
    uint8_t level;
    uint32_t offset;
    uint8_t byte;  // from a cleared screen
  };
  const Case cases[] = {
      {1, 0, 2, 0x0000, 0x20},      // x%4 = 1: bits 5 and 4 become 1 and 0
      {0, 0, 3, 0x0000, 0xC0},      // leftmost pixel: bits 7 and 6
      {3, 0, 1, 0x0000, 0x01},      // rightmost pixel: bits 1 and 0
      {4, 1, 1, 0x2001, 0x40},      // odd rows in the second 8 KB bank
      {319, 199, 3, 0x3F3F, 0x03},  // last pixel: (199 / 2) * 80 + 0x2000 + 79
      {8, 2, 2, 0x0052, 0x80},      // row 2 follows row 0 after 80 bytes
  };
  for (const Case& c : cases) {
    pc::CgaAdapter cga;
    cga.set_pixel(c.x, c.y, c.level);
    EXPECT_EQ(cga.read_memory(c.offset), c.byte) << c.x << "," << c.y;
    EXPECT_EQ(cga.pixel(c.x, c.y), c.level) << c.x << "," << c.y;
  }
}

TEST(CgaAdapterTest, SettingAPixelKeepsTheOtherThreeOfItsByte) {
  pc::CgaAdapter cga;
  cga.write_memory(0x0010, 0xFF);
  cga.set_pixel(65, 0, 2);  // byte 16, x%4 = 1
  EXPECT_EQ(cga.read_memory(0x0010), 0xEF);
  cga.set_pixel(65, 0, 7);  // only two bits of a level exist
  EXPECT_EQ(cga.read_memory(0x0010), 0xFF);
}

}  // namespace
