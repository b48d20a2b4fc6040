#include "control/key_mode.h"

#include "display/status_line.h"
#include "store/picture_files.h"
#include "store/picture_memory.h"
#include "timing/interface_port.h"
#include "timing/mouse_services.h"
#include "timing/timer_services.h"
#include "tools/clean_filter.h"
#include "tools/format_window.h"
#include "tools/writing_tools.h"
#include "transmitter/transmit.h"

namespace station {

namespace {

constexpr uint8_t kScanF1 = 0x3B;
constexpr uint8_t kScanF4 = 0x3E;
constexpr uint8_t kScanF9 = 0x43;
constexpr uint8_t kScanLeftArrow = 0x4B;
constexpr uint8_t kScanRightArrow = 0x4D;

void run_extended_key(Station& st, uint8_t scan_code) {
  auto& s = st.state;
  if (scan_code == kScanF9) {
    save_picture(st);
    s.load_active = 0;
    s.tool_busy = 0;
    write_status_line(st);
  } else if (scan_code == kScanRightArrow) {
    shift_right(st);
  } else if (scan_code == kScanLeftArrow) {
    shift_left(st);
  } else if (scan_code >= kScanF1 && scan_code <= kScanF4) {
    font_writing(st, scan_code);
  }
}

}  // namespace

void enter_key_mode(Station& st) {
  st.state.key_mode = 1;
  write_status_line(st);
  st.pc.mouse().hide_pointer();
}

void key_mode_loop(Station& st) {
  auto& s = st.state;
  for (;;) {
    s.tool_busy = 0;
    // Rewrites the flag byte and asks for a key, until one waits.
    st.pc.wait_key_writing(0x0040, 0x0017, kKeyModeFlags);
    key_beep(st);
    s.tool_busy = 1;
    const uint16_t key = st.pc.keyboard().read_key();
    const uint8_t character = static_cast<uint8_t>(key & 0xFF);
    switch (character) {
      case 0:
        run_extended_key(st, static_cast<uint8_t>(key >> 8));
        break;
      case 'L':
        load_picture(st);
        break;
      case 'W':
        store_command(st);
        break;
      case 'T':
        transmit(st);
        break;
      case 'F':
        format_window(st);
        break;
      case 'M':
        mouse_writing(st);
        break;
      case 'C':
        clean_filter(st);
        break;
      case 'I':
        invert_picture(st);
        break;
      case 'R':
        return_to_receive(st);
        return;
      default:
        break;
    }
  }
}

void return_to_receive(Station& st) {
  auto& s = st.state;
  s.key_mode = 0;
  s.tool_busy = 0;
  write_status_line(st);
  pointer_to_lower_right(st);
  st.pc.mouse().show_pointer();
  set_modem_control(st, kModemControlReceive);
}

}  // namespace station
