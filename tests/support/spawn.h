#pragma once
// Starts a helper program (an X server, a window manager, the station) the way the live tests
// and the pacing bench need: the caller's environment with some variables set, output to a log.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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

// The exit code of `pid` (128 + the signal if one ended it), or -1 when it has not ended within
// `limit` (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit);

// True as soon as `condition` holds, asked every `step`; false when it still does not after
// `limit`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

// Raw 32-bit float samples, as SDL's disk audio driver reads and writes them.
std::vector<float> raw_samples(const std::filesystem::path& file);

}  // namespace test_support
