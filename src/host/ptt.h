#pragma once
// Keying a real transmitter from the interface box's DTR: a modem-control line of a host serial
// port, or the network protocol of the radio-control daemon (rigctld). Released on destruction.
#include <iostream>
#include <memory>
#include <string>

namespace host {

class Ptt {
 public:
  virtual ~Ptt() = default;
  // Keys (true) or releases (false) the transmitter; a failure is reported once on stderr.
  void set_keyed(bool keyed) {
    if (keyed != keyed_) apply(keyed);
  }
  bool keyed() const { return keyed_; }

  // `serial:DEVICE[:dtr|:rts]` or `rigctld:HOST:PORT`. Null with one clear line in `error`
  // when the text is unusable or the port or daemon cannot be reached.
  static std::unique_ptr<Ptt> open(const std::string& setting, std::string* error);

 protected:
  // Sets the line or sends the command; `keyed_` follows what was asked for.
  virtual void apply(bool keyed) = 0;
  // Says once on stderr that the transmitter could not be keyed or released.
  void report_once(const std::string& message);

  bool keyed_ = false;

 private:
  bool reported_ = false;
};

}  // namespace host
