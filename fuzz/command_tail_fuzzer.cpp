// The command tail as DOS hands it to the station: start-up reads its fixed columns (port,
// display, FAX trim), then the station runs receive mode for a short while on a silent line.
// The host's reading of the same word as a command or a tail is tried first.
#include <algorithm>

#include "control/receive_command_loop.h"
#include "fuzz_support.h"
#include "host/cli/command_word.h"

namespace {
constexpr pc::StationTime kRunLimit = pc::milliseconds(150);  // start-up and a few receive passes
constexpr std::string_view kCommands[] = {"decode", "encode", "convert", "demo"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchDirectory disk("command_tail");
  const std::string_view tail(reinterpret_cast<const char*>(data), std::min(size, pc::kCommandTailMaximum));
  // The same text as the first word of korapix's command line: a tail, or a mistyped command.
  if (host::has_tail_shape(tail) != host::unknown_command_message(tail, kCommands).empty()) __builtin_trap();
  pc::Pc machine;
  machine.dos().map_drive('C', disk.path());
  machine.clock().set_power_off_at(kRunLimit);
  station::Station st(machine);
  try {
    fuzz::run_startup_with_tail(st, tail);
    station::run_receive_mode(st);
  } catch (const pc::PowerOff&) {
  } catch (const pc::ProgramExit&) {
  }
  return 0;
}
