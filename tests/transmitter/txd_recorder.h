#pragma once
// What the transmitter puts on the interface port, as the far end of the cable sees it: the TXD
// space/mark timeline and the modem control writes, decoded back into 7N1 characters, pixels
// and lines.
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/uart.h"

namespace transmitter_test {

struct LineChange {
  pc::StationTime when;
  bool space;
};

struct ModemControlWrite {
  pc::StationTime when;
  uint8_t value;
};

struct SentCharacter {
  pc::StationTime start;  // the start bit's leading edge
  uint8_t data;           // the 7 data bits
  int space_bits;         // bit times of 9 spent in space
  bool framed;            // the stop bit was mark
};

// One pixel: one character at 38400 baud, three at 115200.
struct SentPixel {
  pc::StationTime start;
  std::vector<uint8_t> characters;
  int space_bits;
  int level;  // at 115200 baud the level; at 38400 the even level of its pair; -1: no level pattern
};

// Characters that follow each other without an idle gap.
struct SentLine {
  pc::StationTime start;
  pc::StationTime end;  // the last stop bit's end
  std::vector<SentPixel> pixels;
};

class TxdRecorder : public pc::UartPeer {
 public:
  // Nothing drives CTS from this end.
  pc::StationTime next_line_change_after(pc::StationTime, pc::StationTime limit) override {
    return limit + 1;
  }
  void modem_control_changed(pc::StationTime when, uint8_t modem_control) override {
    modem_control_writes.push_back({when, modem_control});
  }
  void transmit_line_changed(pc::StationTime when, bool space) override;

  // Called at the first start bit on the line (a host action such as a key press may go here).
  std::function<void()> on_first_start_bit;

  std::vector<LineChange> changes;
  std::vector<ModemControlWrite> modem_control_writes;
};

std::vector<SentCharacter> decode_characters(const std::vector<LineChange>& changes, double bit_time_ns);
// Groups characters into pixels of `characters_per_pixel`, and pixels into lines wherever the
// line idles for longer than `min_gap_ns` between characters.
std::vector<SentLine> decode_lines(const std::vector<SentCharacter>& characters, int characters_per_pixel,
                                   double bit_time_ns, pc::StationTime min_gap_ns);
// Level of one pixel's characters (data bits only): the first gives level / 2, the second (at
// 115200 baud) its lowest bit. -1 for characters that are no level pattern.
int level_of(const std::vector<uint8_t>& characters);

}  // namespace transmitter_test
