// The live station: the one program that loads the window and sound libraries.
#include "host/cli/options.h"
#include "host/live/air_send.h"
#include "host/live/error_dialog.h"
#include "host/live/live_session.h"
#include "host/live/window.h"

namespace {
constexpr int kUnusable = 2;  // options, settings or a PTT refused
}  // namespace

int main(int argc, char** argv) {
  const host::LiveFrontEnd live{host::run_live_session, host::list_audio, host::run_send};
  if (!host::error_dialog_wanted()) return host::run_command_line(argc, argv, &live);
  // Started from the menu: nobody reads stderr, so a refusal is shown in a box as well.
  host::StandardErrorCopy errors;
  const int exit_code = host::run_command_line(argc, argv, &live);
  const std::string written = errors.finish();
  if (exit_code == kUnusable || exit_code == host::kLiveUnavailable)
    host::show_error_dialog(written, exit_code);
  return exit_code;
}
