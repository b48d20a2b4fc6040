#pragma once
// Timer channel 0 (the station's time base), the BIOS tick count and the speaker beeps.
#include <cstdint>

#include "state/station.h"

namespace station {

inline constexpr uint16_t kTimerChannel0Port = 0x40;
inline constexpr uint16_t kTimerChannel2Port = 0x42;
inline constexpr uint16_t kTimerControlPort = 0x43;
inline constexpr uint16_t kSpeakerPort = 0x61;
inline constexpr uint8_t kLatchChannel0 = 0x00;      // counter latch command for channel 0
inline constexpr uint8_t kChannel0SquareWave = 0x36;  // channel 0, low then high byte, mode 3
inline constexpr uint8_t kChannel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3
inline constexpr uint16_t kBeepDivisor = 0x0597;      // 1431: about 833.8 Hz
inline constexpr uint8_t kSpeakerOnBits = 0x03;       // timer 2 gate and speaker data
inline constexpr uint16_t kKeyBeepCounts = 0xF000;
inline constexpr uint16_t kShortBeepCounts = 0x1F40;
inline constexpr int kAlarmBursts = 20;
inline constexpr int kAlarmBurstPasses = 65535;

uint16_t read_timer_count(Station& st);
uint16_t start_timer(Station& st);
void start_timer_on_tick(Station& st);
// Copies the low 16 bits of the BIOS tick count into `field` (tick_now or line_start_tick).
void read_tick_count(Station& st, uint16_t& field);
uint16_t ticks_since_line_start(Station& st);
void key_beep(Station& st);
void short_beep(Station& st);
void alarm(Station& st);

}  // namespace station
