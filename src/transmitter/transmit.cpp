#include "transmitter/transmit.h"

#include "display/pixel_access.h"
#include "display/status_line.h"
#include "timing/interface_port.h"
#include "timing/mouse_services.h"
#include "timing/timer_services.h"

namespace station {

namespace {
constexpr uint16_t kCgaScreenBytes = 16384;       // B800:0000, both interleaved banks
constexpr uint16_t kHerculesScreenBytes = 32768;  // B000:0000, page 0's four banks
constexpr int kFrameStartBeeps = 3;
constexpr int kFaxSendsPerPixel = 3;
constexpr uint8_t kTransmitterEmpty = 0x40;  // LSR bit 6: holding and shift registers both empty

// count x window / format with a 32-bit product; count < format keeps the quotient below
// window, so it fits 16 bits. A format of 0 ends the line or frame at once.
uint16_t scaled_count(uint16_t count, uint16_t window, uint16_t format) {
  if (format == 0) return 0;
  return static_cast<uint16_t>(static_cast<uint32_t>(count) * window / format);
}

bool alt_held(Station& st) { return (st.pc.keyboard().shift_flags() & pc::Keyboard::kAlt) != 0; }

bool key_waiting(Station& st) { return st.pc.keyboard().key_available().has_value(); }

// The pointer jumps between the window's left edge and just past its right edge, one jump per
// line, so the operator sees the transmission advance. progress_side carries over between
// transmissions.
void move_progress_pointer(Station& st, uint16_t row) {
  auto& s = st.state;
  s.progress_side ^= 1;
  const auto x = static_cast<uint16_t>(s.progress_side == 1 ? s.tx_left + s.tx_win_width : s.tx_left);
  move_pointer(st, x, static_cast<uint16_t>(s.tx_top + row));
}

void copy_screen_to_copy_buffer(Station& st, uint16_t screen_segment, uint16_t bytes) {
  for (uint16_t offset = 0; offset < bytes; ++offset) {
    st.pc.write8(st.state.copy_seg, offset, st.pc.read8(screen_segment, offset));
  }
}

void send_sstv_line(Station& st, uint16_t row) {
  auto& s = st.state;
  s.tx_col_count = s.tx_src_pixels;
  uint16_t column_count = s.tx_win_width;
  do {
    send_pixel(st, column_count, row);
    if (s.double_on == 1) send_pixel(st, column_count, row);
    --s.tx_col_count;
    column_count = scaled_count(s.tx_col_count, s.tx_win_width, s.tx_src_pixels);
  } while (column_count != 0);
}

// Frames follow each other until a key waits at a frame start (it stays in the buffer for key
// mode) or Alt is held at a line start.
void sstv_scan(Station& st) {
  auto& s = st.state;
  for (;;) {
    if (key_waiting(st)) return;
    for (int beep = 0; beep < kFrameStartBeeps; ++beep) key_beep(st);
    s.tx_row_count = s.tx_src_lines;
    uint16_t row = 0;
    uint16_t rows_left = 0;
    do {
      if (alt_held(st)) return;
      move_progress_pointer(st, row);
      short_beep(st);
      send_sstv_line(st, row);
      --s.tx_row_count;
      rows_left = scaled_count(s.tx_row_count, s.tx_win_height, s.tx_src_lines);
      row = static_cast<uint16_t>(s.tx_win_height - rows_left);
    } while (rows_left != 0);
  }
}

// One FAX row: every window column three times, then the pixel right of the window's top row
// as filler until fax_line_ticks / 2 ticks have passed since the line started.
void send_fax_line(Station& st, uint16_t row) {
  auto& s = st.state;
  uint16_t column_count = s.tx_width;
  do {
    for (int send = 0; send < kFaxSendsPerPixel; ++send) send_pixel(st, column_count, row);
    --column_count;
  } while (column_count != 0);
  const uint8_t line_ticks = s.fax_line_ticks / 2;
  do {
    send_pixel(st, 0, 0);
    read_tick_count(st, s.tick_now);
    // Modulo 65536, and only the low byte counts: a wrap of the tick count changes nothing.
  } while (static_cast<uint8_t>(s.tick_now - s.line_start_tick) < line_ticks);
  short_beep(st);
  read_tick_count(st, s.line_start_tick);
}

// One picture, once; only Alt held at a line start cuts it short.
void fax_scan(Station& st) {
  auto& s = st.state;
  start_timer_on_tick(st);
  // A window of width or height 0 is an empty picture: no lines at all. (Counting the 16-bit
  // counters down from 0 would send 65536 columns or lines from outside the window.)
  if (s.tx_width != 0 && s.tx_height != 0) {
    uint16_t lines_left = s.tx_height;
    do {
      const auto row = static_cast<uint16_t>(s.tx_height - lines_left);
      s.tx_repeat = s.double_on;
      do {
        if (alt_held(st)) return;
        send_fax_line(st, row);
        // double_on 1: 1 -> 0 sends the row again; double_on 0: 0 -> 255 goes on.
        --s.tx_repeat;
      } while (s.tx_repeat == 0);
      move_progress_pointer(st, static_cast<uint16_t>(row + 1));
      --lines_left;
    } while (lines_left != 0);
  }
  key_beep(st);
}

void end_transmit(Station& st) {
  auto& s = st.state;
  s.tx_active = 0;
  s.tool_busy = 0;
  write_status_line(st);
  st.pc.mouse().software_reset();
  // A scan may stop right after its last character was handed to the UART; PTT stays on until
  // that pixel has left the shift register.
  const uint16_t line_status = interface_register(s, kLineStatusLow);
  while ((st.pc.in8(line_status) & kTransmitterEmpty) == 0) {
  }
  set_modem_control(st, kModemControlReceive);
}
}  // namespace

void transmit(Station& st) {
  auto& s = st.state;
  s.tx_active = 1;
  s.tool_busy = 1;
  write_status_line(st);
  set_modem_control(st, kModemControlTransmit);
  setup_tx_line(st);
  // send_pixel reads CGA and Hercules pixels from this copy, taken before the pointer is shown.
  if (s.video_mode == kModeCga320x200) copy_screen_to_copy_buffer(st, kCgaSegment, kCgaScreenBytes);
  if (s.video_mode == kModeHercules)
    copy_screen_to_copy_buffer(st, kHerculesMemorySegment, kHerculesScreenBytes);
  if (s.mouse_present == kMousePresent) st.pc.mouse().show_pointer();
  if (s.fax_mode == 1) {
    fax_scan(st);
  } else {
    sstv_scan(st);
  }
  end_transmit(st);
}

}  // namespace station
