// The interface box's receive side alone: a recording read and filtered to CTS edges as the box's
// reading thread does it, without the station. Prints per recording the median over the runs of
// nanoseconds per sample (and the fastest run's) and audio seconds per second, and the number of edges with a
// hash of their station times, so that two builds can be compared edge for edge. Usage: receive_bench [--runs
// N] [--discriminator] RECORDING...   (default 7 runs)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "host/audio/audio_file.h"
#include "pc/box/box_receiver.h"

namespace {

struct Pass {
  double seconds = 0;
  int64_t edges = 0;
  uint64_t hash = 0;
  int64_t frames = 0;
  int rate_hz = 0;
};

// One pass over the recording, asking for each edge after the last as the UART would.
Pass receive(const std::string& path, pc::ReceiveCircuit circuit) {
  std::string error;
  const auto source = host::AudioFileSource::open(path, &error);
  if (!source) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(2);
  }
  const auto start = std::chrono::steady_clock::now();
  pc::BoxReceiver receiver;
  receiver.set_circuit(circuit);
  receiver.attach_in_place(source.get());
  constexpr pc::StationTime kFar = std::numeric_limits<pc::StationTime>::max();
  Pass pass;
  pass.hash = 14695981039346656037ull;  // FNV-1a over the edges' station times
  pc::StationTime after = -1;
  while (true) {
    const pc::StationTime edge = receiver.next_change_after(after, kFar);
    if (edge == kFar) break;
    for (int byte = 0; byte < 8; ++byte) {
      pass.hash = (pass.hash ^ ((static_cast<uint64_t>(edge) >> (8 * byte)) & 0xFF)) * 1099511628211ull;
    }
    ++pass.edges;
    after = edge;
  }
  pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pass.frames = source->announced_frames();
  pass.rate_hz = source->sample_rate_hz();
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  pc::ReceiveCircuit circuit = pc::ReceiveCircuit::kComparator;
  std::vector<std::string> recordings;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--discriminator") {
      circuit = pc::ReceiveCircuit::kDiscriminator;
    } else if (argument == "--adaptive") {
      circuit = pc::ReceiveCircuit::kAdaptive;
    } else {
      recordings.push_back(argument);
    }
  }
  if (recordings.empty()) {
    std::fprintf(stderr, "usage: receive_bench [--runs N] [--discriminator|--adaptive] RECORDING...\n");
    return 2;
  }
  for (const std::string& path : recordings) {
    std::vector<double> seconds;
    Pass pass;
    for (int run = 0; run < runs; ++run) {
      pass = receive(path, circuit);
      seconds.push_back(pass.seconds);
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double audio_seconds = static_cast<double>(pass.frames) / pass.rate_hz;
    std::printf(
        "%s: %.2f ns a sample (fastest %.2f), %.0f x real time, %lld edges, hash %016llx, median of %d\n",
        path.c_str(), median * 1e9 / static_cast<double>(pass.frames),
        seconds.front() * 1e9 / static_cast<double>(pass.frames), audio_seconds / median,
        static_cast<long long>(pass.edges), static_cast<unsigned long long>(pass.hash), runs);
  }
  return 0;
}
