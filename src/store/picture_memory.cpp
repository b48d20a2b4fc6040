#include "store/picture_memory.h"

#include "display/pixel_access.h"
#include "display/status_line.h"
#include "timing/timer_services.h"

namespace station {

namespace {

constexpr int kPlaneCount = 4;
constexpr uint16_t kLastBlockByte = kPictureMemoryPlaneBytes - 1;

// What byte 0 of each block receives in a right shift and the last byte in a left shift: level-0
// (darkest) pixels, a constant that never comes from outside the block.
constexpr uint8_t kShiftFillByte = 0x00;

// The 30 bytes after the leading blank of the store text: byte p is kept as its code minus p.
void unscramble_store_text(StationState& s) {
  for (size_t p = kStoreTextBytes; p >= 1; --p)
    s.scrambled_text[p] = static_cast<uint8_t>(s.scrambled_text[p] + p);
}

void scramble_store_text(StationState& s) {
  for (size_t p = kStoreTextBytes; p >= 1; --p)
    s.scrambled_text[p] = static_cast<uint8_t>(s.scrambled_text[p] - p);
}

// One 38400-byte plane copy between the A000 window and a picture-memory block, lowest address
// first, with maskable interrupts off; the plane is already selected.
void copy_plane(Station& st, uint16_t from_segment, uint16_t to_segment) {
  st.pc.disable_interrupts();
  for (uint16_t offset = 0; offset < kPictureMemoryPlaneBytes; ++offset) {
    st.pc.write8(to_segment, offset, st.pc.read8(from_segment, offset));
  }
  st.pc.enable_interrupts();
}

// The store with its status-line text and key beep. `copy_planes` is false only for the shift and
// invert commands on a CGA or Hercules display: there the A000 planes are not the picture on the
// screen, and copying them would overwrite the EGA/VGA picture the operator has kept.
void store_steps(Station& st, bool copy_planes) {
  auto& s = st.state;
  s.text_shown = 1;
  unscramble_store_text(s);
  write_status_line(st);
  if (copy_planes) {
    for (int k = 0; k < kPlaneCount; ++k) {
      plane_select(st, k);
      copy_plane(st, kVgaSegment, s.plane_seg[k]);
    }
    plane_restore(st);
  }
  key_beep(st);
  s.tool_busy = 0;
  s.text_shown = 0;
  write_status_line(st);
  scramble_store_text(s);
}

// Shift and invert work on picture memory between a store and a restore. On CGA and Hercules
// the restore does nothing, and picture memory is left as it was.
template <typename BlockChange>
void change_picture(Station& st, BlockChange change_block) {
  const bool planar_display = !is_cga_or_hercules(st.state.video_mode);
  store_steps(st, planar_display);
  if (planar_display) {
    for (int k = 0; k < kPlaneCount; ++k) change_block(st.state.plane_seg[k]);
  }
  restore_from_picture_memory(st);
}

}  // namespace

void store_to_picture_memory(Station& st) { store_steps(st, true); }

void restore_from_picture_memory(Station& st) {
  auto& s = st.state;
  if (is_cga_or_hercules(s.video_mode)) return;
  for (int k = 0; k < kPlaneCount; ++k) {
    plane_select(st, k);
    copy_plane(st, s.plane_seg[k], kVgaSegment);
  }
  plane_restore(st);
  key_beep(st);
  s.load_active = 0;
  s.tool_busy = 0;
  write_status_line(st);
}

void store_command(Station& st) {
  if (is_cga_or_hercules(st.state.video_mode)) return;
  store_to_picture_memory(st);
}

void shift_right(Station& st) {
  change_picture(st, [&st](uint16_t block) {
    // Highest address first, so that every byte is read before it is overwritten.
    for (uint16_t i = kLastBlockByte; i >= 1; --i) {
      st.pc.write8(block, i, st.pc.read8(block, static_cast<uint16_t>(i - 1)));
    }
    st.pc.write8(block, 0, kShiftFillByte);
  });
}

void shift_left(Station& st) {
  change_picture(st, [&st](uint16_t block) {
    for (uint16_t i = 0; i < kLastBlockByte; ++i) {
      st.pc.write8(block, i, st.pc.read8(block, static_cast<uint16_t>(i + 1)));
    }
    st.pc.write8(block, kLastBlockByte, kShiftFillByte);
  });
}

void invert_picture(Station& st) {
  change_picture(st, [&st](uint16_t block) {
    for (uint16_t i = 0; i < kPictureMemoryPlaneBytes; ++i) {
      st.pc.write8(block, i, static_cast<uint8_t>(~st.pc.read8(block, i)));
    }
  });
  st.state.tool_busy = 0;
  write_status_line(st);
}

}  // namespace station
