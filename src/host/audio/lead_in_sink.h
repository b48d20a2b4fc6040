#pragma once
// The transmitted signal from a moment before the transmitter is first keyed: what the box
// sends earlier (the silence while the station is being set up) is held back and dropped.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "pc/box/audio.h"
#include "pc/station_time.h"

namespace host {

class LeadInSink : public pc::AudioSink {
 public:
  LeadInSink(pc::AudioSink& out, double lead_seconds);
  int sample_rate_hz() const override { return out_.sample_rate_hz(); }
  void write(std::span<const float> samples) override;
  void write_silence(int64_t count) override;
  bool can_write_ahead() const override { return out_.can_write_ahead(); }
  // The first keying fixes where the signal starts: lead_seconds before `when`. The station's
  // thread may say so while the box's writes come from a thread of its own: where the box's
  // writes have got to by then does not change what is kept.
  void keyed(pc::StationTime when);

 private:
  void hold(const float* samples, int64_t count);
  void drop_beyond_limit();

  std::mutex mutex_;  // keyed() beside the writes
  pc::AudioSink& out_;
  int64_t lead_samples_;
  int64_t held_limit_;  // samples held while waiting for the first keying
  bool started_ = false;
  int64_t start_sample_ = 0;
  int64_t received_ = 0;     // samples the box has written so far
  std::vector<float> held_;  // the latest samples, ending at received_
};

}  // namespace host
