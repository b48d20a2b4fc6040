#include "pc/video/video_bios.h"

#include <array>
#include <span>

#include "pc/pc.h"
#include "pc/video/font8x8.h"

namespace pc {

namespace {
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kFirstCharacterWithoutGlyph = 128;  // the upper half has no table in this PC

constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kTextCellHeight = 16;  // what the renderer draws a text cell with
constexpr int kTextCellBytes = 2;    // character, then attribute
constexpr int kGlyphRows = 8;
constexpr int kLargestCellHeight = 16;

constexpr uint8_t kPlanarForeground = 15;
constexpr uint8_t kCgaForeground = 3;
constexpr uint8_t kPlanarColourMask = 0x0F;
constexpr uint8_t kCgaLevelMask = 0x03;

constexpr uint16_t kBdaCursorColumn = 0x0050;  // page 0 cursor, column then row
constexpr uint16_t kBdaCursorRow = 0x0051;
constexpr uint16_t kVectorTableSegment = 0x0000;
constexpr uint16_t kVectorBytes = 4;

// A 14-line cell from the 8-row glyph: every row twice except rows 3 (the middle bar of
// capitals) and 7 (descenders), so capitals keep equal top and bottom halves.
constexpr std::array<uint8_t, 14> kFourteenLineGlyphRows = {0, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 7};

int glyph_row_of_line(int line, int cell_height) {
  if (cell_height == 16) return line / 2;
  if (cell_height == 14) return kFourteenLineGlyphRows[line];
  return line;
}

uint32_t text_cell_offset(int row, int column) {
  return static_cast<uint32_t>((row * kTextColumns + column) * kTextCellBytes);
}
}  // namespace

void VideoBios::reset() {
  mode_ = kTextMode;
  active_ = ActiveDisplay::Cga;
  alternate_print_screen_ = false;
  clear_text(false);
  cursor_ = {0, 0};
  store_cursor();
  store_bios_data(kBdaVideoMode, kTextMode);
}

VideoBios::Surface VideoBios::surface() const {
  switch (active_) {
    case ActiveDisplay::Vga:
      return Surface::Planar;
    case ActiveDisplay::Hercules:
      return pc_.hercules().graphics_on() ? Surface::HerculesGraphics : Surface::MonochromeText;
    case ActiveDisplay::Cga:
      break;
  }
  return mode_ == kCgaGraphicsMode ? Surface::CgaGraphics : Surface::ColourText;
}

void VideoBios::store_bios_data(uint16_t offset, uint8_t value) {
  pc_.write_linear(linear_address(kBiosDataSegment, offset), value);
}

void VideoBios::store_cursor() {
  store_bios_data(kBdaCursorColumn, cursor_.column);
  store_bios_data(kBdaCursorRow, cursor_.row);
}

void VideoBios::clear_text(bool monochrome) {
  // The whole card: every text page is blanked, as the BIOS mode set does.
  const uint32_t bytes = monochrome ? HerculesAdapter::kMemoryBytes : CgaAdapter::kMemoryBytes;
  for (uint32_t offset = 0; offset < bytes; offset += kTextCellBytes) {
    if (monochrome) {
      pc_.hercules().write_memory(offset, kBlank);
      pc_.hercules().write_memory(offset + 1, kTextAttribute);
    } else {
      pc_.cga().write_memory(offset, kBlank);
      pc_.cga().write_memory(offset + 1, kTextAttribute);
    }
  }
}

void VideoBios::set_mode(uint8_t mode) {
  pc_.clock().service_call();
  if (pc_.observer().mode_set) pc_.observer().mode_set(mode);
  const bool clear = !(mode & kKeepMemoryBit);
  const uint8_t requested = mode & static_cast<uint8_t>(~kKeepMemoryBit);
  switch (requested) {
    case kVga640x480Mode:
    case kEga640x350Mode:
    case kEga640x200Mode:
    case kEga320x200Mode:
      active_ = ActiveDisplay::Vga;
      mode_ = requested;
      if (clear) pc_.vga().clear_planes();
      pc_.vga().reset_registers();
      pc_.vga().load_default_palette();
      break;
    case kCgaGraphicsMode:
      active_ = ActiveDisplay::Cga;
      mode_ = requested;
      if (clear) pc_.cga().reset();
      break;
    case kHerculesMode:
      active_ = ActiveDisplay::Hercules;
      mode_ = requested;
      pc_.hercules().program_text_mode();
      if (clear) clear_text(true);
      break;
    default:  // 03h, and any mode this PC does not have
      active_ = ActiveDisplay::Cga;
      mode_ = kTextMode;
      if (clear) clear_text(false);
      break;
  }
  cursor_ = {0, 0};
  store_cursor();
  store_bios_data(kBdaVideoMode, mode_ == kHerculesMode ? kMonochromeTextMode : mode_);
}

uint8_t VideoBios::get_mode() {
  pc_.clock().service_call();
  return mode_ == kHerculesMode ? kMonochromeTextMode : mode_;
}

void VideoBios::set_cursor(uint8_t row, uint8_t column) {
  pc_.clock().service_call();
  cursor_ = {row, column};
  store_cursor();
}

CursorPosition VideoBios::read_cursor() {
  pc_.clock().service_call();
  return cursor_;
}

void VideoBios::write_pixel(uint16_t x, uint16_t y, uint8_t colour) {
  pc_.clock().service_call();
  if (x >= width() || y >= height()) return;
  const bool exclusive_or = colour & kXorPixelBit;
  switch (surface()) {
    case Surface::Planar: {
      const int bytes_per_row = width() / 8;
      uint8_t value = colour & kPlanarColourMask;
      if (exclusive_or) value ^= pc_.vga().pixel(x, y, bytes_per_row);
      pc_.vga().set_pixel(x, y, bytes_per_row, value);
      break;
    }
    case Surface::CgaGraphics: {
      uint8_t level = colour & kCgaLevelMask;
      if (exclusive_or) level ^= pc_.cga().pixel(x, y);
      pc_.cga().set_pixel(x, y, level);
      break;
    }
    default:
      break;  // text screens, and the Hercules card, which this BIOS does not know
  }
}

uint8_t VideoBios::read_pixel(uint16_t x, uint16_t y) {
  pc_.clock().service_call();
  if (x >= width() || y >= height()) return 0;
  switch (surface()) {
    case Surface::Planar:
      return pc_.vga().pixel(x, y, width() / 8);
    case Surface::CgaGraphics:
      return pc_.cga().pixel(x, y);
    default:
      return 0;
  }
}

void VideoBios::set_palette_register(uint8_t index, uint8_t value) {
  pc_.clock().service_call();
  if (index < 16) pc_.vga().set_palette_register(index, value);  // 11h (overscan) is not modelled
}

void VideoBios::set_dac_register(uint16_t index, uint8_t red, uint8_t green, uint8_t blue) {
  pc_.clock().service_call();
  if (index < 256) pc_.vga().set_dac_register(index, red, green, blue);
}

void VideoBios::select_alternate_print_screen() {
  pc_.clock().service_call();
  alternate_print_screen_ = true;
  const uint16_t vector_offset = kPrintScreenVector * kVectorBytes;
  pc_.write16(kVectorTableSegment, vector_offset, kGraphicsPrintScreenOffset);
  pc_.write16(kVectorTableSegment, vector_offset + 2, kGraphicsPrintScreenSegment);
}

void VideoBios::function_43h() { pc_.clock().service_call(); }

void VideoBios::teletype(uint8_t character) {
  switch (character) {
    case kBell:
      break;
    case kBackspace:
      if (cursor_.column > 0) --cursor_.column;
      break;
    case kCarriageReturn:
      cursor_.column = 0;
      break;
    case kLineFeed:
      next_line();
      break;
    default:
      // A cursor set past the end of its row stands where the cell's address puts it: that
      // many cells further on, on the rows below (the station's status line relies on this in
      // the 40-column modes).
      while (cursor_.column >= text_columns()) {
        cursor_.column = static_cast<uint8_t>(cursor_.column - text_columns());
        next_line();
      }
      draw_cell(cursor_.row, cursor_.column, character);
      ++cursor_.column;
      if (cursor_.column >= text_columns()) {
        cursor_.column = 0;
        next_line();
      }
      break;
  }
  store_cursor();
}

void VideoBios::next_line() {
  if (cursor_.row + 1 < text_rows()) {
    ++cursor_.row;
    return;
  }
  scroll_up();
  cursor_.row = static_cast<uint8_t>(text_rows() - 1);
}

void VideoBios::draw_cell(int row, int column, uint8_t character) {
  if (row >= text_rows() || column >= text_columns()) return;
  static constexpr std::array<uint8_t, kGlyphRows> kNoGlyph{};
  const uint8_t* glyph = character < kFirstCharacterWithoutGlyph
                             ? &kFont8x8[static_cast<size_t>(character) * kGlyphRows]
                             : kNoGlyph.data();
  const int cell = cell_height();
  const int top = row * cell;

  switch (surface()) {
    case Surface::ColourText:
      pc_.cga().write_memory(text_cell_offset(row, column), character);
      pc_.cga().write_memory(text_cell_offset(row, column) + 1, kTextAttribute);
      break;
    case Surface::MonochromeText:
      pc_.hercules().write_memory(text_cell_offset(row, column), character);
      pc_.hercules().write_memory(text_cell_offset(row, column) + 1, kTextAttribute);
      break;
    case Surface::Planar: {
      // Cells are byte-aligned: one byte a scan line in every plane.
      const int bytes_per_row = width() / 8;
      uint32_t lit_planes = 0;  // a byte of ones in each plane of the foreground colour
      for (int plane = 0; plane < 4; ++plane) {
        if ((kPlanarForeground >> plane) & 1) lit_planes |= 0xFFu << (8 * plane);
      }
      std::array<uint32_t, kLargestCellHeight> lines;
      for (int line = 0; line < cell; ++line)
        lines[line] = (glyph[glyph_row_of_line(line, cell)] * 0x01010101u) & lit_planes;
      pc_.vga().set_plane_bytes_down(static_cast<uint32_t>(top * bytes_per_row + column),
                                     static_cast<uint32_t>(bytes_per_row),
                                     std::span<const uint32_t>(lines.data(), static_cast<size_t>(cell)));
      break;
    }
    case Surface::CgaGraphics:
      for (int line = 0; line < cell; ++line) {
        for (int bit = 0; bit < 8; ++bit) {
          const bool lit = (glyph[line] >> (7 - bit)) & 1;
          pc_.cga().set_pixel(column * 8 + bit, top + line, lit ? kCgaForeground : 0);
        }
      }
      break;
    case Surface::HerculesGraphics:
      for (int line = 0; line < cell; ++line) {
        pc_.hercules().write_memory(pc_.hercules().row_offset(top + line) + static_cast<uint32_t>(column),
                                    glyph[line]);
      }
      break;
  }
}

// The whole text window moves up one text row; the new bottom row is background.
void VideoBios::scroll_up() {
  const int rows = text_rows();
  switch (surface()) {
    case Surface::ColourText:
    case Surface::MonochromeText: {
      const bool monochrome = surface() == Surface::MonochromeText;
      auto read = [&](uint32_t offset) {
        return monochrome ? pc_.hercules().read_memory(offset) : pc_.cga().read_memory(offset);
      };
      auto write = [&](uint32_t offset, uint8_t value) {
        if (monochrome) {
          pc_.hercules().write_memory(offset, value);
        } else {
          pc_.cga().write_memory(offset, value);
        }
      };
      const uint32_t row_bytes = kTextColumns * kTextCellBytes;
      const uint32_t moved_bytes = static_cast<uint32_t>(rows - 1) * row_bytes;
      for (uint32_t offset = 0; offset < moved_bytes; ++offset) write(offset, read(offset + row_bytes));
      for (uint32_t offset = moved_bytes; offset < moved_bytes + row_bytes; offset += kTextCellBytes) {
        write(offset, kBlank);
        write(offset + 1, kTextAttribute);
      }
      break;
    }
    case Surface::Planar: {
      const int bytes_per_row = width() / 8;
      const uint32_t cell_bytes = static_cast<uint32_t>(cell_height() * bytes_per_row);
      const uint32_t window_bytes = static_cast<uint32_t>(rows) * cell_bytes;
      for (int plane = 0; plane < 4; ++plane) {
        for (uint32_t offset = 0; offset + cell_bytes < window_bytes; ++offset) {
          pc_.vga().set_plane_byte(plane, offset, pc_.vga().plane_byte(plane, offset + cell_bytes));
        }
        for (uint32_t offset = window_bytes - cell_bytes; offset < window_bytes; ++offset) {
          pc_.vga().set_plane_byte(plane, offset, 0);
        }
      }
      break;
    }
    case Surface::CgaGraphics:
    case Surface::HerculesGraphics: {
      const bool hercules = surface() == Surface::HerculesGraphics;
      const int cell = cell_height();
      const int window_lines = rows * cell;
      const uint32_t line_bytes = hercules ? HerculesAdapter::kBytesPerRow : CgaAdapter::kGraphicsBytesPerRow;
      auto line_offset = [&](int y) {
        return hercules ? pc_.hercules().row_offset(y) : CgaAdapter::row_offset(y);
      };
      auto read = [&](uint32_t offset) {
        return hercules ? pc_.hercules().read_memory(offset) : pc_.cga().read_memory(offset);
      };
      auto write = [&](uint32_t offset, uint8_t value) {
        if (hercules) {
          pc_.hercules().write_memory(offset, value);
        } else {
          pc_.cga().write_memory(offset, value);
        }
      };
      for (int y = 0; y < window_lines; ++y) {
        for (uint32_t byte = 0; byte < line_bytes; ++byte) {
          write(line_offset(y) + byte, y + cell < window_lines ? read(line_offset(y + cell) + byte) : 0);
        }
      }
      break;
    }
  }
}

int VideoBios::width() const {
  switch (surface()) {
    case Surface::Planar:
      return mode_ == kEga320x200Mode ? 320 : 640;
    case Surface::CgaGraphics:
      return 320;
    case Surface::HerculesGraphics:
      return HerculesAdapter::kWidth;
    default:
      return 0;
  }
}

int VideoBios::height() const {
  switch (surface()) {
    case Surface::Planar:
      if (mode_ == kVga640x480Mode) return 480;
      if (mode_ == kEga640x350Mode) return 350;
      return 200;
    case Surface::CgaGraphics:
      return 200;
    case Surface::HerculesGraphics:
      return HerculesAdapter::kHeight;
    default:
      return 0;
  }
}

int VideoBios::cell_height() const {
  switch (surface()) {
    case Surface::Planar:
      if (mode_ == kVga640x480Mode) return 16;
      if (mode_ == kEga640x350Mode) return 14;
      return 8;
    case Surface::CgaGraphics:
    case Surface::HerculesGraphics:
      return 8;
    default:
      return kTextCellHeight;
  }
}

int VideoBios::text_columns() const {
  const int pixels = width();
  return pixels > 0 ? pixels / 8 : kTextColumns;
}

int VideoBios::text_rows() const {
  const int lines = height();
  return lines > 0 ? lines / cell_height() : kTextRows;
}

}  // namespace pc
