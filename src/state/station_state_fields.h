#pragma once
// The record's fields by name, in their declared order, for the state dump.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "state/station_state.h"

namespace station {

using FieldVisitor = std::function<void(std::string_view name, const std::vector<uint32_t>& values)>;

void for_each_field(const StationState& s, const FieldVisitor& visit);

}  // namespace station
