#pragma once
// Keying a real transmitter from the interface box's DTR: a modem-control line of a host serial
// port, or the network protocol of the radio-control daemon (rigctld). Released on destruction.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/shutdown.h"

namespace host {

class Ptt : public shutdown::Transmitter {
 public:
  virtual ~Ptt() = default;
  // Keys (true) or releases (false) the transmitter. Every failure is reported on stderr and to
  // the failure listener. Once released for good, keying is refused.
  void set_keyed(bool keyed);
  bool keyed() const { return keyed_; }
  // The last release was not taken: the transmitter may still be on the air.
  bool release_failed() const { return release_failed_; }
  // Releases the transmitter now, from any thread, and refuses to key it again: the run is ending.
  void release_for_good() override;
  // One release written straight to the port's line or the daemon (see shutdown::Transmitter).
  void release_from_signal_handler() noexcept override = 0;
  // Told, with the line written on stderr, every time keying or releasing fails.
  void set_failure_listener(std::function<void(bool keyed, const std::string& message)> listener) {
    failure_listener_ = std::move(listener);
  }
  const std::string& setting() const { return setting_; }

  // `serial:DEVICE[:dtr|:rts]` or `rigctld:HOST:PORT`. Null with one clear line in `error`,
  // naming the setting as typed, when the text is unusable, the port or daemon cannot be
  // reached, or the first release is refused (a transmitter that cannot be driven is no PTT).
  // `rigctld:HOST:PORT` is connected to again whenever the daemon goes away, and told again
  // the state the transmitter should be in.
  static std::unique_ptr<Ptt> open(const std::string& setting, std::string* error);

 protected:
  // Sets the line or sends the command, with the state held; empty on success, else the reason.
  virtual std::string apply(bool keyed) = 0;
  // Called once the first release is taken: a PTT that watches its connection starts to.
  virtual void start_watching() {}
  // Held while the state changes and while the transmitter is told it.
  std::mutex& state_mutex() { return mutex_; }
  void report(bool keyed, const std::string& reason);

  bool keyed_ = false;

 private:
  std::string setting_;
  std::mutex mutex_;  // the station's thread keys; an ending may release from another
  bool released_for_good_ = false;
  std::atomic<bool> release_failed_{false};  // read by the run while an ending may release
  std::function<void(bool, const std::string&)> failure_listener_;
};

}  // namespace host
