#include "timing/interface_port.h"

namespace station {

void set_modem_control(Station& st, uint8_t value) {
  st.pc.out8(interface_register(st.state, kModemControlLow), value);
}

void setup_tx_line(Station& st) {
  const auto& s = st.state;
  st.pc.disable_interrupts();
  st.pc.out8(interface_register(s, kLineControlLow), kLineControlOpenLatch);
  st.pc.out8(interface_register(s, kDivisorHighLow), 0);
  st.pc.out8(interface_register(s, kTransmitHoldingLow), s.fast_cpu == 1 ? 1 : 3);
  st.pc.out8(interface_register(s, kLineControlLow), kLineControl7N1);
  st.pc.enable_interrupts();
}

void send_char(Station& st, uint8_t character) {
  const uint16_t line_status = interface_register(st.state, kLineStatusLow);
  while ((st.pc.in8(line_status) & kHoldingRegisterEmpty) == 0) {
  }
  st.pc.out8(interface_register(st.state, kTransmitHoldingLow), character);
}

uint16_t poll_edge(Station& st, uint16_t budget) {
  // The UART answers the whole poll at once, exactly as reading it read by read would.
  const uint16_t base = static_cast<uint16_t>(interface_register(st.state, kTransmitHoldingLow));
  pc::Uart& uart = base == pc::Pc::kCom2Base ? st.pc.com2() : st.pc.com1();
  return uart.poll_modem_status(budget);
}

}  // namespace station
