#include "pc/video/renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "pc/pc.h"
#include "pc/video/font8x8.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

Rgb colour_at(const pc::RgbImage& image, int x, int y) {
  const uint8_t* pixel = image.at(x, y);
  return {pixel[0], pixel[1], pixel[2]};
}

Rgb grey(int value) {
  const auto v = static_cast<uint8_t>(value);
  return {v, v, v};
}

class RendererTest : public ::testing::Test {
 protected:
  // The station's grey ramp: palette i = i and colour register i = 16 + 3i for i = 0..14.
  void load_grey_ramp() {
    for (uint8_t i = 0; i < 15; ++i) {
      pc.video_bios().set_palette_register(i, i);
      const auto level = static_cast<uint8_t>(16 + 3 * i);
      pc.video_bios().set_dac_register(i, level, level, level);
    }
  }

  pc::Pc pc;
};

TEST_F(RendererTest, Mode12ShowsTheGreyRampThroughPaletteAndDac) {
  pc.video_bios().set_mode(0x12);
  load_grey_ramp();
  struct Case {
    int x;
    int y;
    uint8_t colour;
    Rgb shown;
  };
  const Case cases[] = {
      {0, 0, 0, grey(16 * 255 / 63)},     {1, 0, 7, grey(37 * 255 / 63)},
      {639, 0, 14, grey(58 * 255 / 63)},  {0, 479, 15, grey(255)},  // 15 stays white
      {639, 479, 1, grey(19 * 255 / 63)},
  };
  for (const Case& c : cases) pc.vga().set_pixel(c.x, c.y, 80, c.colour);
  const pc::RgbImage image = pc::render_screen(pc);
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 480);
  ASSERT_EQ(image.pixels.size(), 640u * 480u * 3u);
  for (const Case& c : cases) EXPECT_EQ(colour_at(image, c.x, c.y), c.shown) << c.x << "," << c.y;
}

TEST_F(RendererTest, EveryPlanarPixelShowsItsOwnFourBitColour) {
  // Planes of scattered bits: each pixel's colour takes one bit from each plane at its place.
  pc.video_bios().set_mode(0x12);
  for (uint8_t i = 0; i < 16; ++i) {
    pc.video_bios().set_palette_register(i, i);
    pc.video_bios().set_dac_register(i, static_cast<uint8_t>(4 * i), static_cast<uint8_t>(63 - 4 * i), i);
  }
  uint32_t seed = 12345;
  for (int plane = 0; plane < 4; ++plane) {
    for (uint32_t offset = 0; offset < 80 * 480; ++offset) {
      seed = seed * 1664525u + 1013904223u;
      pc.vga().set_plane_byte(plane, offset, static_cast<uint8_t>(seed >> 24));
    }
  }
  const pc::RgbImage image = pc::render_screen(pc);
  int wrong = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int colour = pc.vga().pixel(x, y, 80);
      const Rgb expected{static_cast<uint8_t>(4 * colour * 255 / 63),
                         static_cast<uint8_t>((63 - 4 * colour) * 255 / 63),
                         static_cast<uint8_t>(colour * 255 / 63)};
      if (colour_at(image, x, y) != expected) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(RendererTest, EgaModesHaveTheirOwnSizes) {
  struct Case {
    uint8_t mode;
    int width;
    int height;
  };
  const Case cases[] = {{0x10, 640, 350}, {0x0E, 640, 200}, {0x0D, 320, 200}};
  for (const Case& c : cases) {
    pc.video_bios().set_mode(c.mode);
    pc.vga().set_pixel(c.width - 1, c.height - 1, c.width / 8, 4);
    const pc::RgbImage image = pc::render_screen(pc);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(colour_at(image, c.width - 1, c.height - 1), (Rgb{170, 0, 0}));  // default colour 4: red
    EXPECT_EQ(colour_at(image, 0, 0), grey(0));
  }
}

TEST_F(RendererTest, CgaModeShowsFourGreys) {
  pc.video_bios().set_mode(0x05);
  for (uint8_t level = 0; level < 4; ++level) pc.cga().set_pixel(level, 199, level);
  const pc::RgbImage image = pc::render_screen(pc);
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 200);
  EXPECT_EQ(colour_at(image, 0, 199), grey(0));
  EXPECT_EQ(colour_at(image, 1, 199), grey(0x55));
  EXPECT_EQ(colour_at(image, 2, 199), grey(0xAA));
  EXPECT_EQ(colour_at(image, 3, 199), grey(0xFF));
}

TEST_F(RendererTest, HerculesGraphicsIsBlackAndWhite720By348) {
  pc.video_bios().set_mode(pc::VideoBios::kHerculesMode);
  pc.out8(pc::HerculesAdapter::kConfiguration, 0x01);
  pc.out8(pc::HerculesAdapter::kModeControl, 0x0A);
  for (uint32_t offset = 0; offset < 0x8000; ++offset) pc.hercules().write_memory(offset, 0);
  pc.hercules().set_pixel(719, 347, true);
  pc.hercules().set_pixel(0, 4, true);
  const pc::RgbImage image = pc::render_screen(pc);
  ASSERT_EQ(image.width, 720);
  ASSERT_EQ(image.height, 348);
  EXPECT_EQ(colour_at(image, 719, 347), grey(255));
  EXPECT_EQ(colour_at(image, 0, 4), grey(255));
  EXPECT_EQ(colour_at(image, 0, 3), grey(0));
}

TEST_F(RendererTest, TextScreensShowGlyphsInDoubledRows) {
  pc.video_bios().teletype('A');
  pc.video_bios().set_mode(pc::VideoBios::kHerculesMode);  // text state until graphics go on
  pc.video_bios().set_cursor(1, 1);
  pc.video_bios().teletype('w');
  const pc::RgbImage mono = pc::render_screen(pc);
  ASSERT_EQ(mono.width, 640);
  ASSERT_EQ(mono.height, 400);
  for (int line = 0; line < 16; ++line) {
    const uint8_t bits = pc::kFont8x8['w' * 8 + line / 2];
    for (int bit = 0; bit < 8; ++bit) {
      const Rgb expected = (bits >> (7 - bit)) & 1 ? grey(0xAA) : grey(0);
      EXPECT_EQ(colour_at(mono, 8 + bit, 16 + line), expected) << bit << "," << line;
    }
  }

  pc.video_bios().set_mode(0x03);
  pc.video_bios().teletype('A');
  const pc::RgbImage colour = pc::render_screen(pc);
  ASSERT_EQ(colour.width, 640);
  ASSERT_EQ(colour.height, 400);
  for (int line = 0; line < 16; ++line) {
    const uint8_t bits = pc::kFont8x8['A' * 8 + line / 2];
    for (int bit = 0; bit < 8; ++bit) {
      const Rgb expected = (bits >> (7 - bit)) & 1 ? grey(0xAA) : grey(0);
      EXPECT_EQ(colour_at(colour, bit, line), expected) << bit << "," << line;
    }
  }
}

TEST_F(RendererTest, ScreenFollowerRendersAgainOnlyTheRowsThatChanged) {
  pc.video_bios().set_mode(0x12);
  load_grey_ramp();
  pc::ScreenFollower follower;
  const pc::RowBand first = follower.update(pc);
  EXPECT_EQ(first.top, 0);
  EXPECT_EQ(first.bottom, 480);
  struct Case {
    const char* what;
    std::function<void()> change;
    int top;
    int bottom;  // top == bottom: nothing changed
  };
  const Case cases[] = {
      {"nothing", [] {}, 0, 0},
      {"one pixel", [&] { pc.vga().set_pixel(5, 100, 80, 9); }, 100, 101},
      {"a plane byte of the last row", [&] { pc.vga().set_plane_byte(3, 80 * 479 + 79, 0x01); }, 479, 480},
      {"two rows far apart",
       [&] {
         pc.vga().set_pixel(0, 10, 80, 3);
         pc.vga().set_pixel(639, 300, 80, 3);
       },
       10, 301},
      {"a byte below the screen", [&] { pc.vga().set_plane_byte(0, 80 * 480 + 5, 0xFF); }, 0, 0},
      {"the same colour again", [&] { pc.vga().set_pixel(5, 100, 80, 9); }, 0, 0},
      {"the palette", [&] { pc.video_bios().set_dac_register(3, 63, 0, 0); }, 0, 480},
      {"the mode", [&] { pc.video_bios().set_mode(0x10); }, 0, 350},
      {"the CGA screen", [&] { pc.video_bios().set_mode(0x05); }, 0, 200},
      {"a CGA pixel", [&] { pc.cga().set_pixel(7, 150, 3); }, 150, 151},
      {"back to the VGA", [&] { pc.video_bios().set_mode(0x12); }, 0, 480},
  };
  for (const Case& c : cases) {
    c.change();
    const pc::RowBand changed = follower.update(pc);
    if (c.top == c.bottom) {
      EXPECT_TRUE(changed.empty()) << c.what << ": " << changed.top << "-" << changed.bottom;
    } else {
      EXPECT_EQ(changed.top, c.top) << c.what;
      EXPECT_EQ(changed.bottom, c.bottom) << c.what;
    }
    const pc::RgbImage whole = pc::render_screen(pc);
    EXPECT_EQ(follower.image().width, whole.width) << c.what;
    EXPECT_EQ(follower.image().height, whole.height) << c.what;
    EXPECT_TRUE(follower.image().pixels == whole.pixels) << c.what;
  }
}

TEST_F(RendererTest, RenderingLeavesTheLatchesAlone) {
  pc.video_bios().set_mode(0x12);
  pc.vga().set_plane_byte(0, 0, 0xAA);
  pc.read8(0xA000, 0);  // latches now hold 0xAA in plane 0
  pc.vga().set_plane_byte(0, 5, 0x0F);
  pc::render_screen(pc);
  pc.out8(pc::VgaAdapter::kGraphicsIndex, pc::VgaAdapter::kMode);
  pc.out8(pc::VgaAdapter::kGraphicsData, 0x01);  // write mode 1: latches to memory
  pc.write8(0xA000, 7, 0);
  EXPECT_EQ(pc.vga().plane_byte(0, 7), 0xAA);
}

}  // namespace
