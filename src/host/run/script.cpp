#include "host/run/script.h"

#include <charconv>
#include <cmath>
#include <sstream>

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

// Parses the action part of one event; returns an error text or empty.
std::string parse_action(std::string_view text, ScriptEvent& event) {
  auto [verb, rest] = split_word(text);
  if (verb == "key") {
    if (rest.empty() || !pc::key_named(rest)) return "unknown key '" + std::string(rest) + "'";
    event.action = ScriptAction::Key;
    event.text = rest;
  } else if (verb == "type") {
    if (rest.empty()) return "type needs a text";
    for (char character : rest) {
      if (!pc::key_for_character(character)) return std::string("no key types '") + character + "'";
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
    return "unknown action '" + std::string(text) + "'";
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
    std::ostringstream where;
    where << "script event " << number << " '" << line << "': ";
    if (!seconds) {
      parse.error = where.str() + "TIME must be seconds, or +seconds after the previous event";
      return parse;
    }
    ScriptEvent event;
    event.time = (relative ? previous : 0) + pc::seconds(*seconds);
    if (event.time < previous) {
      parse.error = where.str() + "events must come in time order";
      return parse;
    }
    if (const std::string error = parse_action(action_text, event); !error.empty()) {
      parse.error = where.str() + error;
      return parse;
    }
    previous = event.time;
    parse.events.push_back(std::move(event));
  }
  return parse;
}

}  // namespace host
