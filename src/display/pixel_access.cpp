#include "display/pixel_access.h"

namespace station {

namespace {
void masked_write(Station& st, uint16_t x, uint16_t y, uint8_t pattern) {
  const uint16_t address = static_cast<uint16_t>(y * st.state.bytes_per_row + x / 8);
  const uint8_t mask = static_cast<uint8_t>(pattern >> (x % 8));
  // The byte is read to load the latches, then written in mode 2 through the bit mask.
  st.pc.video_read_write({{kGraphicsIndex, kBitMaskRegister},
                          {kGraphicsData, mask},
                          {kGraphicsIndex, kModeRegister},
                          {kGraphicsData, kWriteMode2ReadMode1},
                          {kSequencerIndex, kMapMaskRegister},
                          {kSequencerData, kAllPlanes}},
                         kVgaSegment, address, st.state.pen_level & 0x0F,
                         {{kGraphicsIndex, kFunctionSelectRegister},
                          {kGraphicsData, 0},
                          {kGraphicsIndex, kBitMaskRegister},
                          {kGraphicsData, 0xFF},
                          {kGraphicsIndex, kModeRegister},
                          {kGraphicsData, 0}});
}
}  // namespace

uint16_t hercules_address(uint16_t x, uint16_t y) {
  return static_cast<uint16_t>((y / 4) * kHerculesRowBytes + (y % 4) * kHerculesBankBytes + x / 8);
}

uint16_t cga_address(uint16_t x, uint16_t y) {
  return static_cast<uint16_t>((y / 2) * kCgaRowBytes + (y % 2) * kCgaBankBytes + x / 4);
}

void run_writer(Station& st, uint16_t x, uint16_t y) { masked_write(st, x, y, st.state.pixel_run_mask); }

void point_writer(Station& st, uint16_t x, uint16_t y) { masked_write(st, x, y, kPointMask); }

void hercules_run_writer(Station& st, uint16_t x, uint16_t y, uint8_t value) {
  const uint16_t address = hercules_address(x, y);
  const uint8_t run_mask = static_cast<uint8_t>(0xFF >> (x % 8));
  const uint8_t old_byte = st.pc.read8(kHerculesMemorySegment, address);
  st.pc.write8(kHerculesMemorySegment, address, value ? old_byte | run_mask : old_byte & ~run_mask & 0xFF);
  if (x / 8 < kHerculesRowBytes - 1)
    st.pc.write8(kHerculesMemorySegment, static_cast<uint16_t>(address + 1), value ? 0xFF : 0x00);
}

void cga_pixel_writer(Station& st, uint16_t x, uint16_t y, uint8_t level) {
  const int shift = 6 - 2 * (x % 4);
  const uint16_t address = cga_address(x, y);
  const uint8_t old_byte = st.pc.read8(kCgaSegment, address);
  st.pc.write8(kCgaSegment, address,
               static_cast<uint8_t>((old_byte & ~(3 << shift)) | ((level & 3) << shift)));
}

uint8_t hercules_copy_reader(Station& st, uint16_t x, uint16_t y) {
  return st.pc.read8(st.state.copy_seg, hercules_address(x, y)) & (0x80 >> (x % 8));
}

uint8_t cga_copy_reader(Station& st, uint16_t x, uint16_t y) {
  const int shift = 6 - 2 * (x % 4);
  return (st.pc.read8(st.state.copy_seg, cga_address(x, y)) >> shift) & 3;
}

uint8_t vga_pixel_read(Station& st, uint16_t x, uint16_t y) { return st.pc.video_bios().read_pixel(x, y); }

void plane_select(Station& st, int plane) {
  if (plane == 0) {
    st.pc.out8_each({{kGraphicsIndex, kBitMaskRegister},
                     {kGraphicsData, 0xFF},
                     {kGraphicsIndex, kModeRegister},
                     {kGraphicsData, 0}});
  }
  st.pc.out8_each({{kGraphicsIndex, kReadMapSelectRegister},
                   {kGraphicsData, static_cast<uint8_t>(plane)},
                   {kSequencerIndex, kMapMaskRegister},
                   {kSequencerData, static_cast<uint8_t>(1 << plane)}});
}

void plane_restore(Station& st) {
  st.pc.out8_each({{kGraphicsIndex, kBitMaskRegister},
                   {kGraphicsData, 0xFF},
                   {kGraphicsIndex, kModeRegister},
                   {kGraphicsData, 0},
                   {kSequencerIndex, kMapMaskRegister},
                   {kSequencerData, 3}});
}

}  // namespace station
