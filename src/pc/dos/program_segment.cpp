#include "pc/dos/program_segment.h"

#include <algorithm>

#include "pc/pc.h"

namespace pc {

void write_command_tail(Pc& pc, std::string_view text) {
  const uint16_t psp = Dos::kProgramSegment;
  const size_t length = std::min(text.size() + 1, kCommandTailMaximum);
  pc.write_linear(linear_address(psp, kCommandTailOffset), static_cast<uint8_t>(length));
  pc.write_linear(linear_address(psp, kCommandTailOffset + 1), ' ');
  for (size_t i = 0; i + 1 < length; ++i) {
    pc.write_linear(linear_address(psp, static_cast<uint16_t>(kCommandTailOffset + 2 + i)),
                    static_cast<uint8_t>(text[i]));
  }
  pc.write_linear(linear_address(psp, static_cast<uint16_t>(kCommandTailOffset + 1 + length)), '\r');
}

}  // namespace pc
