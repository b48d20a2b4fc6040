#include "host/live/live_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "host/live/live_session.h"

#ifndef KORAPIX_LIBEXEC_FROM_BIN
#define KORAPIX_LIBEXEC_FROM_BIN "../libexec/korapix"
#endif

namespace host {

namespace {

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

int exec_live_program(char** argv, bool needs_display) {
  // Without a display the window cannot open: say so here, before the window library is loaded
  // only to find that out (and print its own complaints).
  if (needs_display && !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) {
    std::cerr << "korapix: no display here (DISPLAY is not set) for the live station's window; run with "
                 "--headless, or `korapix demo` to send the test card to a WAV and receive it back\n";
    return kLiveUnavailable;
  }
  // With an X display named and no Wayland one, the window library need not try Wayland when X
  // fails (which only adds the Wayland library's own complaint to the station's message).
  if (needs_display && set("DISPLAY") && !set("WAYLAND_DISPLAY")) ::setenv("SDL_VIDEODRIVER", "x11", 0);
  std::error_code code;
  // The program is found from this executable's own path, never through PATH.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) {
    std::cerr << "korapix: cannot find the live station's program (/proc/self/exe: " << code.message()
              << "); run with --headless\n";
    return kLiveUnavailable;
  }
  const std::filesystem::path candidates[] = {
      self.parent_path() / kLiveProgramName,
      self.parent_path() / KORAPIX_LIBEXEC_FROM_BIN / kLiveProgramName,
  };
  int failure = ENOENT;  // the most telling reason: one that is not a missing file
  for (const std::filesystem::path& program : candidates) {
    ::execv(program.c_str(), argv);
    if (errno != ENOENT) failure = errno;
  }
  std::cerr << "korapix: the live station's program " << kLiveProgramName << " cannot be started from "
            << candidates[0].parent_path().string() << " or "
            << candidates[1].parent_path().lexically_normal().string() << " (" << std::strerror(failure)
            << "); run with --headless\n";
  return kLiveUnavailable;
}

}  // namespace host
