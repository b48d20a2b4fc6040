#include "pc/video/vga_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "pc/pc.h"

namespace {

using pc::VgaAdapter;

constexpr int kBytesPerRow = 80;

class VgaAdapterTest : public ::testing::Test {
 protected:
  void graphics(uint8_t index, uint8_t value) {
    vga.write_port(VgaAdapter::kGraphicsIndex, index);
    vga.write_port(VgaAdapter::kGraphicsData, value);
  }
  void map_mask(uint8_t value) {
    vga.write_port(VgaAdapter::kSequencerIndex, VgaAdapter::kMapMask);
    vga.write_port(VgaAdapter::kSequencerData, value);
  }
  // Gives the eight pixels of the byte at (8, 3) the colours 1, 3, 5, ..., 15 so that every
  // plane holds a different pattern.
  void paint_neighbours() {
    for (int i = 0; i < 8; ++i) vga.set_pixel(8 + i, 3, kBytesPerRow, static_cast<uint8_t>(2 * i + 1));
  }
  uint8_t neighbour_colour(int i) const { return static_cast<uint8_t>(2 * i + 1); }
  // The station's write-mode-2 pixel write: bit mask, mode 0Ah, all planes, latch read, write.
  void write_mode_2(int x, int y, uint8_t pattern, uint8_t level) {
    const uint32_t offset = static_cast<uint32_t>(y * kBytesPerRow + x / 8);
    graphics(VgaAdapter::kBitMask, static_cast<uint8_t>(pattern >> (x % 8)));
    graphics(VgaAdapter::kMode, 0x0A);
    map_mask(0x0F);
    vga.read_memory(offset);
    vga.write_memory(offset, level);
    graphics(VgaAdapter::kDataRotate, 0);
    graphics(VgaAdapter::kBitMask, 0xFF);
    graphics(VgaAdapter::kMode, 0);
  }

  VgaAdapter vga;
};

TEST_F(VgaAdapterTest, WriteMode2ChangesOnlyTheMaskedPixelsInEveryPlane) {
  struct Case {
    uint8_t pattern;
    int position;  // x mod 8
    uint8_t written;
    uint8_t changed_bits;  // pixels of the byte that take the level, bit 7 leftmost
  };
  const Case cases[] = {
      {0xC0, 7, 0x09, 0x01},                       // a two-pixel run at the right edge keeps to its byte
      {0xF0, 5, 0x06, 0x07},                       // four-pixel run: x, x+1, x+2
      {0x80, 0, 0x00, 0x80},                       // point write at the left edge
      {0xC0, 0, 0x0F, 0xC0}, {0x80, 3, 20, 0x10},  // only the low four bits reach the planes: 20 writes 4
  };
  for (const Case& c : cases) {
    paint_neighbours();
    write_mode_2(8 + c.position, 3, c.pattern, c.written);
    for (int i = 0; i < 8; ++i) {
      const bool changed = (c.changed_bits >> (7 - i)) & 1;
      const uint8_t expected = changed ? (c.written & 0x0F) : neighbour_colour(i);
      EXPECT_EQ(vga.pixel(8 + i, 3, kBytesPerRow), expected)
          << "pattern " << int{c.pattern} << " at x%8=" << c.position << ", pixel " << i;
    }
    EXPECT_EQ(vga.graphics_register(VgaAdapter::kBitMask), 0xFF);
    EXPECT_EQ(vga.graphics_register(VgaAdapter::kMode), 0);
  }
}

TEST_F(VgaAdapterTest, PlaneSelectionReadsAndWritesOnePlaneWhole) {
  const uint32_t offset = 1234;
  for (int plane = 0; plane < 4; ++plane) {
    graphics(VgaAdapter::kReadMapSelect, static_cast<uint8_t>(plane));
    map_mask(static_cast<uint8_t>(1 << plane));
    vga.write_memory(offset, static_cast<uint8_t>(0x11 * (plane + 1)));
  }
  for (int plane = 0; plane < 4; ++plane) {
    EXPECT_EQ(vga.plane_byte(plane, offset), 0x11 * (plane + 1));
    graphics(VgaAdapter::kReadMapSelect, static_cast<uint8_t>(plane));
    EXPECT_EQ(vga.read_memory(offset), 0x11 * (plane + 1)) << "plane " << plane;
  }
  EXPECT_EQ(vga.plane_byte(0, offset + 1), 0);
}

TEST_F(VgaAdapterTest, WriteMode0AppliesRotateFunctionAndBitMaskAgainstTheLatches) {
  struct Case {
    uint8_t rotate_function;  // register 3
    uint8_t bit_mask;
    uint8_t written;
    uint8_t stored;  // with latch 0xF0
  };
  const Case cases[] = {
      {0x00, 0xFF, 0x3C, 0x3C},  // replace
      {0x08, 0xFF, 0x3C, 0x30},  // AND
      {0x10, 0xFF, 0x3C, 0xFC},  // OR
      {0x18, 0xFF, 0x3C, 0xCC},  // XOR
      {0x04, 0xFF, 0x3C, 0xC3},  // rotate right by 4
      {0x00, 0x0F, 0x3C, 0xFC},  // high nibble from the latch, low nibble written
      {0x18, 0x81, 0xFF, 0x71},  // XOR only at the two edge bits
  };
  for (const Case& c : cases) {
    vga.set_plane_byte(0, 0, 0xF0);
    map_mask(0x01);
    vga.read_memory(0);
    graphics(VgaAdapter::kDataRotate, c.rotate_function);
    graphics(VgaAdapter::kBitMask, c.bit_mask);
    vga.write_memory(0, c.written);
    EXPECT_EQ(vga.plane_byte(0, 0), c.stored) << "function " << int{c.rotate_function};
  }
}

TEST_F(VgaAdapterTest, SetResetFillsEnabledPlanesAndMapMaskGuardsTheOthers) {
  graphics(VgaAdapter::kEnableSetReset, 0x07);
  graphics(VgaAdapter::kSetReset, 0x05);
  map_mask(0x0B);  // plane 2 not written
  vga.set_plane_byte(2, 10, 0x5A);
  vga.write_memory(10, 0xC3);
  EXPECT_EQ(vga.plane_byte(0, 10), 0xFF);  // set/reset bit 0 set
  EXPECT_EQ(vga.plane_byte(1, 10), 0x00);  // set/reset bit 1 clear
  EXPECT_EQ(vga.plane_byte(2, 10), 0x5A);  // map mask kept it
  EXPECT_EQ(vga.plane_byte(3, 10), 0xC3);  // set/reset not enabled: processor data
}

TEST_F(VgaAdapterTest, WriteMode1CopiesTheLatches) {
  for (int plane = 0; plane < 4; ++plane) vga.set_plane_byte(plane, 100, static_cast<uint8_t>(0x10 + plane));
  graphics(VgaAdapter::kMode, 0x01);
  vga.read_memory(100);
  vga.write_memory(200, 0x00);
  for (int plane = 0; plane < 4; ++plane) EXPECT_EQ(vga.plane_byte(plane, 200), 0x10 + plane);
}

TEST_F(VgaAdapterTest, ReadMode1ComparesTheColourInTheCaredPlanes) {
  for (int i = 0; i < 8; ++i) vga.set_pixel(i, 0, kBytesPerRow, static_cast<uint8_t>(i < 4 ? 5 : 4 + i));
  // Colours: 5 5 5 5 8 9 10 11.
  struct Case {
    uint8_t compare;
    uint8_t dont_care;
    uint8_t result;
  };
  const Case cases[] = {
      {5, 0x0F, 0xF0},   // exactly colour 5
      {9, 0x0F, 0x04},   // exactly colour 9
      {1, 0x01, 0xF5},   // only plane 0: the odd colours
      {0, 0x00, 0xFF},   // no plane cared for: everything matches
      {12, 0x0C, 0x00},  // planes 2 and 3 both set: none
  };
  graphics(VgaAdapter::kMode, 0x08);
  for (const Case& c : cases) {
    graphics(VgaAdapter::kColourCompare, c.compare);
    graphics(VgaAdapter::kColourDontCare, c.dont_care);
    EXPECT_EQ(vga.read_memory(0), c.result) << "compare " << int{c.compare} << " care " << int{c.dont_care};
  }
}

// A clear zeros only the stretches written since the last one: each way of writing the planes
// makes the next clear count.
TEST_F(VgaAdapterTest, ClearingAfterAnyWriteLeavesEveryPlaneBlank) {
  struct Case {
    const char* name;
    void (*write)(VgaAdapter&);
  };
  const Case cases[] = {
      {"processor write", [](VgaAdapter& v) { v.write_memory(0x1234, 0xA5); }},
      {"plane byte", [](VgaAdapter& v) { v.set_plane_byte(3, 0xFFFF, 0x80); }},
      {"four planes' bytes", [](VgaAdapter& v) { v.set_plane_bytes(0x8000, 0x01000000); }},
      {"pixel", [](VgaAdapter& v) { v.set_pixel(639, 479, kBytesPerRow, 0x0F); }},
      {"reset, then a write",
       [](VgaAdapter& v) {
         v.reset();
         v.write_memory(0, 0xFF);
       }},
  };
  for (const Case& c : cases) {
    vga.clear_planes();
    c.write(vga);
    bool written = false;
    for (int plane = 0; plane < 4; ++plane) {
      for (const uint8_t byte : vga.plane_bytes(plane)) written |= byte != 0;
    }
    ASSERT_TRUE(written) << c.name;
    vga.clear_planes();
    for (int plane = 0; plane < 4; ++plane) {
      for (const uint8_t byte : vga.plane_bytes(plane)) ASSERT_EQ(byte, 0) << c.name << ", plane " << plane;
    }
  }
}

// The clear of the stretches written against the clear of every byte, after writes of every
// kind: random register states, single bytes at the stretches' edges and the window's end,
// blocks across several stretches, pixels, and several clears with nothing written between.
TEST(VgaClear, OfTheWrittenStretchesMatchesClearingEveryByte) {
  std::mt19937 random(2212);
  const auto quick_adapter = std::make_unique<VgaAdapter>();
  const auto reference_adapter = std::make_unique<VgaAdapter>();
  VgaAdapter& quick = *quick_adapter;
  VgaAdapter& reference = *reference_adapter;
  const auto both = [&](auto write) {
    write(quick);
    write(reference);
  };
  const auto offset_anywhere = [&] {
    switch (random() % 4) {
      case 0:
        return static_cast<uint32_t>((random() % 64) * 0x400 + (random() % 2 ? 0x3FF : 0));  // an edge
      case 1:
        return static_cast<uint32_t>(VgaAdapter::kPlaneBytes - 1 - random() % 4);
      default:
        return static_cast<uint32_t>(random() % VgaAdapter::kPlaneBytes);
    }
  };
  for (int round = 0; round < 300; ++round) {
    const int writes = static_cast<int>(random() % 6);
    for (int w = 0; w < writes; ++w) {
      const uint32_t offset = offset_anywhere();
      const auto value = static_cast<uint8_t>(random() | 1);
      switch (random() % 6) {
        case 0: {
          const auto mode = static_cast<uint8_t>(random() % 4);
          const auto set_reset = static_cast<uint8_t>(random() % 16);
          both([&](VgaAdapter& v) {
            v.write_port(VgaAdapter::kGraphicsIndex, VgaAdapter::kMode);
            v.write_port(VgaAdapter::kGraphicsData, mode);
            v.write_port(VgaAdapter::kGraphicsIndex, VgaAdapter::kSetReset);
            v.write_port(VgaAdapter::kGraphicsData, set_reset);
            v.write_memory(offset, value);
            v.reset_registers();
          });
          break;
        }
        case 1: {
          std::vector<uint8_t> bytes(1 + random() % 5000, value);
          const uint32_t start =
              std::min<uint32_t>(offset, VgaAdapter::kPlaneBytes - static_cast<uint32_t>(bytes.size()));
          both([&](VgaAdapter& v) { v.write_memory_block(start, bytes); });
          break;
        }
        case 2: {
          const int plane = static_cast<int>(random() % 4);
          both([&](VgaAdapter& v) { v.set_plane_byte(plane, offset, value); });
          break;
        }
        case 4: {
          const auto bytes = static_cast<uint32_t>(random());
          both([&](VgaAdapter& v) { v.set_plane_bytes(offset, bytes); });
          break;
        }
        case 3: {
          const int x = static_cast<int>(random() % 640);
          const int y = static_cast<int>(random() % 480);
          both([&](VgaAdapter& v) { v.set_pixel(x, y, kBytesPerRow, 0x0F); });
          break;
        }
        default:
          both([&](VgaAdapter& v) { v.write_memory(offset, value); });
          break;
      }
    }
    quick.clear_planes();
    reference.clear_every_plane_byte();
    for (int plane = 0; plane < 4; ++plane) {
      ASSERT_EQ(quick.plane_bytes(plane), reference.plane_bytes(plane))
          << "round " << round << " plane " << plane;
    }
  }
}

TEST_F(VgaAdapterTest, FourPlanesBytesAtOnceGoEachToItsPlane) {
  vga.set_plane_bytes(0x10005, 0x84030201);  // the window's offsets wrap as everywhere
  for (int plane = 0; plane < 4; ++plane) EXPECT_EQ(vga.plane_byte(plane, 5), plane == 3 ? 0x84 : plane + 1);
  EXPECT_EQ(vga.pixel(40, 0, kBytesPerRow), 0b1000);  // bit 7 of byte 5: only plane 3's is set
  EXPECT_EQ(vga.pixel(47, 0, kBytesPerRow), 0b0101);  // bit 0: planes 0 and 2

  // A column of them, as a text cell's lines go, against one at a time: across the window's end
  // too, then cleared.
  const std::array<uint32_t, 5> words = {0x11223344, 0x01020304, 0xFF00FF00, 0x80, 0x7F000000};
  vga.clear_planes();
  for (const uint32_t start : {0x0100u, 0xFF60u}) {
    VgaAdapter one_at_a_time;
    vga.set_plane_bytes_down(start, kBytesPerRow, words);
    for (size_t i = 0; i < words.size(); ++i)
      one_at_a_time.set_plane_bytes(start + static_cast<uint32_t>(i) * kBytesPerRow, words[i]);
    for (int plane = 0; plane < 4; ++plane)
      ASSERT_EQ(vga.plane_bytes(plane), one_at_a_time.plane_bytes(plane));
    vga.clear_planes();
    for (int plane = 0; plane < 4; ++plane) {
      for (const uint8_t byte : vga.plane_bytes(plane)) ASSERT_EQ(byte, 0) << start;
    }
  }
}

TEST_F(VgaAdapterTest, RegistersReadBackThroughTheirPorts) {
  graphics(VgaAdapter::kBitMask, 0x42);
  EXPECT_EQ(vga.read_port(VgaAdapter::kGraphicsIndex), VgaAdapter::kBitMask);
  EXPECT_EQ(vga.read_port(VgaAdapter::kGraphicsData), 0x42);
  map_mask(0xF3);
  EXPECT_EQ(vga.read_port(VgaAdapter::kSequencerData), 0x03);  // four planes, four bits
  EXPECT_EQ(vga.map_mask(), 0x03);
}

TEST_F(VgaAdapterTest, ResetRegistersGivesTheModeSetDefaults) {
  graphics(VgaAdapter::kMode, 0x0A);
  graphics(VgaAdapter::kBitMask, 0x01);
  graphics(VgaAdapter::kEnableSetReset, 0x0F);
  graphics(VgaAdapter::kReadMapSelect, 3);
  map_mask(0x02);
  vga.reset_registers();
  EXPECT_EQ(vga.map_mask(), 0x0F);
  EXPECT_EQ(vga.graphics_register(VgaAdapter::kMode), 0);
  EXPECT_EQ(vga.graphics_register(VgaAdapter::kBitMask), 0xFF);
  EXPECT_EQ(vga.graphics_register(VgaAdapter::kEnableSetReset), 0);
  EXPECT_EQ(vga.graphics_register(VgaAdapter::kReadMapSelect), 0);
  EXPECT_EQ(vga.graphics_register(VgaAdapter::kDataRotate), 0);
}

TEST_F(VgaAdapterTest, DefaultPaletteIsTheEgaSixteenColours) {
  struct Case {
    int colour;
    uint8_t palette;
    std::array<uint8_t, 3> rgb;
  };
  const Case cases[] = {
      {0, 0x00, {0, 0, 0}},    {1, 0x01, {0, 0, 42}},    {6, 0x14, {42, 21, 0}},   {7, 0x07, {42, 42, 42}},
      {8, 0x38, {21, 21, 21}}, {12, 0x3C, {63, 21, 21}}, {14, 0x3E, {63, 63, 21}}, {15, 0x3F, {63, 63, 63}},
  };
  vga.set_palette_register(15, 0);
  vga.set_dac_register(63, 1, 2, 3);
  vga.load_default_palette();
  for (const Case& c : cases) {
    EXPECT_EQ(vga.palette_register(c.colour), c.palette) << "colour " << c.colour;
    EXPECT_EQ(vga.dac_register(vga.palette_register(c.colour)), c.rgb) << "colour " << c.colour;
  }
}

TEST_F(VgaAdapterTest, DacKeepsSixBitsAColour) {
  vga.set_dac_register(3, 0xFF, 0x40, 0x3F);
  EXPECT_EQ(vga.dac_register(3), (std::array<uint8_t, 3>{0x3F, 0x00, 0x3F}));
}

TEST_F(VgaAdapterTest, PlanarPixelLayout) {
  vga.set_pixel(13, 2, 40, 0x0A);  // byte 2 * 40 + 1, bit 7 - 5
  EXPECT_EQ(vga.plane_byte(0, 81), 0x00);
  EXPECT_EQ(vga.plane_byte(1, 81), 0x04);
  EXPECT_EQ(vga.plane_byte(2, 81), 0x00);
  EXPECT_EQ(vga.plane_byte(3, 81), 0x04);
  EXPECT_EQ(vga.pixel(13, 2, 40), 0x0A);
  EXPECT_EQ(vga.pixel(12, 2, 40), 0);
}

}  // namespace

namespace {

// A block written at once against the same bytes through write_memory one by one: the usual
// state (each enabled plane takes the byte) and random register states, planes, latches and
// offsets, up to the window's end; and on the PC, blocks inside the window, across its edges
// and wrapping within their segment.
TEST(VgaBlockWrite, MatchesWritingByteByByte) {
  std::mt19937 random(1508);
  const auto fill_randomly = [&](VgaAdapter& a, VgaAdapter& b) {
    for (int plane = 0; plane < 4; ++plane) {
      for (uint32_t offset = 0; offset < VgaAdapter::kPlaneBytes;
           offset += 1 + static_cast<uint32_t>(random() % 512)) {
        const auto value = static_cast<uint8_t>(random());
        a.set_plane_byte(plane, offset, value);
        b.set_plane_byte(plane, offset, value);
      }
    }
  };
  for (int trial = 0; trial < 200; ++trial) {
    const auto block_adapter = std::make_unique<VgaAdapter>();
    const auto reference_adapter = std::make_unique<VgaAdapter>();
    VgaAdapter& block = *block_adapter;
    VgaAdapter& byte_by_byte = *reference_adapter;
    fill_randomly(block, byte_by_byte);
    const auto both_ports = [&](uint16_t port, uint8_t value) {
      block.write_port(port, value);
      byte_by_byte.write_port(port, value);
    };
    const bool usual = trial % 2 == 0;
    const std::array<std::pair<uint8_t, uint8_t>, 5> registers = {{
        {VgaAdapter::kMode, static_cast<uint8_t>(usual ? 0 : random() % 4)},
        {VgaAdapter::kDataRotate, static_cast<uint8_t>(usual ? 0 : random() % 32)},
        {VgaAdapter::kEnableSetReset, static_cast<uint8_t>(usual ? 0 : random() % 16)},
        {VgaAdapter::kSetReset, static_cast<uint8_t>(random() % 16)},
        {VgaAdapter::kBitMask, static_cast<uint8_t>(usual || random() % 2 ? 0xFF : random())},
    }};
    for (const auto& [index, value] : registers) {
      both_ports(VgaAdapter::kGraphicsIndex, index);
      both_ports(VgaAdapter::kGraphicsData, value);
    }
    both_ports(VgaAdapter::kSequencerIndex, VgaAdapter::kMapMask);
    both_ports(VgaAdapter::kSequencerData, static_cast<uint8_t>(random() % 16));
    const uint32_t latch_offset = random() % VgaAdapter::kPlaneBytes;
    block.load_latches(latch_offset);
    byte_by_byte.load_latches(latch_offset);
    std::vector<uint8_t> bytes(random() % 4 == 0 ? 38400 : random() % 300);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    const uint32_t offset = static_cast<uint32_t>(random() % 3 == 0 ? VgaAdapter::kPlaneBytes - random() % 400
                                                                    : random() % VgaAdapter::kPlaneBytes);
    block.write_memory_block(offset, bytes);
    for (size_t i = 0; i < bytes.size(); ++i)
      byte_by_byte.write_memory(offset + static_cast<uint32_t>(i), bytes[i]);
    for (int plane = 0; plane < 4; ++plane) {
      ASSERT_EQ(block.plane_bytes(plane), byte_by_byte.plane_bytes(plane))
          << "trial " << trial << " plane " << plane;
    }
  }

  struct Case {
    uint16_t segment;
    uint16_t offset;
    size_t count;
  };
  const Case cases[] = {
      {0xA000, 0x0000, 38400},   // a plane of the picture
      {0xA000, 0xFF00, 0x200},   // wraps to the window's start
      {0x9FF0, 0x0000, 0x200},   // from plain memory into the window
      {0xAFF0, 0x0000, 0x200},   // from the window into the next one
      {0x0040, 0x0060, 0x20},    // over the BIOS tick count
      {0x9100, 0xF000, 0x2000},  // into the window, then wrapping to below it
  };
  for (const Case& c : cases) {
    const auto block_pc = std::make_unique<pc::Pc>();
    const auto reference_pc = std::make_unique<pc::Pc>();
    pc::Pc& block = *block_pc;
    pc::Pc& byte_by_byte = *reference_pc;
    std::vector<uint8_t> bytes(c.count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    block.write_block(c.segment, c.offset, bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
      byte_by_byte.write8(c.segment, static_cast<uint16_t>(c.offset + i), bytes[i]);
    }
    for (int plane = 0; plane < 4; ++plane) {
      ASSERT_EQ(block.vga().plane_bytes(plane), byte_by_byte.vga().plane_bytes(plane))
          << c.segment << ":" << c.offset;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto offset = static_cast<uint16_t>(c.offset + i);
      ASSERT_EQ(block.read8(c.segment, offset), byte_by_byte.read8(c.segment, offset))
          << c.segment << ":" << offset;
    }
    ASSERT_EQ(block.bios_tick_count(), byte_by_byte.bios_tick_count());
  }
}

}  // namespace
