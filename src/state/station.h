#pragma once
// The running station: its record and the PC it talks to.
#include "pc/pc.h"
#include "state/station_state.h"

namespace station {

struct Station {
  explicit Station(pc::Pc& machine) : pc(machine) {}
  pc::Pc& pc;
  StationState state;
};

}  // namespace station
