#pragma once
// The command line: `korapix [TAIL] [options]` and the decode, encode, convert and demo commands.
namespace host {

struct LiveOptions;
struct SendOptions;

// The live station's front end, linked only into the live program: without it a live run is
// handed over to that program.
struct LiveFrontEnd {
  int (*run)(const LiveOptions& options);
  int (*list_audio)();
  int (*send)(const SendOptions& options);
};

// Parses the command line and runs what it asks for; returns the process exit code.
int run_command_line(int argc, char** argv, const LiveFrontEnd* live_front_end = nullptr);

}  // namespace host
