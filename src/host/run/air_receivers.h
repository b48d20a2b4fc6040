#pragma once
// Which receivers of the air's standard modes a run starts beside the station, and how each is
// made for the audio's sample rate.
#include <string>
#include <vector>

#include "host/run/air_reception.h"

namespace host {

struct AirReceiverChoice {
  std::string sstv;  // a standard SSTV mode forced on the SSTV receiver, or "" for any
};

// A rate that a receiver does not take leaves that receiver out.
std::vector<AirReception::Maker> air_receivers(const AirReceiverChoice& choice);

}  // namespace host
