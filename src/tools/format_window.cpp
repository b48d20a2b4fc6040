#include "tools/format_window.h"

#include "display/status_line.h"
#include "timing/mouse_services.h"
#include "timing/timer_services.h"
#include "tools/tool_screen.h"

namespace station {

namespace {

struct FormatKey {
  uint8_t character;
  uint16_t pixels_per_line;
  uint16_t lines_per_frame;
};

// The SSTV format, which is also the FAX size until a window is chosen with the mouse.
constexpr FormatKey kFormatKeys[] = {
    {'8', 240, 128},  // 8 seconds
    {'6', 480, 128},  // 16 seconds
    {'2', 480, 256},  // 32 seconds
};

void apply_format_key(StationState& s, uint8_t character) {
  for (const auto& format : kFormatKeys) {
    if (format.character != character) continue;
    s.tx_width = s.tx_src_pixels = format.pixels_per_line;
    s.tx_height = s.tx_src_lines = format.lines_per_frame;
    return;
  }
}

// The speaker ticks while the operator looks for the corner: a beep between two looks.
pc::MouseState wait_for_button(Station& st, uint16_t button, void (*beep)(Station&)) {
  pc::MouseState mouse;
  do {
    beep(st);
    mouse = st.pc.mouse().get_state();
  } while ((mouse.buttons & button) == 0);
  return mouse;
}

// Left button at the top-left corner, right button just past the bottom-right one. A right
// point left of or above the left point is refused by waiting for a new left point.
void choose_window(Station& st) {
  auto& s = st.state;
  st.pc.mouse().show_pointer();
  move_pointer(st, s.tx_left, s.tx_top);
  int width = 0;
  int height = 0;
  do {
    const auto left = wait_for_button(st, pc::MouseDriver::kLeftButton, short_beep);
    s.tx_left = screen_x_of_mouse(s, left.x);
    s.tx_top = left.y;
    move_pointer(st, static_cast<uint16_t>(s.tx_left + s.tx_width),
                 static_cast<uint16_t>(s.tx_top + s.tx_height));
    const auto right = wait_for_button(st, pc::MouseDriver::kRightButton, key_beep);
    width = screen_x_of_mouse(s, right.x) - s.tx_left;
    height = right.y - s.tx_top;
  } while (width < 0 || height < 0);
  s.tx_width = s.tx_win_width = static_cast<uint16_t>(width);
  s.tx_height = s.tx_win_height = static_cast<uint16_t>(height);
  st.pc.mouse().hide_pointer();
}

}  // namespace

void format_window(Station& st) {
  auto& s = st.state;
  s.format_active = 1;
  s.tool_busy = 1;
  write_status_line(st);
  auto& keyboard = st.pc.keyboard();
  while (!keyboard.key_available()) short_beep(st);
  apply_format_key(s, static_cast<uint8_t>(keyboard.read_key() & 0xFF));
  if (s.mouse_present == kMousePresent) choose_window(st);
  s.format_active = 0;
  s.tool_busy = 0;
  write_status_line(st);
}

}  // namespace station
