#include "host/live/air_send.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "host/live/live_session.h"
#include "host/live/sound_card.h"
#include "host/run/ptt.h"
#include "host/shutdown.h"

namespace host {

namespace {

using Steady = std::chrono::steady_clock;

constexpr auto kFeedStep = std::chrono::milliseconds(20);
constexpr double kFeedAheadSeconds = 1.0;  // within the playback device's ring of a few seconds

int said(const std::string& line, int code) {
  std::cerr << "korapix: " + line + '\n';
  return code;
}

// The transmitter keyed from here to the end of the scope, and released there however the scope
// ends; every other ending (a signal, a fatal error) releases it through the shutdown path too.
class KeyedTransmitter {
 public:
  explicit KeyedTransmitter(Ptt* ptt) : ptt_(ptt) {
    if (!ptt_) return;
    shutdown::add_transmitter(ptt_);
    ptt_->set_failure_listener([this](bool, const std::string&) { failed_ = true; });
    ptt_->set_keyed(true);
  }
  ~KeyedTransmitter() {
    if (!ptt_) return;
    ptt_->release_for_good();
    shutdown::remove_transmitter(ptt_);
  }
  KeyedTransmitter(const KeyedTransmitter&) = delete;
  KeyedTransmitter& operator=(const KeyedTransmitter&) = delete;
  bool failed() const { return failed_; }

 private:
  Ptt* ptt_;
  bool failed_ = false;
};

}  // namespace

int run_send(const SendOptions& options) {
  shutdown::SignalGuard signals;
  std::string error;
  if (!start_audio(&error)) return said(error, kLiveUnavailable);
  const auto playback =
      PlaybackDevice::open({options.playback_device}, options.device_sample_rate_hz, &error);
  if (!playback) return said(error, kLiveUnavailable);
  AirTransmitRequest request = options.transmission;
  request.sample_rate_hz = playback->sample_rate_hz();
  const std::optional<AirTransmission> transmission = make_air_transmission(request, &error);
  if (!transmission) return said(error, 2);
  std::unique_ptr<Ptt> ptt;
  if (options.ptt) {
    ptt = Ptt::open(*options.ptt, &error);
    if (!ptt) return said(error, 2);
  }

  const std::vector<float>& samples = transmission->samples;
  const int rate = playback->sample_rate_hz();
  const auto total = static_cast<int64_t>(samples.size());
  bool ptt_failed = false;
  {
    const KeyedTransmitter keyed(ptt.get());
    const Steady::time_point start = Steady::now();
    playback->start(start);
    // Fed a little ahead of the card, until every sample has been played and the hang is over.
    const auto on_air = std::chrono::duration<double>(
        static_cast<double>(total) / rate + PlaybackDevice::kLatencySeconds + options.ptt_hang_seconds);
    int64_t fed = 0;
    while (shutdown::signal_received() == 0 && !keyed.failed() && Steady::now() - start < on_air) {
      const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
      const int64_t upto = std::min(total, static_cast<int64_t>((elapsed + kFeedAheadSeconds) * rate));
      if (upto > fed) {
        playback->mix(fed, std::span<const float>(samples).subspan(static_cast<size_t>(fed),
                                                                   static_cast<size_t>(upto - fed)));
        fed = upto;
      }
      std::this_thread::sleep_for(kFeedStep);
    }
    ptt_failed = keyed.failed();
  }
  if (const int signal = shutdown::signal_received(); signal != 0) {
    return said("send interrupted by " + shutdown::signal_name(signal), shutdown::interrupted_exit_code());
  }
  if (ptt_failed) return said("send stopped: the transmitter could not be keyed", 2);
  std::cerr << "korapix: sent " << options.transmission.input.string() << " as " << transmission->title
            << " (" << transmission->seconds() << " s)\n";
  return 0;
}

}  // namespace host
