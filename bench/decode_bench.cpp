// Decoding speed: station seconds received per wall-clock second, and peak memory, for the
// bundled recording (or a recording given on the command line).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/run/session.h"

int main(int argc, char** argv) {
  const std::filesystem::path recording =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::path(KORAPIX_SAMPLES_DIR) / "Robot_12_BW.wav";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<double> ratios;
  double station_seconds = 0;
  for (int run = 0; run < runs; ++run) {
    host::SessionOptions options;
    options.tail = "1/V/+00";
    options.audio_in = recording;
    options.script = "0 key Enter";
    options.off_after_audio_seconds = 0.5;
    const auto start = std::chrono::steady_clock::now();
    const host::SessionResult result = host::run_session(options);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.exit_code != 0) {
      std::fprintf(stderr, "decode failed: %s\n", result.error.c_str());
      return 1;
    }
    station_seconds = pc::to_seconds(result.station_time);
    ratios.push_back(station_seconds / wall);
  }
  std::sort(ratios.begin(), ratios.end());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("recording: %s (%.2f s of station time)\n", recording.c_str(), station_seconds);
  std::printf("decode speed: median %.0f x real time (min %.0f, max %.0f, %d runs)\n",
              ratios[ratios.size() / 2], ratios.front(), ratios.back(), runs);
  std::printf("peak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
