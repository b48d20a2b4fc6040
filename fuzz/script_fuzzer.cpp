// The script grammar (--script FILE): any text either parses into usable events or gives one
// error, and usable events come in time order with the fields their actions need.
#include "fuzz_support.h"
#include "host/run/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const host::ScriptParse parse = host::parse_script(text);
  if (!parse.error.empty()) return 0;
  pc::StationTime previous = 0;
  for (const host::ScriptEvent& event : parse.events) {
    if (event.time < previous) fuzz::finding("script events out of time order");
    previous = event.time;
    switch (event.action) {
      case host::ScriptAction::Key:
        if (!pc::key_named(event.text)) fuzz::finding("script key event with a key that has no name");
        break;
      case host::ScriptAction::Type:
        if (event.text.empty()) fuzz::finding("script type event without text");
        for (char character : event.text) {
          if (!pc::key_for_character(character))
            fuzz::finding("script type event with an untypable character");
        }
        break;
      case host::ScriptAction::Press:
        if (event.buttons < 1 || event.buttons > 3) fuzz::finding("script press event without buttons");
        break;
      case host::ScriptAction::Shot:
        if (event.text.empty()) fuzz::finding("script shot event without a file");
        break;
      default:
        break;
    }
  }
  return 0;
}
