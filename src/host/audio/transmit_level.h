#pragma once
// The transmitted signal at the level the operator chose (--tx-level), on its way from the
// interface box to a WAV file or the sound card; what goes out is measured for the tuning strip.
#include <functional>
#include <span>

#include "pc/box/audio.h"

namespace host {

constexpr double kDefaultTransmitLevelDbfs = -6.0;  // the tone's peak, below clipping anywhere
constexpr double kLowestTransmitLevelDbfs = -60.0;

class TransmitLevelSink : public pc::AudioSink {
 public:
  // The box's tone comes out with its peak at `level_dbfs` (0 is full scale).
  TransmitLevelSink(pc::AudioSink& sink, double level_dbfs);
  int sample_rate_hz() const override { return sink_.sample_rate_hz(); }
  void write(std::span<const float> samples) override;
  void write_silence(int64_t count) override;
  // Ahead as the sink it feeds, unless a listener waits for the levels on the station's thread.
  bool can_write_ahead() const override { return sink_.can_write_ahead() && !listener_; }
  // Called with the peak level (dBFS) of each block passed on, silence included (set it before
  // the box is given this sink).
  void set_level_listener(std::function<void(double)> listener) { listener_ = std::move(listener); }
  double gain() const { return gain_; }

 private:
  pc::AudioSink& sink_;
  double gain_;
  std::vector<float> scaled_;
  std::function<void(double)> listener_;
};

}  // namespace host
