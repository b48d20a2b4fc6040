#include "pc/video/vga_adapter.h"

#include <algorithm>

namespace pc {

namespace {
// Graphics controller values of the BIOS 16-colour modes: memory map A000 64 KB, graphics.
constexpr uint8_t kMiscellaneousGraphics = 0x05;

constexpr uint8_t kDacMax = 0x3F;  // the DAC is 6 bits a colour

constexpr std::array<uint8_t, 16> kDefaultPalette = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                     0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

constexpr uint8_t expand_bit(uint8_t value, int bit) { return (value >> bit) & 1 ? 0xFF : 0x00; }

// An EGA colour value rgbRGB: the low three bits at two thirds, the high three at one third.
constexpr uint8_t ega_intensity(uint8_t ega_colour, int primary_bit) {
  return static_cast<uint8_t>(((ega_colour >> primary_bit) & 1) * 42 +
                              ((ega_colour >> (primary_bit + 3)) & 1) * 21);
}
}  // namespace

void VgaAdapter::reset() {
  clear_planes();
  latches_.fill(0);
  sequencer_index_ = 0;
  graphics_index_ = 0;
  reset_registers();
  load_default_palette();
}

void VgaAdapter::reset_registers() {
  sequencer_.fill(0);
  sequencer_[kMapMask] = kAllPlanes;
  graphics_.fill(0);
  graphics_[kMiscellaneous] = kMiscellaneousGraphics;
  graphics_[kColourDontCare] = kAllPlanes;
  graphics_[kBitMask] = 0xFF;
}

void VgaAdapter::clear_planes() {
  auto& planes = *planes_;
  for (uint32_t stretch = 0; stretch < kStretches; ++stretch) {
    if (!written_[stretch]) continue;
    for (auto& plane : planes)
      std::fill_n(plane.begin() + (stretch << kStretchShift), kStretchBytes, uint8_t{0});
  }
  written_.fill(0);
}

void VgaAdapter::clear_every_plane_byte() {
  for (auto& plane : *planes_) plane.fill(0);
  written_.fill(0);
}

void VgaAdapter::mark_written(uint32_t offset, size_t count) {
  if (count == 0) return;
  const uint32_t first = offset >> kStretchShift;
  const uint32_t last = static_cast<uint32_t>((offset + count - 1) >> kStretchShift);
  std::fill(written_.begin() + first, written_.begin() + last + 1, uint8_t{1});
}

uint8_t VgaAdapter::read_port(uint16_t port) {
  switch (port) {
    case kSequencerIndex:
      return sequencer_index_;
    case kSequencerData:
      return sequencer_[sequencer_index_];
    case kGraphicsIndex:
      return graphics_index_;
    case kGraphicsData:
      return graphics_[graphics_index_];
    default:
      return 0xFF;  // attribute controller and DAC ports are not modelled
  }
}

uint8_t VgaAdapter::read_memory(uint32_t offset) {
  offset &= kPlaneBytes - 1;
  load_latches(offset);
  if (graphics_[kMode] & kReadModeCompare) return colour_compare(offset);
  return latches_[graphics_[kReadMapSelect] & 3];
}

// Read mode 1: a bit is set where every plane not excluded by the don't-care register matches
// the compare colour.
uint8_t VgaAdapter::colour_compare(uint32_t offset) const {
  uint8_t mismatch = 0;
  for (int plane = 0; plane < 4; ++plane) {
    if (!((graphics_[kColourDontCare] >> plane) & 1)) continue;
    mismatch |=
        static_cast<uint8_t>((*planes_)[plane][offset] ^ expand_bit(graphics_[kColourCompare], plane));
  }
  return static_cast<uint8_t>(~mismatch);
}

void VgaAdapter::write_memory_block(uint32_t offset, std::span<const uint8_t> bytes) {
  offset &= kPlaneBytes - 1;
  // Write mode 0, no rotation, the data replacing the latches, no plane from set/reset and
  // every bit written: each enabled plane takes the byte as it is.
  const bool as_they_are = (graphics_[kMode] & kWriteModeMask) == kWriteMode0 &&
                           graphics_[kDataRotate] == 0 && (graphics_[kEnableSetReset] & kAllPlanes) == 0 &&
                           graphics_[kBitMask] == 0xFF;
  if (!as_they_are || offset + bytes.size() > kPlaneBytes) {
    for (size_t i = 0; i < bytes.size(); ++i) write_memory(offset + static_cast<uint32_t>(i), bytes[i]);
    return;
  }
  if (bytes.empty()) return;
  auto& planes = *planes_;
  for (int plane = 0; plane < 4; ++plane) {
    if ((sequencer_[kMapMask] >> plane) & 1)
      std::copy(bytes.begin(), bytes.end(), planes[plane].begin() + offset);
  }
  mark_written(offset, bytes.size());
}

void VgaAdapter::set_plane_bytes_down(uint32_t offset, uint32_t stride, std::span<const uint32_t> words) {
  for (const uint32_t bytes : words) {
    set_plane_bytes(offset, bytes);
    offset += stride;
  }
}

uint8_t VgaAdapter::pixel(int x, int y, int bytes_per_row) const {
  const uint32_t offset = static_cast<uint32_t>(y * bytes_per_row + x / 8);
  const int bit = 7 - x % 8;
  uint8_t colour = 0;
  for (int plane = 0; plane < 4; ++plane) {
    colour |= static_cast<uint8_t>(((plane_byte(plane, offset) >> bit) & 1) << plane);
  }
  return colour;
}

void VgaAdapter::set_pixel(int x, int y, int bytes_per_row, uint8_t colour) {
  const uint32_t offset = static_cast<uint32_t>(y * bytes_per_row + x / 8) & 0xFFFF;
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
  auto& planes = *planes_;
  for (int plane = 0; plane < 4; ++plane) {
    const uint8_t old_byte = planes[plane][offset];
    planes[plane][offset] =
        static_cast<uint8_t>(((colour >> plane) & 1) ? (old_byte | mask) : (old_byte & ~mask));
  }
  mark_written(offset);
}

void VgaAdapter::set_dac_register(int index, uint8_t red, uint8_t green, uint8_t blue) {
  dac_[index & 0xFF] = {static_cast<uint8_t>(red & kDacMax), static_cast<uint8_t>(green & kDacMax),
                        static_cast<uint8_t>(blue & kDacMax)};
}

void VgaAdapter::load_default_palette() {
  palette_ = kDefaultPalette;
  for (auto& entry : dac_) entry = {0, 0, 0};
  for (uint8_t ega_colour = 0; ega_colour <= kDacMax; ++ega_colour) {
    dac_[ega_colour] = {ega_intensity(ega_colour, 2), ega_intensity(ega_colour, 1),
                        ega_intensity(ega_colour, 0)};
  }
}

}  // namespace pc
