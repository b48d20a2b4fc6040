#pragma once
// Pixel writers and readers of the four adapters, and plane selection for the bulk copies.
// None checks its coordinates; callers keep them on the screen.
#include <cstdint>

#include "state/station.h"

namespace station {

inline constexpr uint16_t kVgaSegment = 0xA000;
inline constexpr uint16_t kCgaSegment = 0xB800;
inline constexpr uint16_t kHerculesMemorySegment = 0xB000;
inline constexpr uint16_t kSequencerIndex = 0x3C4;
inline constexpr uint16_t kSequencerData = 0x3C5;
inline constexpr uint16_t kGraphicsIndex = 0x3CE;
inline constexpr uint16_t kGraphicsData = 0x3CF;
inline constexpr uint8_t kMapMaskRegister = 2;
inline constexpr uint8_t kFunctionSelectRegister = 3;
inline constexpr uint8_t kReadMapSelectRegister = 4;
inline constexpr uint8_t kModeRegister = 5;
inline constexpr uint8_t kBitMaskRegister = 8;
inline constexpr uint8_t kWriteMode2ReadMode1 = 0x0A;
inline constexpr uint8_t kAllPlanes = 0x0F;
inline constexpr uint8_t kSstvRunMask = 0xC0;
inline constexpr uint8_t kFaxRunMask = 0xF0;
inline constexpr uint8_t kPointMask = 0x80;
inline constexpr uint16_t kHerculesRowBytes = 90;
inline constexpr uint16_t kHerculesBankBytes = 0x2000;
inline constexpr uint16_t kCgaRowBytes = 80;
inline constexpr uint16_t kCgaBankBytes = 0x2000;

uint16_t hercules_address(uint16_t x, uint16_t y);
uint16_t cga_address(uint16_t x, uint16_t y);

// EGA/VGA, write mode 2: pixels of `pixel_run_mask` >> (x mod 8) in the byte of x take pen_level.
void run_writer(Station& st, uint16_t x, uint16_t y);
void point_writer(Station& st, uint16_t x, uint16_t y);
// Hercules: from x to the end of its byte, and the whole next byte of the row if there is one.
void hercules_run_writer(Station& st, uint16_t x, uint16_t y, uint8_t value);
void cga_pixel_writer(Station& st, uint16_t x, uint16_t y, uint8_t level);
// Readers of the copy buffer that the transmitter filled.
uint8_t hercules_copy_reader(Station& st, uint16_t x, uint16_t y);
uint8_t cga_copy_reader(Station& st, uint16_t x, uint16_t y);
// Video BIOS read pixel through INT 6Dh.
uint8_t vga_pixel_read(Station& st, uint16_t x, uint16_t y);
void plane_select(Station& st, int plane);
void plane_restore(Station& st);

}  // namespace station
