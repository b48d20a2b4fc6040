#include "pc/video/renderer.h"

#include <array>
#include <cstring>

#include "pc/pc.h"
#include "pc/video/font8x8.h"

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

void put(RgbImage& image, int x, int y, const std::array<uint8_t, 3>& colour) {
  uint8_t* pixel = image.at(x, y);
  pixel[0] = colour[0];
  pixel[1] = colour[1];
  pixel[2] = colour[2];
}

uint8_t scale_dac(uint8_t value) { return static_cast<uint8_t>(value * 255 / kDacMax); }

// A plane byte's eight bits spread to the low bit of eight nibbles, the leftmost pixel in the
// highest nibble: the four planes' spreads, shifted by plane, give eight 4-bit colours at once.
constexpr std::array<uint32_t, 256> kSpreadBits = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    for (uint32_t bit = 0; bit < 8; ++bit) table[byte] |= (byte >> bit & 1) << (4 * bit);
  }
  return table;
}();

// The colours of the eight pixels of a plane byte offset, the leftmost in the highest nibble.
uint32_t eight_colours(const VgaAdapter& vga, uint32_t offset) {
  return kSpreadBits[vga.plane_byte(0, offset)] | kSpreadBits[vga.plane_byte(1, offset)] << 1 |
         kSpreadBits[vga.plane_byte(2, offset)] << 2 | kSpreadBits[vga.plane_byte(3, offset)] << 3;
}

using PlanarColours = std::array<std::array<uint8_t, 3>, 16>;

// Each pixel's colour goes through the attribute palette to a DAC entry.
PlanarColours planar_colours(const VgaAdapter& vga) {
  PlanarColours colours{};
  for (int colour = 0; colour < 16; ++colour) {
    const auto dac = vga.dac_register(vga.palette_register(colour));
    colours[colour] = {scale_dac(dac[0]), scale_dac(dac[1]), scale_dac(dac[2])};
  }
  return colours;
}

// Rows [top, bottom) of an EGA/VGA screen into `image`, which has the screen's size.
void render_planar_rows(const VgaAdapter& vga, const PlanarColours& colours, RgbImage& image, int top,
                        int bottom) {
  const int bytes_per_row = image.width / 8;
  uint8_t* out = image.at(0, top);
  const auto end = static_cast<uint32_t>(bottom * bytes_per_row);
  for (auto offset = static_cast<uint32_t>(top * bytes_per_row); offset < end; ++offset) {
    const uint32_t nibbles = eight_colours(vga, offset);
    for (int pixel = 7; pixel >= 0; --pixel) {
      const auto& rgb = colours[nibbles >> (4 * pixel) & 15];
      out[0] = rgb[0];
      out[1] = rgb[1];
      out[2] = rgb[2];
      out += 3;
    }
  }
}

RgbImage render_planar(const VgaAdapter& vga, int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 3);
  render_planar_rows(vga, planar_colours(vga), image, 0, height);
  return image;
}

// The rows in which two renderings differ (all of them when their sizes do).
RowBand changed_rows(const RgbImage& before, const RgbImage& after) {
  if (before.width != after.width || before.height != after.height) return {0, after.height};
  const auto row_bytes = static_cast<size_t>(after.width) * 3;
  RowBand changed;
  for (int y = 0; y < after.height; ++y) {
    if (std::memcmp(before.at(0, y), after.at(0, y), row_bytes) != 0) changed.add({y, y + 1});
  }
  return changed;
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
      const uint8_t character =
          memory.read_memory(static_cast<uint32_t>((row * kTextColumns + column) * kTextCellBytes));
      if (character >= kFirstCharacterWithoutGlyph) continue;
      for (int line = 0; line < kTextCellHeight; ++line) {
        const uint8_t bits = kFont8x8[static_cast<size_t>(character) * 8 + static_cast<size_t>(line / 2)];
        for (int bit = 0; bit < kTextCellWidth; ++bit) {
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
  if (bios.mode() == VideoBios::kCgaGraphicsMode) return render_cga_graphics(pc.cga());
  return render_text(pc.cga());
}

std::vector<uint8_t> screen_row_values(const Pc& pc, int y) {
  const VideoBios& bios = pc.video_bios();
  std::vector<uint8_t> values;
  switch (bios.active_display()) {
    case ActiveDisplay::Vga: {
      if (bios.mode() == VideoBios::kTextMode || y < 0 || y >= bios.height()) break;
      const VgaAdapter& vga = pc.vga();
      const int bytes_per_row = bios.width() / 8;
      values.reserve(static_cast<size_t>(bios.width()));
      for (auto offset = static_cast<uint32_t>(y * bytes_per_row);
           offset < static_cast<uint32_t>((y + 1) * bytes_per_row); ++offset) {
        const uint32_t nibbles = eight_colours(vga, offset);
        for (int pixel = 7; pixel >= 0; --pixel)
          values.push_back(static_cast<uint8_t>(nibbles >> (4 * pixel) & 15));
      }
      break;
    }
    case ActiveDisplay::Hercules:
      if (!pc.hercules().graphics_on() || y < 0 || y >= HerculesAdapter::kHeight) break;
      for (int x = 0; x < HerculesAdapter::kWidth; ++x) values.push_back(pc.hercules().pixel(x, y) ? 1 : 0);
      break;
    case ActiveDisplay::Cga: {
      constexpr int kWidth = 320;
      constexpr int kHeight = 200;
      if (bios.mode() != VideoBios::kCgaGraphicsMode || y < 0 || y >= kHeight) break;
      for (int x = 0; x < kWidth; ++x) values.push_back(pc.cga().pixel(x, y));
      break;
    }
  }
  return values;
}

RowBand ScreenFollower::update(const Pc& pc) {
  const VideoBios& bios = pc.video_bios();
  if (bios.active_display() != ActiveDisplay::Vga) {
    planar_ = false;
    RgbImage fresh = render_screen(pc);
    const RowBand changed = changed_rows(image_, fresh);
    image_ = std::move(fresh);
    return changed;
  }
  const VgaAdapter& vga = pc.vga();
  const int width = bios.width();
  const int height = bios.height();
  const auto row_bytes = static_cast<uint32_t>(width / 8);
  const auto screen_bytes = row_bytes * static_cast<uint32_t>(height);
  const Colours colours = planar_colours(vga);
  const bool redraw_all = !planar_ || image_.width != width || image_.height != height || colours != colours_;
  if (redraw_all) {
    planar_ = true;
    colours_ = colours;
    image_ = render_planar(vga, width, height);
    planes_.resize(4 * static_cast<size_t>(screen_bytes));
  }
  RowBand changed = redraw_all ? RowBand{0, height} : RowBand{};
  for (int y = 0; y < height; ++y) {
    const uint32_t first = static_cast<uint32_t>(y) * row_bytes;
    bool row_changed = false;
    for (int plane = 0; plane < 4; ++plane) {
      uint8_t* kept = &planes_[static_cast<size_t>(plane) * screen_bytes + first];
      const uint8_t* now = &vga.plane_bytes(plane)[first];
      if (std::memcmp(kept, now, row_bytes) != 0) {
        std::memcpy(kept, now, row_bytes);
        row_changed = true;
      }
    }
    if (row_changed && !redraw_all) {
      render_planar_rows(vga, colours_, image_, y, y + 1);
      changed.add({y, y + 1});
    }
  }
  return changed;
}

}  // namespace pc
