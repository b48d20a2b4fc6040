#include "control/receive_command_loop.h"

#include "control/key_mode.h"
#include "display/display_modes.h"
#include "display/status_line.h"
#include "receiver/receive_engine.h"
#include "store/picture_files.h"
#include "store/picture_memory.h"
#include "timing/mouse_services.h"
#include "timing/timer_services.h"

namespace station {

namespace {

constexpr uint8_t kScanF9 = 0x43;
constexpr uint16_t kLeftButtonAlone = 1;
constexpr uint16_t kRightButtonAlone = 2;
// The grey step of a tenth is worked out for steps below this; above it `+` holds the step
// (a tenth would no longer fit the 8-bit quotient the step was designed around).
constexpr uint16_t kGreyStepTenthLimit = 2560;

uint16_t screen_x(const StationState& s, uint16_t mouse_x) {
  return mouse_x_doubled(s.video_mode) ? static_cast<uint16_t>(mouse_x / 2) : mouse_x;
}

void follow_mouse_buttons(Station& st) {
  auto& s = st.state;
  if (s.mouse_present != kMousePresent) return;
  pc::MouseState mouse = st.pc.mouse().get_state();
  if (mouse.buttons == kLeftButtonAlone) {
    s.rx_left = screen_x(s, mouse.x);
    s.rx_top = mouse.y;
  }
  mouse = st.pc.mouse().get_state();
  if (mouse.buttons == kRightButtonAlone) {
    s.sync_x = screen_x(s, mouse.x);
    s.rx_bottom = mouse.y;
  }
}

[[noreturn]] void quit(Station& st) {
  st.pc.video_bios().set_mode(st.state.saved_video_mode);
  // Give DOS its standard 18.2 Hz clock back, whatever divisor the last standard left.
  st.state.pit_divisor = 0;
  start_timer(st);
  st.pc.dos().exit(0);
}

ReceiveContinuation start_fax(Station& st) {
  auto& s = st.state;
  s.fax_mode = 1;
  s.xray_on = 1;
  write_status_line(st);
  s.pit_divisor = s.fax_divisor;
  start_timer_on_tick(st);
  s.h_scale_percent = 55;
  return ReceiveContinuation::FrameStartRequest;
}

void grey_step_up(StationState& s) {
  if (s.grey_step >= kGreyStepTenthLimit) return;
  const uint16_t tenth = s.grey_step / 10;
  s.grey_step = static_cast<uint16_t>(s.grey_step + (tenth == 0 ? 1 : tenth));
}

void grey_step_down(StationState& s) {
  const uint16_t tenth = s.grey_step / 10;
  if (tenth != 0) {
    s.grey_step = static_cast<uint16_t>(s.grey_step - tenth);
  } else if (s.grey_step > 2) {
    --s.grey_step;
  }
}

ReceiveContinuation run_command(Station& st, uint16_t key) {
  auto& s = st.state;
  const uint8_t character = static_cast<uint8_t>(key & 0xFF);
  const uint8_t scan_code = static_cast<uint8_t>(key >> 8);
  const bool ega_or_vga = !is_cga_or_hercules(s.video_mode);
  switch (character) {
    case 'Q':
      quit(st);
    case 'S':
      s.fax_mode = 0;
      write_status_line(st);
      s.pit_divisor = s.sstv_divisor;
      start_timer(st);
      s.h_scale_percent = 90;
      return ReceiveContinuation::ReferenceEdgeWait;
    case 'F':
      return start_fax(st);
    case 'L':
    case 'C':
    case 'V':
    case 'E':
      if (ega_or_vga) select_display(st, static_cast<char>(character));
      return ReceiveContinuation::ReferenceEdgeWait;
    case 'D':
    case 'N':
      s.double_on = character == 'D' ? 1 : 0;
      write_status_line(st);
      return ReceiveContinuation::ReferenceEdgeWait;
    case 'T':
      s.rx_row = s.rx_top;
      s.sync_locked_out = 0;
      write_status_line(st);
      return ReceiveContinuation::FrameStartRequest;
    case 'U':
      s.sync_locked_out = 1;
      write_status_line(st);
      return ReceiveContinuation::ReferenceEdgeWait;
    case 'K':
      enter_key_mode(st);
      return ReceiveContinuation::KeyMode;
    case 'X':
      s.xray_on = s.xray_on ? 0 : 1;
      return ReceiveContinuation::ReferenceEdgeWait;
    case 'W':
      if (ega_or_vga) {
        st.pc.mouse().hide_pointer();
        store_to_picture_memory(st);
        st.pc.mouse().show_pointer();
      }
      return ReceiveContinuation::ReferenceEdgeWait;
    case 0:
      if (scan_code == kScanF9) save_picture(st);
      return ReceiveContinuation::ReferenceEdgeWait;
    case '0':
      if (s.video_mode == kModeHercules) {
        s.grey_step = 80;
      } else if (s.video_mode == kModeCga320x200) {
        s.grey_step = 40;
      } else {
        s.grey_step = 10;
        write_status_line(st);
      }
      return ReceiveContinuation::ReferenceEdgeWait;
    case '+':
      grey_step_up(s);
      write_status_line(st);
      return ReceiveContinuation::ReferenceEdgeWait;
    case '-':
      grey_step_down(s);
      write_status_line(st);
      return ReceiveContinuation::ReferenceEdgeWait;
    case '1':
    case '2':
      s.fax_line_ticks = character == '1' ? 50 : 20;
      s.fax_divisor = character == '1' ? s.fax90_divisor : s.fax120_divisor;
      write_status_line(st);
      return start_fax(st);
    default:
      return ReceiveContinuation::ReferenceEdgeWait;
  }
}

}  // namespace

ReceiveContinuation receive_command_pass(Station& st) {
  follow_mouse_buttons(st);
  if (!st.pc.keyboard().key_available()) return ReceiveContinuation::ReferenceEdgeWait;
  key_beep(st);
  return run_command(st, st.pc.keyboard().read_key());
}

void run_receive_mode(Station& st) {
  for (;;) {
    ReceiveContinuation next = receive_command_pass(st);
    if (next == ReceiveContinuation::KeyMode) {
      key_mode_loop(st);
      next = ReceiveContinuation::ReferenceEdgeWait;
    }
    run_receive_engine(st, next == ReceiveContinuation::FrameStartRequest ? ReceiveEntry::FrameStartRequest
                                                                          : ReceiveEntry::ReferenceEdgeWait);
  }
}

}  // namespace station
