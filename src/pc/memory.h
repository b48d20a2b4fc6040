#pragma once
// The PC's address space below 1 MB: conventional RAM (with the interrupt vectors and the BIOS
// data area), the ROM with the 8x8 character set, and the video windows at A000, B000 and B800,
// which belong to the adapters.
#include <array>
#include <cstdint>
#include <memory>

namespace pc {

constexpr uint32_t linear_address(uint16_t segment, uint16_t offset) {
  return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

// BIOS data area offsets in segment 0040.
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kBdaKeyboardFlags = 0x0017;
constexpr uint16_t kBdaVideoMode = 0x0049;
constexpr uint16_t kBdaTickCount = 0x006C;

class Ram {
 public:
  static constexpr uint32_t kSize = 0x100000;
  Ram() : bytes_(std::make_unique<std::array<uint8_t, kSize>>()) {}
  uint8_t& operator[](uint32_t linear) { return (*bytes_)[linear & (kSize - 1)]; }
  uint8_t operator[](uint32_t linear) const { return (*bytes_)[linear & (kSize - 1)]; }
  void clear() { bytes_->fill(0); }

 private:
  std::unique_ptr<std::array<uint8_t, kSize>> bytes_;
};

}  // namespace pc
