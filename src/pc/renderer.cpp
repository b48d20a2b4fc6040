/*
 * Turns what the active display adapter holds into a new RGB image. render_screen chooses by the
 * BIOS's active display, then by graphics or text, and the chosen renderer asks the adapter for
 * each pixel or character. Images start black, so the Hercules and text renderers write only lit
 * pixels. No state is kept between calls.
 */
#include "pc/renderer.h"

#include <array>

#include "pc/font8x8.h"
#include "pc/pc.h"

namespace pc {

namespace {
constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kTextCellWidth = 8;
constexpr int kTextCellHeight = 16;  // the 8x8 glyph with every row shown twice
constexpr int kTextCellBytes = 2;
constexpr uint8_t kFirstCharacterWithoutGlyph = 128;
constexpr uint8_t kDacMax = 63;

// Mode 05h with the colour burst off: the four levels as greys.
constexpr std::array<uint8_t, 4> kCgaGreys = {0x00, 0x55, 0xAA, 0xFF};
constexpr std::array<uint8_t, 3> kTextForeground = {0xAA, 0xAA, 0xAA};
constexpr std::array<uint8_t, 3> kWhite = {0xFF, 0xFF, 0xFF};

RgbImage blank_image(int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  return image;
}

// There is no bounds check: x and y must lie inside the image.
void put(RgbImage& image, int x, int y, const std::array<uint8_t, 3>& colour) {
  uint8_t* pixel = image.at(x, y);
  pixel[0] = colour[0];
  pixel[1] = colour[1];
  pixel[2] = colour[2];
}

// Widens 0 to 63 onto 0 to 255, rounding down: 63 gives 255 and 32 gives 8160 / 63 = 129. The cast
// would wrap a larger value: 64 gives 259, stored as 3.
uint8_t scale_dac(uint8_t value) { return static_cast<uint8_t>(value * 255 / kDacMax); }

// Each pixel's colour goes through the attribute palette to a DAC entry.
RgbImage render_planar(const VgaAdapter& vga, int width, int height) {
  // Resolved once per image, so a pixel costs one lookup; vga.pixel must return less than 16.
  std::array<std::array<uint8_t, 3>, 16> colours{};
  for (int colour = 0; colour < 16; ++colour) {
    const auto dac = vga.dac_register(vga.palette_register(colour));
    colours[colour] = {scale_dac(dac[0]), scale_dac(dac[1]), scale_dac(dac[2])};
  }
  RgbImage image = blank_image(width, height);
  // Eight pixels to a byte: a width of 640 gives 80.
  const int bytes_per_row = width / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) put(image, x, y, colours[vga.pixel(x, y, bytes_per_row)]);
  }
  return image;
}

RgbImage render_cga_graphics(const CgaAdapter& cga) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 200;
  RgbImage image = blank_image(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t grey = kCgaGreys[cga.pixel(x, y)];
      put(image, x, y, {grey, grey, grey});
    }
  }
  return image;
}

RgbImage render_hercules_graphics(const HerculesAdapter& hercules) {
  RgbImage image = blank_image(HerculesAdapter::kWidth, HerculesAdapter::kHeight);
  for (int y = 0; y < HerculesAdapter::kHeight; ++y) {
    for (int x = 0; x < HerculesAdapter::kWidth; ++x) {
      if (hercules.pixel(x, y)) put(image, x, y, kWhite);
    }
  }
  return image;
}

// 80x25 character and attribute pairs from `read_memory` (offset 0 the top-left cell).
template <typename Memory>
RgbImage render_text(const Memory& memory) {
  RgbImage image = blank_image(kTextColumns * kTextCellWidth, kTextRows * kTextCellHeight);
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      // Row 1, column 2 is at (80 + 2) x 2 = 164; the attribute at 165 is not read, so text has
      // one colour throughout.
      const uint8_t character =
          memory.read_memory(static_cast<uint32_t>((row * kTextColumns + column) * kTextCellBytes));
      if (character >= kFirstCharacterWithoutGlyph) continue;
      for (int line = 0; line < kTextCellHeight; ++line) {
        const uint8_t bits = kFont8x8[static_cast<size_t>(character) * 8 + static_cast<size_t>(line / 2)];
        for (int bit = 0; bit < kTextCellWidth; ++bit) {
          // The top bit is the leftmost pixel: 0x81 lights columns 0 and 7 of the cell.
          if ((bits >> (7 - bit)) & 1) {
            put(image, column * kTextCellWidth + bit, row * kTextCellHeight + line, kTextForeground);
          }
        }
      }
    }
  }
  return image;
}
}  // namespace

RgbImage render_screen(const Pc& pc) {
  const VideoBios& bios = pc.video_bios();
  switch (bios.active_display()) {
    case ActiveDisplay::Vga:
      return render_planar(pc.vga(), bios.width(), bios.height());
    case ActiveDisplay::Hercules:
      if (pc.hercules().graphics_on()) return render_hercules_graphics(pc.hercules());
      return render_text(pc.hercules());
    case ActiveDisplay::Cga:
      break;
  }
  // The other displays have returned by now; a CGA mode other than this one is drawn as 80x25
  // text.
  if (bios.mode() == VideoBios::kCgaGraphicsMode) return render_cga_graphics(pc.cga());
  return render_text(pc.cga());
}

}  // namespace pc
