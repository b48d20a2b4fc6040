#pragma once
// Sample streams between the radio interface box and the host (audio files, sound card).
// Samples are mono floats in -1..1; the rate is whatever the source or sink has.
#include <algorithm>
#include <array>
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
  // True when read() never waits on the outside world and touches nothing but the source's own
  // data (a regular file): the box may then read it ahead on a thread of its own.
  virtual bool can_read_ahead() const { return false; }
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual int sample_rate_hz() const = 0;
  virtual void write(std::span<const float> samples) = 0;
  // True when write() never waits on the outside world's pace and touches nothing but the
  // sink's own data (a file): the box may then render and write on a thread of its own, and
  // the sink's writes come from that thread until the box's flush_transmit returns.
  virtual bool can_write_ahead() const { return false; }
  // `count` samples of silence; a sink that can say so more cheaply than with zeros overrides it.
  virtual void write_silence(int64_t count) {
    static constexpr std::array<float, 1024> kZeros{};
    for (; count > 0; count -= static_cast<int64_t>(kZeros.size())) {
      write(std::span<const float>(kZeros.data(),
                                   static_cast<size_t>(std::min<int64_t>(count, kZeros.size()))));
    }
  }
};

}  // namespace pc
