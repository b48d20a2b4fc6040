#include "host/live/sound_card.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>

#include "pc/station_time.h"

namespace host {

namespace {

constexpr int kPlaybackBufferFrames = 512;
// The station waits for the card's next capture buffer when it reads beyond what has come in;
// a buffer of at most this long keeps it within a few milliseconds of the wall clock.
constexpr double kLongestCaptureBufferSeconds = 0.006;

// The largest power of two of frames that lasts no longer than the longest capture buffer.
int capture_buffer_frames(int sample_rate_hz) {
  int frames = 16;
  while (frames * 2 <= kLongestCaptureBufferSeconds * sample_rate_hz) frames *= 2;
  return frames;
}
constexpr double kRingSeconds = 4.0;
constexpr auto kCaptureWaitStep = std::chrono::milliseconds(20);

SDL_AudioDeviceID open_device(const AudioDeviceName& device, bool capture, int sample_rate_hz,
                              SDL_AudioCallback callback, void* user, int* obtained_rate_hz,
                              std::string* error) {
  SDL_AudioSpec wanted{};
  wanted.freq = sample_rate_hz;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples =
      static_cast<uint16_t>(capture ? capture_buffer_frames(sample_rate_hz) : kPlaybackBufferFrames);
  wanted.callback = callback;
  wanted.userdata = user;
  SDL_AudioSpec obtained{};
  const char* name = device.name.empty() ? nullptr : device.name.c_str();
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, capture ? 1 : 0, &wanted, &obtained, 0);
  if (id == 0) {
    *error = std::string(capture ? "capture" : "playback") + " device '" +
             (device.name.empty() ? "default" : device.name) + "': " + SDL_GetError();
    return 0;
  }
  *obtained_rate_hz = obtained.freq;
  return id;
}

// ALSA writes a line on stderr for every step of a device it cannot open (eight of them for a
// machine without a sound card) before SDL hands back the one error that counts, which the
// station reports. Its report handler is set in the very library SDL loads, when it is there.
void ignore_alsa_report(const char*, int, const char*, int, const char*, ...) {}

void quiet_alsa_reports() {
  using ReportHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);  // kept open: the handler stays
  if (!alsa) return;
  const auto set_handler = reinterpret_cast<int (*)(ReportHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler) set_handler(&ignore_alsa_report);
}

}  // namespace

void raise_thread_priority() { SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH); }

bool start_audio(std::string* error) {
  if (SDL_WasInit(SDL_INIT_AUDIO) != 0) return true;
  quiet_alsa_reports();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = std::string("no sound card: ") + SDL_GetError();
    return false;
  }
  return true;
}

AudioDeviceList list_audio_devices() {
  AudioDeviceList list;
  for (int capture = 1; capture >= 0; --capture) {
    const int count = SDL_GetNumAudioDevices(capture);
    for (int index = 0; index < count; ++index) {
      const char* name = SDL_GetAudioDeviceName(index, capture);
      if (name) (capture ? list.capture : list.playback).emplace_back(name);
    }
  }
  return list;
}

// Capture.

CaptureDevice::CaptureDevice(uint32_t device, int sample_rate_hz, std::function<bool()> stop)
    : device_(device), sample_rate_hz_(sample_rate_hz), stop_(std::move(stop)) {}

std::unique_ptr<CaptureDevice> CaptureDevice::open(const AudioDeviceName& device, int sample_rate_hz,
                                                   std::function<bool()> stop, std::string* error) {
  std::unique_ptr<CaptureDevice> capture(new CaptureDevice(0, sample_rate_hz, std::move(stop)));
  int obtained_rate_hz = sample_rate_hz;
  capture->device_ = open_device(device, true, sample_rate_hz, &CaptureDevice::fill_callback, capture.get(),
                                 &obtained_rate_hz, error);
  if (capture->device_ == 0) return nullptr;
  capture->sample_rate_hz_ = obtained_rate_hz;
  return capture;
}

CaptureDevice::~CaptureDevice() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

void CaptureDevice::start() { SDL_PauseAudioDevice(device_, 0); }

void CaptureDevice::fill_callback(void* self, uint8_t* stream, int length_bytes) {
  auto& capture = *static_cast<CaptureDevice*>(self);
  const auto* samples = reinterpret_cast<const float*>(stream);
  const size_t count = static_cast<size_t>(length_bytes) / sizeof(float);
  {
    std::lock_guard lock(capture.mutex_);
    capture.samples_.insert(capture.samples_.end(), samples, samples + count);
    const auto limit = static_cast<size_t>(kMaximumBacklogSeconds * capture.sample_rate_hz_);
    if (capture.samples_.size() > limit) {
      const size_t dropped = capture.samples_.size() - limit;
      capture.samples_.erase(capture.samples_.begin(),
                             capture.samples_.begin() + static_cast<ptrdiff_t>(dropped));
      capture.silent_samples_ += static_cast<int64_t>(dropped);
    }
  }
  capture.arrived_.notify_one();
}

int64_t CaptureDevice::samples_ready() const {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(samples_.size()) + silent_samples_;
}

size_t CaptureDevice::read(std::span<float> out) {
  std::unique_lock lock(mutex_);
  while (samples_.empty() && silent_samples_ == 0) {
    if (stop_ && stop_()) return 0;
    arrived_.wait_for(lock, kCaptureWaitStep);
  }
  size_t delivered = 0;
  if (silent_samples_ > 0) {
    delivered = static_cast<size_t>(std::min<int64_t>(silent_samples_, static_cast<int64_t>(out.size())));
    std::fill_n(out.begin(), delivered, 0.0f);
    silent_samples_ -= static_cast<int64_t>(delivered);
  }
  const size_t from_card = std::min(out.size() - delivered, samples_.size());
  std::copy_n(samples_.begin(), from_card, out.begin() + static_cast<ptrdiff_t>(delivered));
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(from_card));
  return delivered + from_card;
}

// Playback.

PlaybackDevice::PlaybackDevice(uint32_t device, int sample_rate_hz)
    : device_(device), sample_rate_hz_(sample_rate_hz) {}

std::unique_ptr<PlaybackDevice> PlaybackDevice::open(const AudioDeviceName& device, int sample_rate_hz,
                                                     std::string* error) {
  std::unique_ptr<PlaybackDevice> playback(new PlaybackDevice(0, sample_rate_hz));
  int obtained_rate_hz = sample_rate_hz;
  playback->device_ = open_device(device, false, sample_rate_hz, &PlaybackDevice::play_callback,
                                  playback.get(), &obtained_rate_hz, error);
  if (playback->device_ == 0) return nullptr;
  playback->sample_rate_hz_ = obtained_rate_hz;
  playback->ring_.assign(static_cast<size_t>(kRingSeconds * obtained_rate_hz), 0.0f);
  return playback;
}

PlaybackDevice::~PlaybackDevice() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

int64_t PlaybackDevice::wall_sample_now() const {
  const auto elapsed = std::chrono::steady_clock::now() - power_on_;
  const double seconds = std::chrono::duration<double>(elapsed).count() - kLatencySeconds;
  return static_cast<int64_t>(std::floor(seconds * sample_rate_hz_));
}

void PlaybackDevice::start(std::chrono::steady_clock::time_point power_on) {
  {
    std::lock_guard lock(mutex_);
    power_on_ = power_on;
    play_position_ = wall_sample_now();
    started_ = true;
  }
  SDL_PauseAudioDevice(device_, 0);
}

void PlaybackDevice::play_callback(void* self, uint8_t* stream, int length_bytes) {
  auto& playback = *static_cast<PlaybackDevice*>(self);
  auto* out = reinterpret_cast<float*>(stream);
  const auto count = static_cast<int64_t>(static_cast<size_t>(length_bytes) / sizeof(float));
  std::lock_guard lock(playback.mutex_);
  if (!playback.started_) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  // The card's clock and the host's drift apart; a jump of the cursor beats a growing delay.
  const int64_t expected = playback.wall_sample_now();
  const auto tolerance = static_cast<int64_t>(kDriftToleranceSeconds * playback.sample_rate_hz_);
  if (std::llabs(playback.play_position_ - expected) > tolerance) playback.play_position_ = expected;
  const auto ring_size = static_cast<int64_t>(playback.ring_.size());
  for (int64_t i = 0; i < count; ++i) {
    const int64_t position = playback.play_position_ + i;
    if (position < 0) {
      out[i] = 0.0f;
      continue;
    }
    float& slot = playback.ring_[static_cast<size_t>(position % ring_size)];
    out[i] = std::clamp(slot, -1.0f, 1.0f);
    slot = 0.0f;
  }
  playback.play_position_ += count;
}

void PlaybackDevice::mix(int64_t first, std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  const auto ring_size = static_cast<int64_t>(ring_.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const int64_t position = first + static_cast<int64_t>(i);
    if (position < play_position_ || position >= play_position_ + ring_size) continue;
    ring_[static_cast<size_t>(position % ring_size)] += samples[i];
  }
}

void PlaybackSink::write(std::span<const float> samples) {
  device_.mix(next_sample_, samples);
  next_sample_ += static_cast<int64_t>(samples.size());
}

void SpeakerSound::follow(int64_t upto_ns, bool on, double frequency_hz) {
  const int rate_hz = device_.sample_rate_hz();
  const auto last =
      static_cast<int64_t>(static_cast<pc::WideTime>(upto_ns) * rate_hz / pc::kNanosecondsPerSecond);
  if (last <= next_sample_) return;
  if (!on || frequency_hz <= 0) {
    next_sample_ = last;
    return;
  }
  block_.clear();
  const double cycles_per_sample = frequency_hz / rate_hz;
  for (int64_t n = next_sample_; n < last; ++n) {
    block_.push_back(phase_cycles_ < 0.5 ? kAmplitude : -kAmplitude);
    phase_cycles_ += cycles_per_sample;
    phase_cycles_ -= std::floor(phase_cycles_);
  }
  device_.mix(next_sample_, block_);
  next_sample_ = last;
}

}  // namespace host
