// What the live station's thread spends on the receive audio it gets back in one go after a
// long wait in key mode: the capture keeps its newest 2 s and hands over the rest as silence.
// Times the signal analysis of 38 s of that silence followed by 2 s of sound at 44100 Hz, with
// and without the tuning strip's listener, and prints the median of the runs.
// Usage: silence_burst_bench [RUNS]   (default 9)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "host/audio/signal_analysis.h"
#include "host/live/tuning_strip.h"

namespace {

constexpr int kRate = 44100;
constexpr size_t kCaptureBlock = 4096;

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::vector<float> silence(static_cast<size_t>(kRate) * 38, 0.0f);
  std::vector<float> sound(static_cast<size_t>(kRate) * 2);
  for (size_t n = 0; n < sound.size(); ++n) sound[n] = 0.25f * static_cast<float>(n % 29) / 29.0f;
  for (const bool strip : {false, true}) {
    std::vector<double> silent_ms, sound_ms;
    for (int run = 0; run < runs; ++run) {
      host::SignalAnalysis analysis(kRate);
      host::TuningExchange tuning;
      if (strip)
        analysis.set_frame_listener([&](const host::SpectrumFrame& frame) { tuning.received(frame); });
      auto start = std::chrono::steady_clock::now();
      for (size_t at = 0; at < silence.size(); at += kCaptureBlock)
        analysis.add(
            std::span<const float>(silence).subspan(at, std::min(kCaptureBlock, silence.size() - at)));
      silent_ms.push_back(milliseconds_since(start));
      start = std::chrono::steady_clock::now();
      analysis.add(sound);
      sound_ms.push_back(milliseconds_since(start));
    }
    std::printf("%-26s 38 s of silence %6.2f ms, then 2 s of sound %5.2f ms (median of %d)\n",
                strip ? "analysis and strip lines:" : "analysis alone:", median(silent_ms), median(sound_ms),
                runs);
  }
  return 0;
}
