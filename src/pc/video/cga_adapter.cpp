#include "pc/video/cga_adapter.h"

namespace pc {

namespace {
constexpr uint32_t kOddRowBank = 0x2000;  // odd pixel rows live in the second 8 KB
constexpr int kPixelsPerByte = 4;
constexpr uint8_t kLevelMask = 0x03;

// Shift of the 2-bit level of pixel x in its byte: 6 for the leftmost pixel, 0 for the rightmost.
constexpr int level_shift(int x) { return 6 - 2 * (x % kPixelsPerByte); }
}  // namespace

uint32_t CgaAdapter::row_offset(int y) {
  return static_cast<uint32_t>((y / 2) * kGraphicsBytesPerRow) + static_cast<uint32_t>(y % 2) * kOddRowBank;
}

uint8_t CgaAdapter::pixel(int x, int y) const {
  const uint8_t byte = read_memory(row_offset(y) + static_cast<uint32_t>(x / kPixelsPerByte));
  return static_cast<uint8_t>((byte >> level_shift(x)) & kLevelMask);
}

void CgaAdapter::set_pixel(int x, int y, uint8_t level) {
  const uint32_t offset = row_offset(y) + static_cast<uint32_t>(x / kPixelsPerByte);
  const int shift = level_shift(x);
  const uint8_t kept = static_cast<uint8_t>(read_memory(offset) & ~(kLevelMask << shift));
  write_memory(offset, static_cast<uint8_t>(kept | ((level & kLevelMask) << shift)));
}

}  // namespace pc
