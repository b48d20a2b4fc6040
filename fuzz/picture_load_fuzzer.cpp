// Picture files through the station's L command in key mode: the operator types the file's name
// at the prompt and the file goes straight into video memory. The first input byte chooses the
// display (an EGA/VGA mode by its receive key, or the Hercules card), the rest is the file.
#include <array>

#include "display/display_modes.h"
#include "fuzz_support.h"
#include "store/picture_files.h"

namespace {
namespace fs = std::filesystem;

constexpr std::string_view kFileName = "FUZZ.PIC";
// The prompt flushes the type-ahead buffer a few station milliseconds after the load starts; the
// name is typed in one go (it fits the BIOS buffer) soon after that, and again every so often in
// case it came too early, so that the load never waits long for its operator.
constexpr pc::StationTime kFirstTyping = pc::milliseconds(20);
constexpr pc::StationTime kTypingAgain = pc::milliseconds(100);
constexpr pc::StationTime kRunLimit = pc::seconds(60);  // a load that never ends is a hang

struct Display {
  std::string_view tail;
  char display_key;  // 0: the mode start-up leaves
};

constexpr std::array kDisplays = {
    Display{"1/V/+00", 0},   Display{"1/H/+00", 0},   Display{"1/V/+00", 'E'},
    Display{"1/V/+00", 'C'}, Display{"1/V/+00", 'L'}, Display{"1/C/+00", 0},
};

void type_name(pc::Pc& machine) {
  for (char character : kFileName) {
    const std::optional<pc::KeyInfo> key = pc::key_for_character(character);
    if (!key) fuzz::finding("the picture name has a character no key types");
    machine.keyboard().press(*key);
  }
  fuzz::press_key(machine, "Enter");
}

void type_name_at(pc::Pc& machine, pc::StationTime when) {
  machine.clock().at(when, [&machine, when] {
    type_name(machine);
    type_name_at(machine, when + kTypingAgain);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchDirectory disk("picture_load");
  if (size == 0) return 0;
  const Display& display = kDisplays[data[0] % kDisplays.size()];
  fuzz::write_file(disk.path() / kFileName, std::span<const uint8_t>(data + 1, size - 1));

  pc::Pc machine;
  machine.dos().map_drive('C', disk.path());
  machine.clock().set_power_off_at(kRunLimit);
  station::Station st(machine);
  fuzz::run_startup_with_tail(st, display.tail);
  if (display.display_key != 0) station::select_display(st, display.display_key);
  st.state.key_mode = 1;
  type_name_at(machine, machine.clock().now() + kFirstTyping);
  try {
    station::load_picture(st);
  } catch (const pc::PowerOff&) {
    fuzz::finding("the load did not end within a minute of station time");
  }
  if (st.state.load_active != 0 || st.state.tool_busy != 0) fuzz::finding("the load left its flags set");
  return 0;
}
