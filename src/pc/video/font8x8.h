#pragma once
// The PC's own 8x8 character set for characters 0-127: 8 bytes a character, top row first,
// bit 7 the leftmost pixel. Served from ROM at F000:FA6E.
#include <array>
#include <cstdint>

namespace pc {

constexpr uint16_t kFontSegment = 0xF000;
constexpr uint16_t kFontOffset = 0xFA6E;

extern const std::array<uint8_t, 128 * 8> kFont8x8;

}  // namespace pc
