#pragma once
// The display modes: the display table, the grey ramp and the Hercules set-up.
#include <cstdint>

#include "state/station.h"

namespace station {

struct DisplayRow {
  char key;
  uint8_t video_mode;
  uint16_t bytes_per_row;
  uint16_t y_max;
};

// The receive keys that choose an EGA/VGA display.
inline constexpr DisplayRow kDisplayTable[] = {
    {'L', kModeEga320x200, 40, 199},
    {'C', kModeEga640x200, 80, 199},
    {'V', kModeVga640x480, 80, 479},
    {'E', kModeEga640x350, 80, 349},
};

inline constexpr uint16_t kHerculesModeControl = 0x3B8;
inline constexpr uint16_t kHerculesConfiguration = 0x3BF;
inline constexpr uint16_t kHerculesCrtcIndex = 0x3B4;
inline constexpr uint16_t kHerculesCrtcData = 0x3B5;
inline constexpr uint8_t kHerculesGraphicsDisplayOff = 0x02;
inline constexpr uint8_t kHerculesAllowGraphics = 0x01;
inline constexpr uint8_t kHerculesGraphicsDisplayOn = 0x0A;
inline constexpr uint16_t kHerculesSegment = 0xB000;
inline constexpr uint16_t kHerculesPageBytes = 0x8000;
inline constexpr int kGreyRampLevels = 15;  // levels 0..14; 15 stays the mode set's white

void set_display_mode(Station& st);
// Takes the key's row of the display table and starts the new display.
void select_display(Station& st, char key);

}  // namespace station
