#pragma once
// What the PC's processor and bus cost in station time. The station's busy loops advance time
// only through these costs, so the start-up speed probe sees a fast or a slow machine for real.
#include <string_view>
#include <optional>

#include "pc/station_time.h"

namespace pc {

struct CpuModel {
  const char* name;
  StationTime port_access;    // one IN or OUT on the ISA bus
  StationTime service_call;   // one BIOS, DOS or mouse-driver call, entry to return
  StationTime loop_pass;      // one pass of a counted empty loop
};

// A 486-class PC: two timer reads in a row latch about 3.6 input clocks apart.
constexpr CpuModel kFastCpu{"fast", microseconds(1), microseconds(2), 500};
// An XT-class PC: the same two reads take about 18 input clocks.
constexpr CpuModel kSlowCpu{"slow", microseconds(5), microseconds(10), 2500};

inline std::optional<CpuModel> cpu_model_named(std::string_view name) {
  if (name == "fast") return kFastCpu;
  if (name == "slow") return kSlowCpu;
  return std::nullopt;
}

}  // namespace pc
