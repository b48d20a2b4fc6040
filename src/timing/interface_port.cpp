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

namespace {
pc::Uart& interface_uart(Station& st) {
  const uint16_t base = interface_register(st.state, kTransmitHoldingLow);
  return base == pc::Pc::kCom2Base ? st.pc.com2() : st.pc.com1();
}
}  // namespace

void send_char(Station& st, uint8_t character) {
  // The line status is read until the holding register is empty, then the character goes to
  // the holding register; the UART answers the whole wait and the write at once, exactly as
  // reading it read by read and the port write would.
  interface_uart(st).send_character(character);
}

uint16_t poll_edge(Station& st, uint16_t budget) {
  return interface_uart(st).poll_modem_status(budget);
}

}  // namespace station
