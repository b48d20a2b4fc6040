// Decoding many recordings at once: the wall time of `decode -j N` over the same set of
// recordings for N = 1, 2, 4 ... (interleaved rounds, medians), the speed-up over one worker,
// and what following the pictures costs a single decode.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "host/picture/picture_convert.h"
#include "host/picture/test_card.h"
#include "host/run/commands.h"
#include "host/run/session.h"

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Run>
double seconds_of(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int recordings = argc > 1 ? std::atoi(argv[1]) : 24;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int cores =
      argc > 3 ? std::atoi(argv[3]) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const auto directory =
      std::filesystem::temp_directory_path() / ("korapix-jobs-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  std::string error;
  if (!host::write_whole_file(directory / "CARD.PIC", host::test_card_picture_file(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The station's own 32-second frame of the test card, as many times as asked.
  host::EncodeOptions encode;
  encode.input = directory / "CARD.PIC";
  encode.output = directory / "card.wav";
  encode.format_seconds = 32;
  if (host::run_encode(encode) != 0) return 1;
  host::DecodeOptions decode;
  decode.directory = directory / "pictures";
  for (int i = 0; i < recordings; ++i) {
    const auto copy = directory / ("card" + std::to_string(i) + ".wav");
    std::filesystem::copy_file(encode.output, copy, std::filesystem::copy_options::overwrite_existing);
    decode.inputs.push_back(copy);
  }

  // Powers of two, the cores, and the default (0: decode's own choice), each once.
  std::vector<int> jobs;
  for (int n = 1; n <= cores && n <= recordings; n *= 2) jobs.push_back(n);
  if (jobs.back() != std::min(cores, recordings)) jobs.push_back(std::min(cores, recordings));
  jobs.push_back(0);
  std::vector<std::vector<double>> wall(jobs.size());
  std::ostringstream quiet;  // the pictures' stdout lines
  auto* shown = std::cout.rdbuf(quiet.rdbuf());
  for (int round = 0; round < rounds; ++round) {
    for (size_t j = 0; j < jobs.size(); ++j) {
      decode.jobs = jobs[j];
      int status = 0;
      wall[j].push_back(seconds_of([&] { status = host::run_decode(decode); }));
      if (status != 0) {
        std::fprintf(stderr, "decode -j %d failed with %d\n", jobs[j], status);
        return 1;
      }
    }
  }
  // One recording with and without the picture recorder, interleaved.
  std::vector<double> plain, recorded;
  for (int round = 0; round < 5; ++round) {
    host::SessionOptions options;
    options.tail = "1/V/+00";
    options.audio_in = encode.output;
    options.script = "0 key Enter";
    options.off_after_audio_seconds = 0.5;
    plain.push_back(seconds_of([&] { host::run_session(options); }));
    recorded.push_back(seconds_of([&] {
      host::SessionRun run(options);
      run.add_picture_sink([](const host::ReceivedPicture&) {});
      run.execute();
    }));
  }
  std::cout.rdbuf(shown);

  std::printf("%d recordings of %s, %d rounds, %d cores\n", recordings, encode.output.filename().c_str(),
              rounds, cores);
  const double one = median(wall[0]);
  const int default_jobs = std::min(host::default_decode_jobs(), recordings);
  double best_of_four_and_eight = 0;
  for (size_t j = 0; j < jobs.size(); ++j) {
    const double seconds = median(wall[j]);
    const int workers = jobs[j] == 0 ? default_jobs : jobs[j];
    if (jobs[j] == 4 || jobs[j] == 8)
      best_of_four_and_eight =
          best_of_four_and_eight > 0 ? std::min(best_of_four_and_eight, seconds) : seconds;
    std::printf("  -j %-2d%s  median %6.3f s   speed-up %4.2f   per worker %3.0f %%\n", workers,
                jobs[j] == 0 ? " (default)" : "          ", seconds, one / seconds,
                100.0 * one / seconds / workers);
  }
  if (best_of_four_and_eight > 0)
    std::printf("default / best of -j 4 and -j 8: %.2f\n", median(wall.back()) / best_of_four_and_eight);
  std::printf("one recording: %.3f s without the picture recorder, %.3f s with it (median of 5)\n",
              median(plain), median(recorded));
  std::filesystem::remove_all(directory);
  return 0;
}
