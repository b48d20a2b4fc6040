#include "display/display_modes.h"

#include "display/status_line.h"
#include "timing/interface_port.h"

namespace station {

namespace {
void set_up_hercules(Station& st) {
  st.pc.out8(kHerculesModeControl, kHerculesGraphicsDisplayOff);
  st.pc.out8(kHerculesConfiguration, kHerculesAllowGraphics);
  for (uint8_t r = 0; r < st.state.herc_crtc.size(); ++r) {
    st.pc.out8(kHerculesCrtcIndex, r);
    st.pc.clock().loop_passes(1);  // the short I/O delay between index and data
    st.pc.out8(kHerculesCrtcData, st.state.herc_crtc[r]);
  }
  st.pc.out8(kHerculesModeControl, kHerculesGraphicsDisplayOn);
  for (uint32_t offset = 0; offset < kHerculesPageBytes; ++offset) {
    st.pc.write8(kHerculesSegment, static_cast<uint16_t>(offset), 0);
  }
  st.pc.video_bios().function_43h();
}

void set_grey_ramp(Station& st) {
  auto& bios = st.pc.video_bios();
  for (uint8_t i = 0; i < kGreyRampLevels; ++i) bios.set_palette_register(i, i);
  st.state.palette_count = kGreyRampLevels;
  for (uint8_t i = 0; i < kGreyRampLevels; ++i) {
    const uint8_t grey = static_cast<uint8_t>(16 + 3 * i);
    bios.set_dac_register(i, grey, grey, grey);
    --st.state.palette_count;
  }
}
}  // namespace

void set_display_mode(Station& st) {
  set_modem_control(st, kModemControlReceive);
  st.pc.video_bios().set_mode(st.state.video_mode);
  if (st.state.video_mode == kModeCga320x200) return;
  if (st.state.video_mode == kModeHercules) {
    set_up_hercules(st);
    return;
  }
  set_grey_ramp(st);
}

void select_display(Station& st, char key) {
  auto& s = st.state;
  for (const DisplayRow& row : kDisplayTable) {
    if (row.key != key) continue;
    s.video_mode = row.video_mode;
    s.bytes_per_row = row.bytes_per_row;
    s.y_max = row.y_max;
  }
  s.x_max = s.video_mode == kModeEga320x200 ? 319 : 639;
  s.grey_max = 15;
  s.grey_step = 10;
  set_display_mode(st);
  st.pc.mouse().show_pointer();
  write_status_line(st);
}

}  // namespace station
