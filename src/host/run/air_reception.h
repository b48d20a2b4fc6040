#pragma once
// The receivers of the air's standard modes, run beside the station on the same audio, on a
// thread of their own: the audio the station hears is copied to them as it is read, and what
// they hear (transmissions, pictures, the picture coming in) is kept for the station's thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "air/air_receiver.h"
#include "pc/box/audio.h"

namespace host {

class AirReception {
 public:
  // Builds one receiver for audio at `sample_rate_hz`, telling `listener` what it hears; null
  // when it does not take that rate.
  using Maker =
      std::function<std::unique_ptr<air::AirReceiver>(int sample_rate_hz, air::AirListener& listener)>;

  // `keep_in_progress`: keep a copy of the picture coming in after each of its lines (a panel
  // shows it; a decode has no use for the copies).
  AirReception(int sample_rate_hz, const std::vector<Maker>& makers, bool keep_in_progress = false);
  ~AirReception();
  AirReception(const AirReception&) = delete;
  AirReception& operator=(const AirReception&) = delete;

  int sample_rate_hz() const { return sample_rate_hz_; }
  // The next samples of the audio, from whichever thread reads it, in order.
  void hear(std::span<const float> samples);
  // The audio has ended: the receivers hear what is left, hand on a picture under way, and stop.
  void finish();

  // Audio time up to which the receivers have heard everything (all of it once finished).
  double heard_until_s() const;
  // The pictures received since the last call, in the order they ended.
  std::vector<air::AirPicture> take_pictures();
  // True when a transmission heard (from its start to its end, or still going on) overlaps the
  // audio times from `from_s` to `to_s`; one a receiver abandoned does not count.
  bool overlaps_transmission(double from_s, double to_s) const;
  // The picture coming in now, for a panel; nothing between transmissions.
  std::optional<air::AirPicture> in_progress() const;
  // The last complete picture, for a panel.
  std::optional<air::AirPicture> last_complete() const;
  // Grows with every change of what the receivers have heard, for a panel to follow cheaply.
  uint64_t changes() const;

 private:
  class Listener;
  struct Span {
    double start_s;
    double end_s;  // infinity while it goes on
  };

  void work();

  const int sample_rate_hz_;
  const bool keep_in_progress_;
  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<air::AirReceiver>> receivers_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::vector<float>> queue_;
  bool ended_ = false;
  bool finished_ = false;
  long long samples_heard_ = 0;
  uint64_t changes_ = 0;
  std::vector<Span> spans_;
  std::vector<air::AirPicture> pictures_;
  std::optional<air::AirPicture> in_progress_;
  std::optional<air::AirPicture> last_complete_;
  std::thread thread_;
};

// The station's received audio, copied to the air's receivers as the interface box reads it.
class AirHeardSource : public pc::AudioSource {
 public:
  AirHeardSource(pc::AudioSource& source, AirReception& reception) : source_(source), reception_(reception) {}
  int sample_rate_hz() const override { return source_.sample_rate_hz(); }
  size_t read(std::span<float> out) override {
    const size_t got = source_.read(out);
    reception_.hear(out.first(std::min(got, out.size())));
    return got;
  }
  int64_t samples_ready() const override { return source_.samples_ready(); }
  bool can_read_ahead() const override { return source_.can_read_ahead(); }

 private:
  pc::AudioSource& source_;
  AirReception& reception_;
};

}  // namespace host
