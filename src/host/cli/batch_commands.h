#pragma once
// The batch subcommands: decode, encode, convert and demo.
#include <memory>

#include "host/cli/command.h"

namespace host {

std::unique_ptr<Command> make_decode_command();
std::unique_ptr<Command> make_encode_command();
std::unique_ptr<Command> make_convert_command();
std::unique_ptr<Command> make_demo_command();

}  // namespace host
