#pragma once
// The interface port: the UART of COM1 or COM2 that carries both directions of the signal.
#include <cstdint>

#include "state/station.h"

namespace station {

inline constexpr uint8_t kTransmitHoldingLow = 0xF8;  // THR, DLL while the latch is open
inline constexpr uint8_t kDivisorHighLow = 0xF9;      // DLM while the latch is open
inline constexpr uint8_t kLineControlLow = 0xFB;
inline constexpr uint8_t kModemControlLow = 0xFC;
inline constexpr uint8_t kLineStatusLow = 0xFD;
inline constexpr uint8_t kModemStatusLow = 0xFE;

inline constexpr uint8_t kModemControlReceive = 2;   // RTS on, DTR off
inline constexpr uint8_t kModemControlTransmit = 3;  // DTR and RTS on
inline constexpr uint8_t kLineControlOpenLatch = 0x83;
inline constexpr uint8_t kLineControl7N1 = 0x02;
inline constexpr uint8_t kHoldingRegisterEmpty = 0x20;
inline constexpr uint8_t kModemStatusDeltas = 0x03;  // delta CTS, delta DSR
inline constexpr uint16_t kPollBudget = 0x0FFF;

inline uint16_t interface_register(const StationState& s, uint8_t low) {
  return static_cast<uint16_t>(s.com_hi << 8 | low);
}

void set_modem_control(Station& st, uint8_t value);
void setup_tx_line(Station& st);
void send_char(Station& st, uint8_t character);
// Writes 0 to the modem status register, then reads it until CTS or DSR has changed or the
// budget is used up. Returns the budget left; 0 is a time-out.
uint16_t poll_edge(Station& st, uint16_t budget = kPollBudget);

}  // namespace station
