#pragma once
// Which receivers of the air's standard modes a run starts beside the station, and how each is
// made for the audio's sample rate.
#include <string>
#include <vector>

#include "host/run/air_reception.h"

namespace host {

struct AirReceiverChoice {
  std::string sstv;         // a standard SSTV mode forced on the SSTV receiver, or "" for any
  std::string wefax;        // "LPM[/IOC]": weather FAX received from the first sound on, or ""
  std::string station_fax;  // "120" or "90": the station's own FAX lines read beside it, no SSTV
  double clock_ppm = 0;     // the sound card's clock error, where a receiver cannot measure it
};

// A rate that a receiver does not take leaves that receiver out. Weather FAX broadcasts are always
// listened for (found by their start tone, unless `wefax` forces a format).
std::vector<AirReception::Maker> air_receivers(const AirReceiverChoice& choice);

}  // namespace host
