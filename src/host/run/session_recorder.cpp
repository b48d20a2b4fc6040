#include "host/run/session_recorder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "host/output_file.h"

namespace host {

namespace {

constexpr const char* kOption = "--record";

std::string press_word(uint16_t buttons) {
  switch (buttons) {
    case 1:
      return "left";
    case 2:
      return "right";
    default:
      return "both";
  }
}

}  // namespace

std::string script_line(const ScriptEvent& event) {
  char time[48];
  std::snprintf(time, sizeof time, "%" PRId64 ".%09" PRId64, event.time / pc::kNanosecondsPerSecond,
                event.time % pc::kNanosecondsPerSecond);
  std::string action;
  switch (event.action) {
    case ScriptAction::Key:
      action = "key " + event.text;
      break;
    case ScriptAction::Type:
      action = "type " + event.text;
      break;
    case ScriptAction::AltDown:
      action = "alt down";
      break;
    case ScriptAction::AltUp:
      action = "alt up";
      break;
    case ScriptAction::ShiftDown:
      action = "shift down";
      break;
    case ScriptAction::ShiftUp:
      action = "shift up";
      break;
    case ScriptAction::Mouse:
      action = "mouse " + std::to_string(event.x) + " " + std::to_string(event.y);
      break;
    case ScriptAction::Press:
      action = "press " + press_word(event.buttons);
      break;
    case ScriptAction::Release:
      action = "release";
      break;
    case ScriptAction::Shot:
      action = "shot " + event.text;
      break;
    case ScriptAction::Off:
      action = "off";
      break;
  }
  return std::string(time) + " " + action;
}

SessionRecorder::SessionRecorder(std::filesystem::path directory, std::unique_ptr<AudioFileSink> capture)
    : directory_(std::move(directory)), capture_(std::move(capture)) {}

std::unique_ptr<SessionRecorder> SessionRecorder::open(const std::filesystem::path& directory,
                                                       int sample_rate_hz, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(directory, code);
  if (!std::filesystem::is_directory(directory, code)) {
    *error = std::string(kOption) + " " + directory.string() + ": cannot make the directory";
    return nullptr;
  }
  // 32-bit float keeps every captured sample exactly as the interface box saw it.
  auto capture = AudioFileSink::open((directory / kCaptureFile).string(), sample_rate_hz,
                                     AudioFileSink::kFloat32, error, kOption);
  if (!capture) return nullptr;
  return std::unique_ptr<SessionRecorder>(new SessionRecorder(directory, std::move(capture)));
}

void SessionRecorder::record_power_off(pc::StationTime when) {
  for (const ScriptEvent& event : events_) {
    if (event.action == ScriptAction::Off) return;
  }
  ScriptEvent off{};
  off.time = when;
  off.action = ScriptAction::Off;
  events_.push_back(off);
}

size_t SessionRecorder::read(std::span<float> out) {
  if (!source_) return 0;
  const size_t got = source_->read(out);
  capture_->write(out.first(got));
  return got;
}

bool SessionRecorder::finish(const std::vector<ScriptEvent>& script_events, std::string* error) {
  std::vector<ScriptEvent> all = script_events;
  all.insert(all.end(), events_.begin(), events_.end());
  std::stable_sort(all.begin(), all.end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.time < b.time; });
  std::string script;
  for (const ScriptEvent& event : all) script += script_line(event) + '\n';
  std::string capture_error;
  const bool captured = capture_->close(&capture_error);
  if (!write_output_file(
          directory_ / kInputFile,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(script.data()), script.size()), kOption,
          error)) {
    return false;
  }
  if (!captured) {
    *error = capture_error;  // names the option and the file
    return false;
  }
  return true;
}

}  // namespace host
