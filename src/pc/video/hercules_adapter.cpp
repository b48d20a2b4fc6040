#include "pc/video/hercules_adapter.h"

#include <cstddef>

namespace pc {

namespace {
constexpr uint8_t kCrtcIndexMask = 0x1F;
// The 6845's start address, cursor and light-pen registers read back; the timing ones do not.
constexpr int kFirstReadableCrtcRegister = 12;
constexpr int kBanks = 4;

// 6845 registers 0-11 for 80x25 monochrome text (9x14 cells, 18.4 kHz).
constexpr std::array<uint8_t, 12> kTextCrtc = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06,
                                               0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C};
}  // namespace

void HerculesAdapter::reset() {
  if (written_) memory_->fill(0);
  written_ = false;
  crtc_.fill(0);
  crtc_index_ = 0;
  configuration_ = 0;  // the card powers up with graphics and page 1 locked out
  status_ = 0;
  program_text_mode();
}

void HerculesAdapter::program_text_mode() {
  for (std::size_t index = 0; index < kTextCrtc.size(); ++index) crtc_[index] = kTextCrtc[index];
  mode_control_ = kModeText;
}

uint8_t HerculesAdapter::read_port(uint16_t port) {
  switch (port) {
    case kCrtcIndex:
      return crtc_index_;
    case kCrtcData:
      return crtc_index_ >= kFirstReadableCrtcRegister && crtc_index_ < kCrtcRegisterCount
                 ? crtc_[crtc_index_]
                 : 0;
    case kStatus:
      // Each look sees the retrace bit flip, so a card-detection loop finds it alive.
      status_ ^= kStatusVerticalRetrace;
      return status_;
    default:
      return 0xFF;  // mode control and configuration are write-only
  }
}

void HerculesAdapter::write_port(uint16_t port, uint8_t value) {
  switch (port) {
    case kCrtcIndex:
      crtc_index_ = value & kCrtcIndexMask;
      break;
    case kCrtcData:
      if (crtc_index_ < kCrtcRegisterCount) crtc_[crtc_index_] = value;
      break;
    case kModeControl:
      // The configuration switch decides which mode bits the card accepts.
      if (!(configuration_ & kConfigAllowGraphics)) value &= static_cast<uint8_t>(~kModeGraphics);
      if (!(configuration_ & kConfigAllowPage1)) value &= static_cast<uint8_t>(~kModePage1);
      mode_control_ = value;
      break;
    case kConfiguration:
      configuration_ = value & (kConfigAllowGraphics | kConfigAllowPage1);
      break;
    default:
      break;
  }
}

uint32_t HerculesAdapter::row_offset(int y) const {
  const uint32_t page = (mode_control_ & kModePage1) ? kPage1Offset : 0;
  return page + static_cast<uint32_t>(y % kBanks) * kBankBytes +
         static_cast<uint32_t>((y / kBanks) * kBytesPerRow);
}

bool HerculesAdapter::pixel(int x, int y) const {
  return (read_memory(row_offset(y) + static_cast<uint32_t>(x / 8)) >> (7 - x % 8)) & 1;
}

void HerculesAdapter::set_pixel(int x, int y, bool lit) {
  const uint32_t offset = row_offset(y) + static_cast<uint32_t>(x / 8);
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
  const uint8_t byte = read_memory(offset);
  write_memory(offset, static_cast<uint8_t>(lit ? (byte | mask) : (byte & ~mask)));
}

}  // namespace pc
