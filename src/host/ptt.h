#pragma once
// Keying a real transmitter from the interface box's DTR: a modem-control line of a host serial
// port, or the network protocol of the radio-control daemon (rigctld). Released on destruction.
#include <memory>
#include <string>

namespace host {

class Ptt {
 public:
  virtual ~Ptt() = default;
  // Keys (true) or releases (false) the transmitter; a failure is reported once on stderr.
  virtual void set_keyed(bool keyed) = 0;
  virtual bool keyed() const = 0;

  // `serial:DEVICE[:dtr|:rts]` or `rigctld:HOST:PORT`. Null with one clear line in `error`
  // when the text is unusable or the port or daemon cannot be reached.
  static std::unique_ptr<Ptt> open(const std::string& setting, std::string* error);
};

}  // namespace host
