#include "pc/video/video_bios.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "pc/pc.h"
#include "pc/video/font8x8.h"

namespace {

using pc::ActiveDisplay;
using pc::VideoBios;

constexpr uint16_t kBda = pc::kBiosDataSegment;

uint8_t glyph_row(char character, int row) { return pc::kFont8x8[static_cast<size_t>(character) * 8 + row]; }

class VideoBiosTest : public ::testing::Test {
 protected:
  void type(std::string_view text) {
    for (char c : text) bios.teletype(static_cast<uint8_t>(c));
  }
  void expect_cursor(int row, int column) {
    EXPECT_EQ(bios.cursor().row, row);
    EXPECT_EQ(bios.cursor().column, column);
    EXPECT_EQ(pc.read8(kBda, 0x50), column);
    EXPECT_EQ(pc.read8(kBda, 0x51), row);
  }
  // The byte of scan line `line` of text cell (row, column) in every plane, or -1 if they differ.
  int planar_cell_byte(int row, int column, int line) {
    const uint32_t offset =
        static_cast<uint32_t>((row * bios.cell_height() + line) * (bios.width() / 8) + column);
    const uint8_t first = pc.vga().plane_byte(0, offset);
    for (int plane = 1; plane < 4; ++plane) {
      if (pc.vga().plane_byte(plane, offset) != first) return -1;
    }
    return first;
  }
  // The station's Hercules graphics set-up through the ports.
  void switch_hercules_graphics_on() {
    pc.out8(pc::HerculesAdapter::kModeControl, 0x02);
    pc.out8(pc::HerculesAdapter::kConfiguration, 0x01);
    pc.out8(pc::HerculesAdapter::kModeControl, 0x0A);
  }

  pc::Pc pc;
  VideoBios& bios = pc.video_bios();
};

TEST_F(VideoBiosTest, PowersOnInColourTextModeCleared) {
  EXPECT_EQ(bios.mode(), VideoBios::kTextMode);
  EXPECT_EQ(bios.get_mode(), VideoBios::kTextMode);
  EXPECT_EQ(bios.active_display(), ActiveDisplay::Cga);
  EXPECT_EQ(pc.read8(kBda, pc::kBdaVideoMode), 0x03);
  expect_cursor(0, 0);
  for (uint32_t offset : {0u, 2u, 3998u}) {
    EXPECT_EQ(pc.cga().read_memory(offset), 0x20);
    EXPECT_EQ(pc.cga().read_memory(offset + 1), 0x07);
  }
}

TEST_F(VideoBiosTest, ModeSetGivesTheGeometryOfEachMode) {
  struct Case {
    uint8_t requested;
    ActiveDisplay display;
    uint8_t reported;  // get-mode and the BIOS data area
    int width;
    int height;
    int columns;
    int rows;
    int cell;
  };
  const Case cases[] = {
      {0x12, ActiveDisplay::Vga, 0x12, 640, 480, 80, 30, 16},
      {0x10, ActiveDisplay::Vga, 0x10, 640, 350, 80, 25, 14},
      {0x0E, ActiveDisplay::Vga, 0x0E, 640, 200, 80, 25, 8},
      {0x0D, ActiveDisplay::Vga, 0x0D, 320, 200, 40, 25, 8},
      {0x05, ActiveDisplay::Cga, 0x05, 320, 200, 40, 25, 8},
      {0x03, ActiveDisplay::Cga, 0x03, 0, 0, 80, 25, 16},
      {0x40, ActiveDisplay::Hercules, 0x07, 0, 0, 80, 25, 16},  // the card is still in text
      {0x13, ActiveDisplay::Cga, 0x03, 0, 0, 80, 25, 16},       // not on this PC: text
  };
  for (const Case& c : cases) {
    bios.set_cursor(4, 4);
    bios.set_mode(c.requested);
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int{c.requested});
    EXPECT_EQ(bios.active_display(), c.display);
    EXPECT_EQ(bios.get_mode(), c.reported);
    EXPECT_EQ(pc.read8(kBda, pc::kBdaVideoMode), c.reported);
    EXPECT_EQ(bios.width(), c.width);
    EXPECT_EQ(bios.height(), c.height);
    EXPECT_EQ(bios.text_columns(), c.columns);
    EXPECT_EQ(bios.text_rows(), c.rows);
    EXPECT_EQ(bios.cell_height(), c.cell);
    expect_cursor(0, 0);
  }
}

TEST_F(VideoBiosTest, HerculesGraphicsScreenOnceTheStationSwitchesItOn) {
  bios.set_mode(VideoBios::kHerculesMode);
  EXPECT_FALSE(pc.hercules().graphics_on());
  switch_hercules_graphics_on();
  EXPECT_EQ(bios.width(), 720);
  EXPECT_EQ(bios.height(), 348);
  EXPECT_EQ(bios.text_columns(), 90);
  EXPECT_EQ(bios.text_rows(), 43);
  EXPECT_EQ(bios.cell_height(), 8);
}

TEST_F(VideoBiosTest, VgaModeSetClearsPlanesAndRestoresRegistersAndPalette) {
  bios.set_mode(0x12);
  pc.vga().set_pixel(100, 100, 80, 9);
  pc.out8(pc::VgaAdapter::kGraphicsIndex, pc::VgaAdapter::kMode);
  pc.out8(pc::VgaAdapter::kGraphicsData, 0x0A);
  pc.out8(pc::VgaAdapter::kSequencerIndex, pc::VgaAdapter::kMapMask);
  pc.out8(pc::VgaAdapter::kSequencerData, 0x03);
  bios.set_palette_register(15, 0x00);
  bios.set_dac_register(5, 1, 2, 3);

  bios.set_mode(0x10);
  EXPECT_EQ(pc.vga().pixel(100, 100, 80), 0);
  EXPECT_EQ(pc.vga().graphics_register(pc::VgaAdapter::kMode), 0);
  EXPECT_EQ(pc.vga().map_mask(), 0x0F);
  EXPECT_EQ(pc.vga().palette_register(15), 0x3F);
  EXPECT_EQ(pc.vga().dac_register(0x3F), (std::array<uint8_t, 3>{63, 63, 63}));
  EXPECT_EQ(pc.vga().dac_register(5), (std::array<uint8_t, 3>{42, 0, 42}));
}

TEST_F(VideoBiosTest, ModeSetWithBit7KeepsVideoMemory) {
  bios.set_mode(0x12);
  pc.vga().set_pixel(3, 3, 80, 7);
  bios.set_mode(0x92);
  EXPECT_EQ(bios.mode(), 0x12);
  EXPECT_EQ(pc.vga().pixel(3, 3, 80), 7);
}

TEST_F(VideoBiosTest, ServicesCostOneCallEachAndTellTheObserver) {
  std::vector<uint8_t> modes_seen;
  pc.observer().mode_set = [&](uint8_t mode) { modes_seen.push_back(mode); };
  const pc::StationTime before = pc.clock().now();
  bios.set_mode(0x12);
  bios.get_mode();
  bios.set_cursor(1, 1);
  bios.write_pixel(0, 0, 1);
  EXPECT_EQ(pc.clock().now() - before, 4 * pc.clock().cpu().service_call);
  EXPECT_EQ(modes_seen, std::vector<uint8_t>{0x12});
  bios.teletype('A');
  EXPECT_EQ(pc.clock().now() - before, 4 * pc.clock().cpu().service_call);
}

TEST_F(VideoBiosTest, PoweredOffPcRefusesTheService) {
  pc.clock().request_power_off();
  EXPECT_THROW(bios.set_mode(0x12), pc::PowerOff);
}

TEST_F(VideoBiosTest, TeletypeInMode12DrawsGlyphCellsWithRowsDoubled) {
  bios.set_mode(0x12);
  pc.vga().set_pixel(1, 0, 80, 9);  // background of the first cell, overwritten by it
  type("AB");
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(planar_cell_byte(0, 0, line), glyph_row('A', line / 2)) << "line " << line;
    EXPECT_EQ(planar_cell_byte(0, 1, line), glyph_row('B', line / 2)) << "line " << line;
  }
  EXPECT_EQ(planar_cell_byte(1, 0, 0), 0);
  EXPECT_EQ(planar_cell_byte(0, 2, 0), 0);
  expect_cursor(0, 2);
}

TEST_F(VideoBiosTest, Mode10CellsAre14LinesWithTwoGlyphRowsSingle) {
  bios.set_mode(0x10);
  bios.set_cursor(1, 3);
  type("M");
  const std::array<int, 14> glyph_rows = {0, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 7};
  for (int line = 0; line < 14; ++line) {
    EXPECT_EQ(planar_cell_byte(1, 3, line), glyph_row('M', glyph_rows[line])) << "line " << line;
  }
  EXPECT_EQ(pc.vga().plane_byte(0, 14 * 80 + 3), glyph_row('M', 0));  // row 1 starts at line 14
}

TEST_F(VideoBiosTest, ControlCharactersMoveTheCursor) {
  struct Case {
    uint8_t row;
    uint8_t column;
    uint8_t character;
    int new_row;
    int new_column;
  };
  const Case cases[] = {
      {5, 10, '\r', 5, 0}, {5, 10, '\n', 6, 10}, {5, 10, '\b', 5, 9},
      {5, 0, '\b', 5, 0},  {5, 10, 0x07, 5, 10},  // the bell draws nothing
      {5, 79, 'x', 6, 0},                         // wrap at the end of the row
  };
  bios.set_mode(0x12);
  for (const Case& c : cases) {
    bios.set_cursor(c.row, c.column);
    bios.teletype(c.character);
    SCOPED_TRACE(testing::Message() << "character " << int{c.character});
    expect_cursor(c.new_row, c.new_column);
  }
  EXPECT_EQ(planar_cell_byte(5, 10, 2), 0);  // nothing of the bell
}

TEST_F(VideoBiosTest, LineFeedOnTheLastRowScrollsTheScreenUp) {
  bios.set_mode(0x12);
  type("T");
  bios.set_cursor(29, 0);
  type("X\n");
  expect_cursor(29, 1);
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(planar_cell_byte(28, 0, line), glyph_row('X', line / 2)) << "line " << line;
    EXPECT_EQ(planar_cell_byte(29, 0, line), 0) << "line " << line;
    EXPECT_EQ(planar_cell_byte(0, 0, line), 0) << "line " << line;  // T scrolled off the top
  }
}

TEST_F(VideoBiosTest, WrapOnTheLastRowScrollsToo) {
  bios.set_mode(0x0E);
  bios.set_cursor(24, 79);
  type("W");
  expect_cursor(24, 0);
  EXPECT_EQ(planar_cell_byte(23, 79, 0), glyph_row('W', 0));
}

TEST_F(VideoBiosTest, TextModeStoresCharacterAndAttributeAndScrolls) {
  type("QR");
  EXPECT_EQ(pc.cga().read_memory(0), 'Q');
  EXPECT_EQ(pc.cga().read_memory(1), 0x07);
  EXPECT_EQ(pc.cga().read_memory(2), 'R');
  bios.set_cursor(24, 0);
  type("Z\r\n");
  expect_cursor(24, 0);
  EXPECT_EQ(pc.cga().read_memory((23 * 80) * 2), 'Z');
  EXPECT_EQ(pc.cga().read_memory((24 * 80) * 2), 0x20);
  EXPECT_EQ(pc.cga().read_memory((24 * 80) * 2 + 1), 0x07);
  EXPECT_EQ(pc.cga().read_memory(0), 0x20);  // the first row scrolled away
}

TEST_F(VideoBiosTest, CgaGraphicsCellsAreWhiteLevel3OnBlack) {
  bios.set_mode(0x05);
  pc.cga().set_pixel(8 * 39 + 1, 8, 2);
  bios.set_cursor(1, 39);
  type("g");
  for (int line = 0; line < 8; ++line) {
    for (int bit = 0; bit < 8; ++bit) {
      const uint8_t expected = (glyph_row('g', line) >> (7 - bit)) & 1 ? 3 : 0;
      EXPECT_EQ(pc.cga().pixel(8 * 39 + bit, 8 + line), expected) << bit << "," << line;
    }
  }
  expect_cursor(2, 0);  // 40 columns
}

TEST_F(VideoBiosTest, HerculesDisplayTakesTextUntilGraphicsAreOnThenGlyphCells) {
  bios.set_mode(VideoBios::kHerculesMode);
  type("H");
  EXPECT_EQ(pc.hercules().read_memory(0), 'H');
  EXPECT_EQ(pc.hercules().read_memory(1), 0x07);
  switch_hercules_graphics_on();
  for (uint32_t offset = 0; offset < 0x8000; ++offset) pc.hercules().write_memory(offset, 0);
  bios.set_cursor(1, 2);
  type("k");
  for (int line = 0; line < 8; ++line) {
    EXPECT_EQ(pc.hercules().read_memory(pc.hercules().row_offset(8 + line) + 2), glyph_row('k', line));
  }
  bios.set_cursor(42, 89);
  type("e");
  expect_cursor(42, 0);  // 43 rows of 90 columns: the wrap scrolled
  EXPECT_EQ(pc.hercules().read_memory(pc.hercules().row_offset(0) + 2), glyph_row('k', 0));
}

TEST_F(VideoBiosTest, WritePixelSetsLowBitsOrXorsAndIgnoresOffScreen) {
  bios.set_mode(0x12);
  bios.write_pixel(5, 5, 0x0C);
  EXPECT_EQ(bios.read_pixel(5, 5), 0x0C);
  bios.write_pixel(5, 5, 0x83);  // XOR
  EXPECT_EQ(bios.read_pixel(5, 5), 0x0F);
  bios.write_pixel(6, 5, 0x1A);  // only the low four bits
  EXPECT_EQ(bios.read_pixel(6, 5), 0x0A);
  bios.write_pixel(640, 0, 0x0F);
  bios.write_pixel(0, 480, 0x0F);
  EXPECT_EQ(bios.read_pixel(0, 1), 0);
  EXPECT_EQ(bios.read_pixel(640, 0), 0);

  bios.set_mode(0x05);
  bios.write_pixel(10, 3, 0x06);
  EXPECT_EQ(bios.read_pixel(10, 3), 2);
  bios.write_pixel(10, 3, 0x83);
  EXPECT_EQ(bios.read_pixel(10, 3), 1);
  bios.write_pixel(320, 0, 3);
  EXPECT_EQ(pc.cga().read_memory(80), 0);
}

TEST_F(VideoBiosTest, PixelServicesDoNothingOnHerculesAndText) {
  bios.write_pixel(0, 0, 0x0F);
  EXPECT_EQ(pc.cga().read_memory(0), 0x20);
  EXPECT_EQ(bios.read_pixel(0, 0), 0);
  bios.set_mode(VideoBios::kHerculesMode);
  switch_hercules_graphics_on();
  for (uint32_t offset = 0; offset < 0x8000; ++offset) pc.hercules().write_memory(offset, 0);
  bios.write_pixel(0, 0, 1);
  EXPECT_EQ(pc.hercules().read_memory(0), 0);
  pc.hercules().set_pixel(1, 0, true);
  EXPECT_EQ(bios.read_pixel(1, 0), 0);
}

TEST_F(VideoBiosTest, PaletteAndDacServicesStoreIntoTheAdapter) {
  bios.set_mode(0x12);
  bios.set_palette_register(3, 0x07);
  bios.set_dac_register(7, 10, 20, 30);
  bios.set_palette_register(0x11, 0x05);  // overscan: not a palette register
  EXPECT_EQ(pc.vga().palette_register(3), 0x07);
  EXPECT_EQ(pc.vga().palette_register(1), 0x01);
  EXPECT_EQ(pc.vga().dac_register(7), (std::array<uint8_t, 3>{10, 20, 30}));
}

TEST_F(VideoBiosTest, AlternatePrintScreenPointsInterrupt5AtTheGraphicsRoutine) {
  EXPECT_FALSE(bios.alternate_print_screen());
  bios.select_alternate_print_screen();
  EXPECT_TRUE(bios.alternate_print_screen());
  EXPECT_EQ(pc.read16(0, 0x14), VideoBios::kGraphicsPrintScreenOffset);
  EXPECT_EQ(pc.read16(0, 0x16), VideoBios::kGraphicsPrintScreenSegment);
}

TEST_F(VideoBiosTest, CursorIsKeptInTheBiosDataArea) {
  bios.set_cursor(3, 7);
  expect_cursor(3, 7);
  const pc::CursorPosition cursor = bios.read_cursor();
  EXPECT_EQ(cursor.row, 3);
  EXPECT_EQ(cursor.column, 7);
}

}  // namespace
