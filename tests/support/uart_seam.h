#pragma once
// The UART's reference reporting, for tests: every TXD change reported as soon as a register
// access passes it, one call to transmit_line_changed each, which reporting a few characters at
// a time must match.
#include "pc/uart.h"

namespace pc {

struct UartTestSeam {
  static void report_each_change(Uart& uart) { uart.reporting_each_change_ = true; }
};

}  // namespace pc
