// The live station: the one program that loads the window and sound libraries.
#include "host/cli/options.h"
#include "host/live/air_send.h"
#include "host/live/live_session.h"

int main(int argc, char** argv) {
  const host::LiveFrontEnd live{host::run_live_session, host::list_audio, host::run_send};
  return host::run_command_line(argc, argv, &live);
}
