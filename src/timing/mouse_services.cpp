#include "timing/mouse_services.h"

namespace station {

void move_pointer(Station& st, uint16_t x, uint16_t y) {
  if (st.state.mouse_present != kMousePresent) return;
  if (mouse_x_doubled(st.state.video_mode)) x = static_cast<uint16_t>(x * 2);
  st.pc.mouse().set_position(x, y);
}

void pointer_to_lower_right(Station& st) {
  const auto& s = st.state;
  uint16_t x = static_cast<uint16_t>(s.x_max - 10);
  if (mouse_x_doubled(s.video_mode)) x = static_cast<uint16_t>(x * 2);
  st.pc.mouse().set_position(x, static_cast<uint16_t>(s.y_max - 10));
}

}  // namespace station
