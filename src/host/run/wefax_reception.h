#pragma once
// The weather-FAX receivers a run hears the air with, beside the station.
#include <string>

#include "host/run/session.h"

namespace host {

// Broadcasts always (found by their start tone, or from the first sound on in the format
// `forced_wefax`, "LPM[/IOC]", when it is given); with `station_fax` ("120" or "90") also the
// station's own FAX lines, one picture a transmission with a row for every line sent.
void add_wefax_receivers(SessionOptions& session, const std::string& forced_wefax = {},
                         const std::string& station_fax = {});

}  // namespace host
