#pragma once
// EGA/VGA adapter: four bit planes of 64 KB behind the A000 window, the latches, the sequencer
// map mask, the graphics controller (function select, read map select, mode, bit mask), the
// attribute palette and the DAC.
#include <array>
#include <cstdint>
#include <span>

#include "pc/video/zeroed_pages.h"

namespace pc {

class VgaAdapter {
 public:
  static constexpr uint16_t kSequencerIndex = 0x3C4;
  static constexpr uint16_t kSequencerData = 0x3C5;
  static constexpr uint16_t kGraphicsIndex = 0x3CE;
  static constexpr uint16_t kGraphicsData = 0x3CF;
  static constexpr uint32_t kPlaneBytes = 0x10000;

  // Sequencer register.
  static constexpr uint8_t kMapMask = 2;  // bits 0-3: planes a processor write reaches
  // Graphics controller registers.
  static constexpr uint8_t kSetReset = 0;        // bits 0-3: fill value per plane
  static constexpr uint8_t kEnableSetReset = 1;  // bits 0-3: planes filled from set/reset
  static constexpr uint8_t kColourCompare = 2;   // bits 0-3: colour sought in read mode 1
  static constexpr uint8_t kDataRotate = 3;      // bits 0-2 rotate count, bits 3-4 function
  static constexpr uint8_t kReadMapSelect = 4;   // bits 0-1: plane read in read mode 0
  static constexpr uint8_t kMode = 5;            // bits 0-1 write mode, bit 3 read mode
  static constexpr uint8_t kMiscellaneous = 6;
  static constexpr uint8_t kColourDontCare = 7;  // bits 0-3: planes taking part in the compare
  static constexpr uint8_t kBitMask = 8;         // bits a write may change; others come from the latches
  static constexpr uint8_t kGraphicsRegisterCount = 9;

  VgaAdapter() { reset(); }
  void reset();
  static constexpr bool owns_port(uint16_t port) { return port >= 0x3C0 && port <= 0x3CF; }
  uint8_t read_port(uint16_t port);
  [[gnu::always_inline]] void write_port(uint16_t port, uint8_t value) {
    switch (port) {
      case kSequencerIndex:
        sequencer_index_ = value & kSequencerIndexMask;
        break;
      case kSequencerData:
        sequencer_[sequencer_index_] = sequencer_index_ == kMapMask ? (value & kPlaneBits) : value;
        break;
      case kGraphicsIndex:
        graphics_index_ = value & kGraphicsIndexMask;
        break;
      case kGraphicsData:
        graphics_[graphics_index_] = value;
        break;
      default:
        break;  // attribute controller and DAC ports are not modelled
    }
  }

  // Processor access through the A000 window (offset 0..0xFFFF), with latches and write modes.
  uint8_t read_memory(uint32_t offset);
  [[gnu::always_inline]] void write_memory(uint32_t offset, uint8_t value) {
    offset &= kPlaneBytes - 1;
    const uint8_t write_mode = graphics_[kMode] & kWriteModeMask;
    const uint32_t latch = static_cast<uint32_t>(latches_[0]) | static_cast<uint32_t>(latches_[1]) << 8 |
                           static_cast<uint32_t>(latches_[2]) << 16 |
                           static_cast<uint32_t>(latches_[3]) << 24;
    uint32_t result = latch;  // write mode 1 stores the latches as they are
    if (write_mode != kWriteMode1) {
      const uint8_t rotated = rotate_right(value, graphics_[kDataRotate] & kRotateCountMask);
      const uint32_t set_reset = kPlanesOfBits[graphics_[kSetReset] & kAllPlanes];
      uint8_t bit_mask = graphics_[kBitMask];
      uint32_t data;
      switch (write_mode) {
        case kWriteMode0: {
          const uint32_t from_set_reset = kPlanesOfBits[graphics_[kEnableSetReset] & kAllPlanes];
          data = (set_reset & from_set_reset) | (rotated * kEveryPlane & ~from_set_reset);
          break;
        }
        case kWriteMode2:
          data = kPlanesOfBits[value & kAllPlanes];
          break;
        default:
          bit_mask &= rotated;
          data = set_reset;
          break;
      }
      switch ((graphics_[kDataRotate] >> kFunctionShift) & kFunctionMask) {
        case kAnd:
          data &= latch;
          break;
        case kOr:
          data |= latch;
          break;
        case kXor:
          data ^= latch;
          break;
        default:
          break;
      }
      const uint32_t mask = bit_mask * kEveryPlane;
      result = (data & mask) | (latch & ~mask);
    }
    auto& planes = *planes_;
    const uint8_t map_mask =
        sequencer_[kMapMask];  // once: each plane byte stored could, to the compiler, change it
    for (int plane = 0; plane < 4; ++plane) {
      if ((map_mask >> plane) & 1) planes[plane][offset] = static_cast<uint8_t>(result >> (8 * plane));
    }
    mark_written(offset);
  }
  // Bytes written one after the other from `offset` on, each as write_memory writes it (a
  // DOS read into the window). The usual state, the byte going as it is to the enabled planes,
  // is copied plane by plane.
  void write_memory_block(uint32_t offset, std::span<const uint8_t> bytes);
  // What a processor read leaves behind when its value is not used: the latches loaded.
  void load_latches(uint32_t offset) {
    offset &= kPlaneBytes - 1;
    const auto& planes = *planes_;  // once: each latch stored could, to the compiler, change the pointer
    for (int plane = 0; plane < 4; ++plane) latches_[plane] = planes[plane][offset];
  }

  // Direct access for the BIOS and the renderer (no latches, no registers).
  uint8_t plane_byte(int plane, uint32_t offset) const { return (*planes_)[plane][offset & 0xFFFF]; }
  void set_plane_byte(int plane, uint32_t offset, uint8_t value) {
    offset &= 0xFFFF;
    (*planes_)[plane][offset] = value;
    mark_written(offset);
  }
  // Byte `offset` of all four planes at once, plane k's from bits 8k-8k+7 of `bytes`.
  void set_plane_bytes(uint32_t offset, uint32_t bytes) {
    offset &= 0xFFFF;
    auto& planes = *planes_;
    for (int plane = 0; plane < 4; ++plane)
      planes[plane][offset] = static_cast<uint8_t>(bytes >> (8 * plane));
    mark_written(offset);
  }
  // set_plane_bytes for `offset` and the offsets `stride` apart after it, one word each (a text
  // cell's lines).
  void set_plane_bytes_down(uint32_t offset, uint32_t stride, std::span<const uint32_t> words);
  const std::array<uint8_t, kPlaneBytes>& plane_bytes(int plane) const { return (*planes_)[plane & 3]; }
  // The 4-bit colour of a pixel in a planar mode with `bytes_per_row` bytes a row.
  uint8_t pixel(int x, int y, int bytes_per_row) const;
  void set_pixel(int x, int y, int bytes_per_row, uint8_t colour);
  // Every plane byte to 0, as a mode set leaves them: only the stretches written since the last
  // clear need it.
  void clear_planes();
  // The same clear byte by byte over the whole planes, the reference the quick one is tested
  // against.
  void clear_every_plane_byte();
  // Register state a BIOS mode set leaves for the 16-colour modes.
  void reset_registers();

  uint8_t palette_register(int index) const { return palette_[index & 15]; }
  void set_palette_register(int index, uint8_t value) { palette_[index & 15] = value & 0x3F; }
  std::array<uint8_t, 3> dac_register(int index) const { return dac_[index & 0xFF]; }
  void set_dac_register(int index, uint8_t red, uint8_t green, uint8_t blue);
  // The default palette and DAC a BIOS mode set leaves for the 16-colour modes.
  void load_default_palette();

  // Registers as the station leaves them (for tests).
  uint8_t map_mask() const { return sequencer_[kMapMask]; }
  uint8_t graphics_register(int index) const { return graphics_[index & 15]; }
  uint8_t latch(int plane) const { return latches_[plane & 3]; }

 private:
  static constexpr uint8_t kAllPlanes = 0x0F;

  // Data rotate / function select fields.
  static constexpr uint8_t kRotateCountMask = 0x07;
  static constexpr int kFunctionShift = 3;
  static constexpr uint8_t kFunctionMask = 0x03;
  enum Function : uint8_t { kReplace = 0, kAnd = 1, kOr = 2, kXor = 3 };

  // Mode register fields.
  static constexpr uint8_t kWriteModeMask = 0x03;
  static constexpr uint8_t kReadModeCompare = 0x08;
  enum WriteMode : uint8_t { kWriteMode0 = 0, kWriteMode1 = 1, kWriteMode2 = 2, kWriteMode3 = 3 };

  static constexpr uint8_t rotate_right(uint8_t value, int count) {
    count &= 7;
    if (count == 0) return value;
    return static_cast<uint8_t>((value >> count) | (value << (8 - count)));
  }

  // A write works on the four planes side by side, plane p in byte p of a word.
  static constexpr uint32_t kEveryPlane = 0x01010101;
  // Bit p of a four-bit value spread over byte p.
  static constexpr std::array<uint32_t, 16> kPlanesOfBits = [] {
    std::array<uint32_t, 16> words{};
    for (uint32_t bits = 0; bits < 16; ++bits) {
      for (int plane = 0; plane < 4; ++plane) {
        if ((bits >> plane) & 1) words[bits] |= 0xFFu << (8 * plane);
      }
    }
    return words;
  }();

  static constexpr uint8_t kSequencerIndexMask = 0x07;
  static constexpr uint8_t kGraphicsIndexMask = 0x0F;
  static constexpr uint8_t kPlaneBits = 0x0F;

  // The planes in stretches of 1 KB, one byte of written_ each (a store, where a bit would cost
  // the station's every pixel write a load more): a stretch whose byte is 0 holds zeros in every
  // plane.
  static constexpr int kStretchShift = 10;
  static constexpr uint32_t kStretchBytes = 1u << kStretchShift;
  static constexpr uint32_t kStretches = kPlaneBytes / kStretchBytes;

  uint8_t colour_compare(uint32_t offset) const;
  void mark_written(uint32_t offset) { written_[offset >> kStretchShift] = 1; }
  void mark_written(uint32_t offset, size_t count);

  // Zeros when the adapter is made, without a pass over them; the host provides a page of them
  // only when the PC first writes it.
  ZeroedPages<std::array<std::array<uint8_t, kPlaneBytes>, 4>> planes_;
  std::array<uint8_t, kStretches> written_{};  // 1: the stretch may hold a byte other than 0
  std::array<uint8_t, 4> latches_{};
  uint8_t sequencer_index_ = 0;
  uint8_t graphics_index_ = 0;
  std::array<uint8_t, 8> sequencer_{};  // 2 map mask
  std::array<uint8_t, 16> graphics_{};  // 0 set/reset .. 8 bit mask
  std::array<uint8_t, 16> palette_{};
  std::array<std::array<uint8_t, 3>, 256> dac_{};
};

}  // namespace pc
