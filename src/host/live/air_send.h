#pragma once
// `korapix send`: a picture in one of the air's standard modes played on the sound card with the
// transmitter keyed, beside no station (part of the live program, which has the sound card).
#include <optional>
#include <string>

#include "host/run/air_transmission.h"

namespace host {

struct SendOptions {
  AirTransmitRequest transmission;  // its sample rate is the playback device's
  std::string playback_device;      // "" is the default device
  int device_sample_rate_hz = 44100;
  std::optional<std::string> ptt;  // serial:DEVICE[:dtr|:rts] or rigctld:HOST:PORT
  double ptt_hang_seconds = 0;     // keyed this long after the last sample has been played
};

// 0 when the whole transmission went out; 2 for an unusable picture, mode or PTT; 3 without a
// sound card; 128 + the signal when one ended it. The PTT is released on every ending.
int run_send(const SendOptions& options);

}  // namespace host
