#pragma once
// How a grey level leaves the interface port: serial characters whose bit patterns hold TXD in
// the space state for a time that grows with the level. The radio interface box turns the space
// fraction of each pixel time into the tone.
#include <array>
#include <cstdint>

namespace station {

// Sent 7N1, least significant bit first: the start bit and the n low zero bits are space, the
// rest mark. Character n = 0x7F << n (cut to 8 bits) is level 2n or 2n + 1: n + 1 space bit
// times of 9. Bit 7 never leaves the UART.
inline constexpr std::array<uint8_t, 8> kLevelCharacters{0x7F, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};

// Hercules pixels are not grey levels: a dark pixel gets the line pattern of level 0 (0xFF is
// 0x7F on the line), a lit one the character of levels 8 and 9.
inline constexpr uint8_t kHerculesDarkCharacter = 0xFF;
inline constexpr uint8_t kHerculesLitCharacter = 0xF0;

// At 115200 baud a pixel is three characters: the level character, then one of these, then the
// even one. The odd one adds the second space bit time that tells level 2n + 1 from 2n.
inline constexpr uint8_t kOddLevelFill = 0xFE;
inline constexpr uint8_t kEvenLevelFill = 0x7F;

// The last rows of an SSTV window always go out as this four-step bar, dark to white.
inline constexpr uint16_t kGreyBarRows = 8;
inline constexpr std::array<uint8_t, 4> kGreyBarLevels{0, 5, 10, 15};

// CGA pixels 0..3 stand for these levels.
inline constexpr uint8_t kCgaLevelStep = 5;

}  // namespace station
