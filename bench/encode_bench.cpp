// Encoding speed: station seconds transmitted per wall-clock second, for the test card sent as
// an SSTV frame of each format and as a FAX picture.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/picture/picture_convert.h"
#include "host/picture/test_card.h"
#include "host/run/commands.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const auto directory =
      std::filesystem::temp_directory_path() / ("korapix-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  std::string error;
  const auto card = directory / "CARD.PIC";
  if (!host::write_whole_file(card, host::test_card_picture_file(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  struct Case {
    const char* name;
    int format_seconds;
    const char* fax;
  };
  for (const Case& c : {Case{"SSTV 8 s", 8, ""}, Case{"SSTV 32 s", 32, ""}, Case{"FAX 120", 0, "120"}}) {
    std::vector<double> ratios;
    double station_seconds = 0;
    for (int run = 0; run < runs; ++run) {
      host::EncodeOptions options;
      options.input = card;
      options.output = directory / "out.wav";
      options.format_seconds = c.format_seconds;
      options.fax = c.fax;
      const auto start = std::chrono::steady_clock::now();
      if (host::run_encode(options) != 0) return 1;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The WAV holds station time from power-on at 44100 Hz, 16-bit mono.
      station_seconds = static_cast<double>(std::filesystem::file_size(options.output) - 44) / (2 * 44100.0);
      ratios.push_back(station_seconds / wall);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "encode %-9s: %.1f s of station time, median %.0f x real time (min %.0f, max %.0f, %d runs)\n",
        c.name, station_seconds, ratios[ratios.size() / 2], ratios.front(), ratios.back(), runs);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::filesystem::remove_all(directory);
  return 0;
}
