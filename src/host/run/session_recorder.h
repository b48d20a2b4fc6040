#pragma once
// --record DIR: the captured audio as DIR/capture.wav and the operator's input as DIR/input.txt
// in the script's own words, each event at the station time it was applied, so that
// `--audio-in DIR/capture.wav --script DIR/input.txt` replays the session exactly.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/audio_file.h"
#include "host/run/script.h"
#include "pc/box/audio.h"

namespace host {

// One event as a script line, `SECONDS ACTION`, with the time exact to the nanosecond.
std::string script_line(const ScriptEvent& event);

class SessionRecorder : public pc::AudioSource {
 public:
  static constexpr const char* kCaptureFile = "capture.wav";
  static constexpr const char* kInputFile = "input.txt";

  // Creates DIR if needed; null with the reason in `error` when it cannot be written.
  static std::unique_ptr<SessionRecorder> open(const std::filesystem::path& directory, int sample_rate_hz,
                                               std::string* error);

  // The source whose samples are kept; attach the recorder to the box in its place.
  void record_from(pc::AudioSource* source) { source_ = source; }
  int sample_rate_hz() const override {
    return source_ ? source_->sample_rate_hz() : capture_->sample_rate_hz();
  }
  size_t read(std::span<float> out) override;

  void record(const ScriptEvent& event) { events_.push_back(event); }
  // The run ended without Q: an `off` at that time, unless one was recorded already.
  void record_power_off(pc::StationTime when);
  // Writes input.txt (the session's own script events first at equal times, as they ran) and
  // finishes capture.wav. False with the reason in `error` on a write failure.
  bool finish(const std::vector<ScriptEvent>& script_events, std::string* error);

 private:
  SessionRecorder(std::filesystem::path directory, std::unique_ptr<AudioFileSink> capture);

  std::filesystem::path directory_;
  std::unique_ptr<AudioFileSink> capture_;
  pc::AudioSource* source_ = nullptr;
  std::vector<ScriptEvent> events_;
};

}  // namespace host
