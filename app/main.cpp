#include "host/cli/options.h"
#include "host/live/error_dialog.h"
#include "host/live/live_program.h"

int main(int argc, char** argv) {
  // From the menu every run goes to the live program, which can show a refusal in a box.
  if (host::error_dialog_wanted()) return host::exec_live_program(argv, true);
  return host::run_command_line(argc, argv);
}
