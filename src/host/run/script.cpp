#include "host/run/script.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "pc/clock.h"
#include "pc/keyboard.h"

namespace host {

namespace {

std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  text = trim(text);
  const size_t space = text.find_first_of(" \t");
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), trim(text.substr(space + 1))};
}

std::optional<double> parse_seconds(std::string_view text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0 || value > 1e7) return std::nullopt;
  return value;
}

std::optional<int> parse_coordinate(std::string_view text) {
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  if (value < 0 || value > 4096) return std::nullopt;
  return value;
}

// Bytes from 0x80 up that begin a character of `length` bytes; 0 for a byte that begins none.
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The whole UTF-8 character that starts at `at`, or its one byte when it is none.
size_t character_length(std::string_view text, size_t at) {
  const size_t length = utf8_length(static_cast<unsigned char>(text[at]));
  if (length == 0 || at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// The text as an error line may show it on a terminal: control bytes (and the C1 controls, and
// bytes that are no UTF-8) as \xHH, so that a script can neither move the cursor nor change
// the terminal's state through the line.
std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const size_t length = byte < 0x80 ? 1 : character_length(text, at);
    const bool c1_control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && length == 1) || c1_control) {
      for (size_t i = 0; i < length; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[at + i]));
        out += hex;
      }
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

// Parses the action part of one event; returns an error text or empty.
std::string parse_action(std::string_view text, ScriptEvent& event) {
  auto [verb, rest] = split_word(text);
  if (verb == "key") {
    if (rest.empty() || !pc::key_named(rest)) return "unknown key '" + shown(rest) + "'";
    event.action = ScriptAction::Key;
    event.text = rest;
  } else if (verb == "type") {
    if (rest.empty()) return "type needs a text";
    for (size_t at = 0; at < rest.size(); ++at) {
      if (!pc::key_for_character(rest[at]))
        return "no key types '" + shown(rest.substr(at, character_length(rest, at))) + "'";
    }
    event.action = ScriptAction::Type;
    event.text = rest;
  } else if (verb == "alt" || verb == "shift") {
    if (rest != "down" && rest != "up") return std::string(verb) + " needs down or up";
    const bool down = rest == "down";
    event.action = verb == "alt" ? (down ? ScriptAction::AltDown : ScriptAction::AltUp)
                                 : (down ? ScriptAction::ShiftDown : ScriptAction::ShiftUp);
  } else if (verb == "mouse") {
    auto [x_text, y_text] = split_word(rest);
    const auto x = parse_coordinate(x_text);
    const auto y = parse_coordinate(y_text);
    if (!x || !y) return "mouse needs X Y in screen pixels";
    event.action = ScriptAction::Mouse;
    event.x = *x;
    event.y = *y;
  } else if (verb == "press") {
    if (rest == "left") {
      event.buttons = 1;
    } else if (rest == "right") {
      event.buttons = 2;
    } else if (rest == "both") {
      event.buttons = 3;
    } else {
      return "press needs left, right or both";
    }
    event.action = ScriptAction::Press;
  } else if (verb == "release" && rest.empty()) {
    event.action = ScriptAction::Release;
  } else if (verb == "shot") {
    if (rest.empty()) return "shot needs a file name";
    event.action = ScriptAction::Shot;
    event.text = rest;
  } else if (verb == "off" && rest.empty()) {
    event.action = ScriptAction::Off;
  } else {
    return "unknown action '" + shown(text) + "'";
  }
  return {};
}

}  // namespace

ScriptParse parse_script(std::string_view text) {
  ScriptParse parse;
  pc::StationTime previous = 0;
  int number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(";\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    auto [time_text, action_text] = split_word(line);
    const bool relative = !time_text.empty() && time_text.front() == '+';
    const auto seconds = parse_seconds(relative ? time_text.substr(1) : time_text);
    const auto fail = [&](const std::string& reason) {
      parse.error = "script event " + std::to_string(number) + " '" + shown(line) + "': " + reason;
      parse.events.clear();
      return parse;
    };
    if (!seconds) return fail("TIME must be seconds, or +seconds after the previous event");
    ScriptEvent event;
    event.time = (relative ? previous : 0) + pc::seconds(*seconds);
    if (event.time < previous) return fail("events must come in time order");
    if (const std::string error = parse_action(action_text, event); !error.empty()) return fail(error);
    previous = event.time;
    parse.events.push_back(std::move(event));
  }
  return parse;
}

void schedule_script_events(pc::Clock& clock, std::vector<ScriptEvent> events,
                            std::function<void(const ScriptEvent&)> perform) {
  if (events.empty()) return;
  struct Script {
    std::vector<ScriptEvent> events;
    std::function<void(const ScriptEvent&)> perform;
    size_t next = 0;
  };
  auto script = std::make_shared<Script>(Script{std::move(events), std::move(perform)});
  // Each event's action performs it and those due at the same time, in their order, then
  // puts the next in the clock's list: a list of one, however long the script.
  struct Step {
    std::shared_ptr<Script> script;
    pc::Clock* clock;
    void operator()() const {
      const pc::StationTime due = script->events[script->next].time;
      while (script->next < script->events.size() && script->events[script->next].time == due)
        script->perform(script->events[script->next++]);
      if (script->next < script->events.size()) clock->at(script->events[script->next].time, *this);
    }
  };
  clock.at(script->events.front().time, Step{script, &clock});
}

}  // namespace host
