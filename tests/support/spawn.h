#pragma once
// Starts a helper program (an X server, a window manager, the station) the way the live tests
// and the pacing bench need: the caller's environment with some variables set, output to a log.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Runs `arguments` (found on PATH) with the caller's environment, in which the entries of
// `extra_environment` ("NAME=value") replace variables of the same name; standard output and
// standard error go to `log`. Returns the process id, or -1 if it could not be started.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment,
            const std::filesystem::path& log = "/dev/null");

// The window and sound libraries load modules (the desktop bus among them) that keep memory to
// the end; a sanitized live station must not fail on those, so leak checking is off for it
// alone: "ASAN_OPTIONS=..." with the caller's options and detect_leaks=0.
std::string sanitizer_options();

}  // namespace test_support
