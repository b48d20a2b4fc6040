#pragma once
// The sound card (SDL audio): capture for the interface box's receive side, playback for the
// transmitted signal and the PC speaker. The one place that knows SDL's audio API.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/box/audio.h"

namespace host {

struct AudioDeviceList {
  std::vector<std::string> capture;
  std::vector<std::string> playback;
};

// Asks the system to run the calling thread ahead of ordinary ones, as sound programs do for the
// threads that must keep up with the card; where that is not allowed, nothing changes.
void raise_thread_priority();

// Starts SDL's audio subsystem (once per process); false with the reason in `error`.
bool start_audio(std::string* error);
AudioDeviceList list_audio_devices();

// A device as the options name it: empty for the system's default device.
struct AudioDeviceName {
  std::string name;
};

// Capture: samples from power-on; read() waits for the card. When the station does not read
// for a long while (key mode), the oldest samples are replaced by silence so the backlog stays
// small while sample n still belongs to station time n / rate.
class CaptureDevice : public pc::AudioSource {
 public:
  static constexpr double kMaximumBacklogSeconds = 2.0;

  // `stop` is asked while read() waits; when it answers true, read() returns 0 (the line ends).
  static std::unique_ptr<CaptureDevice> open(const AudioDeviceName& device, int sample_rate_hz,
                                             std::function<bool()> stop, std::string* error);
  ~CaptureDevice() override;
  CaptureDevice(const CaptureDevice&) = delete;
  CaptureDevice& operator=(const CaptureDevice&) = delete;

  int sample_rate_hz() const override { return sample_rate_hz_; }
  size_t read(std::span<float> out) override;
  int64_t samples_ready() const override;
  void start();  // capture begins (at power-on)

 private:
  CaptureDevice(uint32_t device, int sample_rate_hz, std::function<bool()> stop);
  static void fill_callback(void* self, uint8_t* stream, int length_bytes);

  uint32_t device_;
  int sample_rate_hz_;
  std::function<bool()> stop_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<float> samples_;
  int64_t silent_samples_ = 0;  // dropped from the backlog, delivered as silence first
};

// Playback: a mix of streams laid on one time axis (sample n = station time n / rate), played
// a fixed latency behind the wall clock measured from `power_on`. Samples that arrive after
// their time has been played are dropped.
class PlaybackDevice {
 public:
  static constexpr double kLatencySeconds = 0.12;
  static constexpr double kDriftToleranceSeconds = 0.5;

  static std::unique_ptr<PlaybackDevice> open(const AudioDeviceName& device, int sample_rate_hz,
                                              std::string* error);
  ~PlaybackDevice();
  PlaybackDevice(const PlaybackDevice&) = delete;
  PlaybackDevice& operator=(const PlaybackDevice&) = delete;

  int sample_rate_hz() const { return sample_rate_hz_; }
  void start(std::chrono::steady_clock::time_point power_on);
  // Adds samples to the mix from sample index `first` on.
  void mix(int64_t first, std::span<const float> samples);

 private:
  PlaybackDevice(uint32_t device, int sample_rate_hz);
  static void play_callback(void* self, uint8_t* stream, int length_bytes);
  int64_t wall_sample_now() const;

  uint32_t device_;
  int sample_rate_hz_;
  std::mutex mutex_;
  std::vector<float> ring_;
  int64_t play_position_ = 0;  // the next sample index handed to the card
  std::chrono::steady_clock::time_point power_on_{};
  bool started_ = false;
};

// The interface box's transmitted signal, into the playback mix from station time 0.
class PlaybackSink : public pc::AudioSink {
 public:
  explicit PlaybackSink(PlaybackDevice& device) : device_(device) {}
  int sample_rate_hz() const override { return device_.sample_rate_hz(); }
  void write(std::span<const float> samples) override;
  void write_silence(int64_t count) override { next_sample_ += count; }  // nothing to mix

 private:
  PlaybackDevice& device_;
  int64_t next_sample_ = 0;
};

// The PC speaker: a square wave while it sounds, followed step by step from the station's
// thread and mixed into a playback device.
class SpeakerSound {
 public:
  static constexpr float kAmplitude = 0.25f;

  explicit SpeakerSound(PlaybackDevice& device) : device_(device) {}
  // The speaker as it has sounded up to sample time `upto_ns`: on at `frequency_hz`, or off.
  void follow(int64_t upto_ns, bool on, double frequency_hz);

 private:
  PlaybackDevice& device_;
  int64_t next_sample_ = 0;
  double phase_cycles_ = 0;
  std::vector<float> block_;
};

}  // namespace host
