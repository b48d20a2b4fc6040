#pragma once
// The command line: `korapix [TAIL] [options]` and the decode, encode, convert and demo commands.
namespace host {

// Parses the command line and runs what it asks for; returns the process exit code.
int run_command_line(int argc, char** argv);

}  // namespace host
