#pragma once
// Timed operator input: events separated by newlines or ';', each `TIME ACTION`, TIME in
// seconds of station time (absolute, or `+S` after the previous event).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/station_time.h"

namespace pc {
class Clock;
}

namespace host {

enum class ScriptAction { Key, Type, AltDown, AltUp, ShiftDown, ShiftUp, Mouse, Press, Release, Shot, Off };

struct ScriptEvent {
  pc::StationTime time;
  ScriptAction action;
  std::string text;  // key name, typed text or screenshot file
  int x = 0;         // mouse position, screen pixels of the current mode
  int y = 0;
  uint16_t buttons = 0;  // press: bit 0 left, bit 1 right
};

struct ScriptParse {
  std::vector<ScriptEvent> events;
  std::string error;  // empty when the script is usable
};

// A script of any length in time linear in its length. An error line shows control bytes as \xHH.
ScriptParse parse_script(std::string_view text);

// The events performed at their times, in order, through `perform`; one waits on the clock at a
// time, so a long script costs the clock no more than a short one.
void schedule_script_events(pc::Clock& clock, std::vector<ScriptEvent> events,
                            std::function<void(const ScriptEvent&)> perform);

}  // namespace host
