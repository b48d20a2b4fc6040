#pragma once
// CGA adapter memory at B800: the 2-bit interleaved graphics of mode 05h and the character
// cells of text mode 03h share it, as on the real card.
#include <array>
#include <cstdint>

namespace pc {

class CgaAdapter {
 public:
  static constexpr uint32_t kMemoryBytes = 0x8000;  // B800:0000 to B800:7FFF

  void reset() { memory_.fill(0); }
  uint8_t read_memory(uint32_t offset) const { return memory_[offset % kMemoryBytes]; }
  void write_memory(uint32_t offset, uint8_t value) { memory_[offset % kMemoryBytes] = value; }
  // Level 0..3 of pixel (x, y) in mode 05h.
  uint8_t pixel(int x, int y) const;
  void set_pixel(int x, int y, uint8_t level);
  // Offset of the first byte of pixel row y in mode 05h: even rows in the first 8 KB bank,
  // odd rows in the second, 80 bytes a row.
  static uint32_t row_offset(int y);
  static constexpr int kGraphicsBytesPerRow = 80;

 private:
  std::array<uint8_t, kMemoryBytes> memory_{};
};

}  // namespace pc
