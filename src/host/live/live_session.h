#pragma once
// The live station: the window, the sound card and a pacer that keeps station time on the
// wall clock. The station runs on a thread of its own and owns the PC; the window's thread
// sees only published frames and hands over input through a queue.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/run/session.h"

namespace host {

// Exit code when this machine has no display or no sound card for a live station.
constexpr int kLiveUnavailable = 3;

struct LiveOptions {
  SessionOptions session;      // audio_in / audio_out set: files instead of the sound card
  std::string capture_device;  // "" is the default device
  std::string playback_device;
  std::optional<std::string> speaker_device;  // the PC speaker elsewhere; default: playback
  int device_sample_rate_hz = 44100;
  std::optional<std::filesystem::path> record;
  bool pacing_report = false;  // station time against the wall clock, on stderr at the end
  // The error line with the settings file's place in front when a setting caused it.
  std::function<std::string(const std::string&)> place_setting;
};

int run_live_session(const LiveOptions& options);

// `korapix --list-audio`: capture and playback devices, one a line.
int list_audio();

}  // namespace host
