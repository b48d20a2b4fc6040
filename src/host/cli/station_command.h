#pragma once
// `korapix [TAIL] [options]`: the station itself, headless on files or live in its window.
#include <memory>

#include "host/cli/command.h"

namespace host {

std::unique_ptr<Command> make_station_command();

}  // namespace host
