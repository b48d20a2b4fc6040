#pragma once
// Hercules graphics card: the 6845 CRT controller (index 0x3B4, data 0x3B5), mode control
// 0x3B8, configuration 0x3BF and 64 KB at B000 (two pages of four 8 KB banks).
#include <array>
#include <cstdint>

#include "pc/video/zeroed_pages.h"

namespace pc {

class HerculesAdapter {
 public:
  static constexpr uint16_t kCrtcIndex = 0x3B4;
  static constexpr uint16_t kCrtcData = 0x3B5;
  static constexpr uint16_t kModeControl = 0x3B8;
  static constexpr uint16_t kConfiguration = 0x3BF;
  static constexpr uint8_t kModeGraphics = 0x02;   // mode control bit 1
  static constexpr uint8_t kModeDisplayOn = 0x08;  // mode control bit 3
  static constexpr uint8_t kModeBlink = 0x20;      // mode control bit 5 (text attribute bit 7 blinks)
  static constexpr uint8_t kModePage1 = 0x80;      // mode control bit 7
  static constexpr uint8_t kModeText = kModeDisplayOn | kModeBlink;  // what the BIOS leaves for mono text
  static constexpr uint8_t kConfigAllowGraphics = 0x01;              // configuration bit 0
  static constexpr uint8_t kConfigAllowPage1 = 0x02;                 // configuration bit 1
  static constexpr uint16_t kStatus = 0x3BA;
  static constexpr uint8_t kStatusVerticalRetrace = 0x80;  // status bit 7, low during retrace
  static constexpr int kCrtcRegisterCount = 18;
  static constexpr uint32_t kPage1Offset = 0x8000;
  static constexpr uint32_t kBankBytes = 0x2000;
  static constexpr int kBytesPerRow = 90;
  static constexpr uint32_t kMemoryBytes = 0x10000;
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 348;

  HerculesAdapter() { reset(); }
  void reset();
  bool owns_port(uint16_t port) const {
    return port == kCrtcIndex || port == kCrtcData || port == kModeControl || port == kConfiguration ||
           port == kStatus;
  }
  uint8_t read_port(uint16_t port);
  void write_port(uint16_t port, uint8_t value);
  uint8_t read_memory(uint32_t offset) const { return (*memory_)[offset % kMemoryBytes]; }
  void write_memory(uint32_t offset, uint8_t value) {
    (*memory_)[offset % kMemoryBytes] = value;
    written_ = true;
  }

  bool graphics_on() const {
    return (mode_control_ & (kModeGraphics | kModeDisplayOn)) == (kModeGraphics | kModeDisplayOn);
  }
  uint8_t mode_control() const { return mode_control_; }
  uint8_t configuration() const { return configuration_; }
  uint8_t crtc_register(int index) const { return crtc_[index & 31]; }
  // Pixel (x, y) of the displayed graphics page: 1 lit, 0 dark.
  bool pixel(int x, int y) const;
  void set_pixel(int x, int y, bool lit);
  // Offset of the first byte of pixel row y of the displayed graphics page.
  uint32_t row_offset(int y) const;
  // The BIOS's monochrome text set-up: 80x25 CRTC timing, graphics off, display on.
  void program_text_mode();

 private:
  // Zeros when the card is made, without a pass over them: a station on another adapter never
  // has the host provide a page of them.
  ZeroedPages<std::array<uint8_t, kMemoryBytes>> memory_;
  bool written_ = false;  // a byte may be other than 0
  std::array<uint8_t, 32> crtc_{};
  uint8_t crtc_index_ = 0;
  uint8_t mode_control_ = 0;
  uint8_t configuration_ = 0;
  uint8_t status_ = 0;
};

}  // namespace pc
