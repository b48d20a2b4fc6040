#pragma once
// The program segment prefix DOS builds for the station: the command tail at offset 80h
// (a count byte, the text after the program name starting with its blank, then CR).
#include <cstdint>
#include <string_view>

namespace pc {

class Pc;

inline constexpr uint16_t kCommandTailOffset = 0x80;
inline constexpr size_t kCommandTailMaximum = 126;

// Stores `text` (what was typed after the program name, without the separating blank).
void write_command_tail(Pc& pc, std::string_view text);

}  // namespace pc
