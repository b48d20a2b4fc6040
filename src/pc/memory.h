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

// Pages are allocated when first written: a station touches a few dozen of the 256 (the
// interrupt vectors and BIOS data, its own program's data, the font), and an unwritten page reads
// as zeros, as cleared memory does. Each page cleared is a page the host's memory must provide.
class Ram {
 public:
  static constexpr uint32_t kSize = 0x100000;
  static constexpr uint32_t kPageBytes = 0x1000;

  uint8_t read(uint32_t linear) const {
    linear &= kSize - 1;
    const auto& page = pages_[linear / kPageBytes];
    return page ? (*page)[linear % kPageBytes] : 0;
  }
  void write(uint32_t linear, uint8_t value) {
    linear &= kSize - 1;
    auto& page = pages_[linear / kPageBytes];
    if (!page) {
      if (value == 0) return;  // already reads as zero
      page = std::make_unique<std::array<uint8_t, kPageBytes>>();
    }
    (*page)[linear % kPageBytes] = value;
  }
  void clear() {
    for (auto& page : pages_) page.reset();
  }

 private:
  std::array<std::unique_ptr<std::array<uint8_t, kPageBytes>>, kSize / kPageBytes> pages_;
};

}  // namespace pc
