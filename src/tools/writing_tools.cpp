#include "tools/writing_tools.h"

#include "display/pixel_access.h"
#include "display/status_line.h"
#include "pc/video/font8x8.h"
#include "timing/timer_services.h"
#include "tools/tool_screen.h"

namespace station {

namespace {

constexpr uint8_t kMouseWhite = 15;
constexpr uint8_t kMouseBlack = 0;
constexpr uint8_t kFontWhite = 13;  // the pen levels the status line calls white and black
constexpr uint8_t kFontBlack = 2;
constexpr uint16_t kFastestInterruptRate = 1;  // mouse driver 1Ch, BX
constexpr uint8_t kF1ScanCode = 0x3B;
constexpr uint8_t kF4ScanCode = 0x3E;
constexpr uint8_t kScaleOfScanCode = 0x39;  // F1 = 2 .. F4 = 5
constexpr uint8_t kEnter = 13;
constexpr uint8_t kFirstNonAscii = 0x80;
constexpr int kGlyphCells = 8;
constexpr int kAdvanceCells = 10;  // 8 of glyph and 2 of space

// Mouse writing paints through the video BIOS, which serves every mode but the Hercules one.
bool mouse_writing_reaches_screen(const StationState& s) { return s.video_mode != kModeHercules; }

void paint_mouse_block(Station& st, int x, int y, uint8_t colour) {
  // The 2 x 2 block just above and left of the pointer's hot spot.
  constexpr PixelOffset kBlock[] = {{-1, -1}, {-2, -2}, {-2, -1}, {-1, -2}};
  for (const auto& offset : kBlock) {
    const int px = x + offset.dx;
    const int py = y + offset.dy;
    if (on_screen(st.state, px, py))
      st.pc.video_bios().write_pixel(static_cast<uint16_t>(px), static_cast<uint16_t>(py), colour);
  }
}

bool is_font_key(uint8_t scan_code) { return scan_code >= kF1ScanCode && scan_code <= kF4ScanCode; }

// Font writing halves the driver's x in mode 0Dh, the one 320-column mode it draws in.
uint16_t font_x_of_mouse(const StationState& s, uint16_t mouse_x) {
  return s.video_mode == kModeEga320x200 ? static_cast<uint16_t>(mouse_x / 2) : mouse_x;
}
uint16_t mouse_x_of_font(const StationState& s, int x) {
  return static_cast<uint16_t>(s.video_mode == kModeEga320x200 ? x * 2 : x);
}

void fill_block(Station& st, int left, int top, int size) {
  for (int y = top; y < top + size; ++y)
    for (int x = left; x < left + size; ++x)
      if (on_screen(st.state, x, y)) point_writer(st, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

// The glyph stands on the row above (x, y): its 8s x 8s square has (x, y - 1) as lower-left
// pixel. Clear bits leave the picture showing through.
void draw_glyph(Station& st, uint8_t character, int x, int y) {
  const int scale = st.state.font_scale;
  const int top = y - kGlyphCells * scale;
  for (int row = 0; row < kGlyphCells; ++row) {
    const uint8_t bits =
        st.pc.read8(pc::kFontSegment, static_cast<uint16_t>(pc::kFontOffset + kGlyphCells * character + row));
    for (int column = 0; column < kGlyphCells; ++column) {
      if ((bits & (0x80 >> column)) != 0) fill_block(st, x + column * scale, top + row * scale, scale);
    }
  }
}

void new_text_line(Station& st) {
  auto& mouse = st.pc.mouse();
  const auto now = mouse.get_state();
  mouse.set_position(0, static_cast<uint16_t>(now.y + kAdvanceCells * st.state.font_scale));
}

// One key of font writing; the mouse state is the one read before the key was looked at.
void take_font_key(Station& st, const pc::MouseState& mouse_state) {
  auto& s = st.state;
  key_beep(st);
  const uint16_t key = st.pc.keyboard().read_key();
  const auto character = static_cast<uint8_t>(key & 0xFF);
  const auto scan_code = static_cast<uint8_t>(key >> 8);
  if (character == 0) {
    // F1 to F4 start the tool afresh with the new size; the pointer is already shown.
    if (is_font_key(scan_code)) {
      s.font_scale = static_cast<uint8_t>(scan_code - kScaleOfScanCode);
      write_status_line(st);
    }
    return;
  }
  if (character >= kFirstNonAscii) return;
  if (character == kEnter) {
    new_text_line(st);
    return;
  }
  const int x = font_x_of_mouse(s, mouse_state.x);
  const int y = mouse_state.y;
  draw_glyph(st, character, x, y);
  st.pc.mouse().set_position(mouse_x_of_font(s, x + kAdvanceCells * s.font_scale), static_cast<uint16_t>(y));
}

}  // namespace

void mouse_writing(Station& st) {
  auto& s = st.state;
  if (s.mouse_present != kMousePresent || !mouse_writing_reaches_screen(s)) return;
  s.mouse_write_active = 1;
  s.tool_busy = 1;
  write_status_line(st);
  auto& mouse = st.pc.mouse();
  mouse.show_pointer();
  mouse.set_interrupt_rate(kFastestInterruptRate);
  mouse.set_position(0, 0);
  for (;;) {
    const auto state = mouse.get_state();
    if (state.buttons == kBothButtons) break;
    uint8_t colour = kMouseWhite;
    if ((state.buttons & pc::MouseDriver::kLeftButton) == 0) {
      if ((state.buttons & pc::MouseDriver::kRightButton) == 0) continue;
      colour = kMouseBlack;
    }
    paint_mouse_block(st, screen_x_of_mouse(s, state.x), state.y, colour);
  }
  mouse.hide_pointer();
  s.mouse_write_active = 0;
  s.tool_busy = 0;
  write_status_line(st);
}

void font_writing(Station& st, uint8_t scan_code) {
  auto& s = st.state;
  s.font_scale = static_cast<uint8_t>(scan_code - kScaleOfScanCode);
  // Glyphs are drawn with the planar point writer: on CGA and Hercules only the size is kept.
  if (s.mouse_present != kMousePresent || !ega_vga_screen(s)) return;
  s.font_active = 1;
  s.tool_busy = 1;
  write_status_line(st);
  auto& mouse = st.pc.mouse();
  mouse.show_pointer();
  for (;;) {
    const auto state = mouse.get_state();
    if (state.buttons == kBothButtons) break;
    if (state.buttons == pc::MouseDriver::kLeftButton) s.pen_level = kFontWhite;
    if (state.buttons == pc::MouseDriver::kRightButton) s.pen_level = kFontBlack;
    if (st.pc.keyboard().key_available()) take_font_key(st, state);
  }
  mouse.hide_pointer();
  s.font_active = 0;
  s.tool_busy = 0;
  write_status_line(st);
}

}  // namespace station
