#pragma once
// The station's built-in test card: a 640x480 picture of grey steps, fine lines, the name in
// the PC's 8x8 character set and circles, for a first transmission without a picture of one's own.
#include <cstdint>
#include <vector>

#include "host/picture/picture_convert.h"

namespace host {

// Rows of the card, top down. The top rows stay dark under the station's status line.
inline constexpr int kTestCardStepsTop = 16;
inline constexpr int kTestCardStepsBottom = 95;
inline constexpr int kTestCardStepWidth = 40;  // 16 steps of level 0 to 15 across the width
inline constexpr int kTestCardLinesTop = 96;
inline constexpr int kTestCardLinesBottom = 159;
inline constexpr int kTestCardNameTop = 160;
inline constexpr int kTestCardNameScale = 8;  // each font pixel drawn as 8x8 pixels
inline constexpr int kTestCardCirclesTop = 224;

LevelPicture test_card_levels();
// The card as a four-plane picture file of 153600 bytes.
std::vector<uint8_t> test_card_picture_file();

}  // namespace host
