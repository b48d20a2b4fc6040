#pragma once
// The batch subcommands: decode, encode, convert and demo; and send, which the live program
// carries out.
#include <memory>

#include "host/cli/command.h"

namespace host {

std::unique_ptr<Command> make_decode_command();
std::unique_ptr<Command> make_encode_command();
std::unique_ptr<Command> make_convert_command();
std::unique_ptr<Command> make_demo_command();
std::unique_ptr<Command> make_send_command();

}  // namespace host
