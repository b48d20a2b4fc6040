#pragma once
// Sample streams between the radio interface box and the host (audio files, sound card).
// Samples are mono floats in -1..1; the rate is whatever the source or sink has.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pc {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual int sample_rate_hz() const = 0;
  // Fills up to out.size() samples; returns how many. 0 means the source has ended
  // (a live source blocks until it has samples instead).
  virtual size_t read(std::span<float> out) = 0;
  // How many samples read() would deliver now without waiting; a file always has them.
  static constexpr int64_t kAlwaysReady = INT64_MAX;
  virtual int64_t samples_ready() const { return kAlwaysReady; }
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual int sample_rate_hz() const = 0;
  virtual void write(std::span<const float> samples) = 0;
};

}  // namespace pc
