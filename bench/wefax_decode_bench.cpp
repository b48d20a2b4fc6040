// Weather FAX received beside the station: how many times faster than real time the receiver
// hears a broadcast (start tone, phasing, a 1810-pixel chart, stop tone) at 11025 Hz, clean and
// in band noise, and ten minutes of noise alone; the station's own FAX lines likewise. Medians of
// several runs, in audio seconds per wall second.
//
//   wefax_decode_bench [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "air/wefax/wefax_receiver.h"
#include "air/wefax/wefax_transmitter.h"
#include "support/reference_sstv.h"
#include "support/reference_wefax.h"
#include "support/weak_signal.h"

namespace {

constexpr int kRate = 11025;

struct Counted : air::AirListener {
  int pictures = 0;
  void transmission_started(std::string_view, double) override {}
  void picture_received(air::AirPicture) override { ++pictures; }
};

// Median over `runs` of audio seconds per wall second, with the pictures the last run gave.
double median_speed(int runs, const std::vector<float>& samples, const std::function<int()>& decode) {
  std::vector<double> speeds;
  for (int run = 0; run < runs; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    const int pictures = decode();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
    speeds.push_back(static_cast<double>(samples.size()) / kRate / wall.count());
    if (run == 0) std::printf("    (%d picture%s)", pictures, pictures == 1 ? "" : "s");
  }
  std::sort(speeds.begin(), speeds.end());
  return speeds[speeds.size() / 2];
}

int broadcasts(const std::vector<float>& samples) {
  Counted counted;
  air::wefax::WefaxReceiver receiver(kRate, {}, counted);
  constexpr size_t kChunk = 4096;  // as a recording's reader hands them on
  for (size_t at = 0; at < samples.size(); at += kChunk)
    receiver.receive(std::span<const float>(samples).subspan(at, std::min(kChunk, samples.size() - at)));
  receiver.finish();
  return counted.pictures;
}

int station_lines(const std::vector<float>& samples) {
  Counted counted;
  air::wefax::StationFaxReceiver receiver(kRate, {air::wefax::StationFaxRate::k120}, 0, counted);
  constexpr size_t kChunk = 4096;
  for (size_t at = 0; at < samples.size(); at += kChunk)
    receiver.receive(std::span<const float>(samples).subspan(at, std::min(kChunk, samples.size() - at)));
  receiver.finish();
  return counted.pictures;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  const test_support::GreyChart chart = test_support::reference_weather_chart(1810, 600);
  const std::vector<float> clean = test_support::reference_wefax_broadcast({}, chart);
  std::vector<float> noisy = clean;
  test_support::add_unclipped_band_noise(noisy, kRate, 10, 1);
  const std::vector<double> noise_only = test_support::band_noise(600 * kRate, kRate, 2);
  std::vector<float> noise(noise_only.begin(), noise_only.end());
  for (float& v : noise) v *= 0.25f;

  std::printf("weather FAX receiver at %d Hz, median of %d runs, x real time:\n", kRate, runs);
  const struct {
    const char* name;
    const std::vector<float>& samples;
  } cases[] = {{"120/576 broadcast, 600 lines, clean", clean},
               {"120/576 broadcast, 600 lines, 10 dB band noise", noisy},
               {"ten minutes of band noise", noise}};
  for (const auto& c : cases) {
    std::printf("  %-48s", c.name);
    const double speed = median_speed(runs, c.samples, [&] { return broadcasts(c.samples); });
    std::printf("  %8.0fx\n", speed);
  }
  // The station's lines: the same chart through the station's "120" period, made as the
  // station's signal looks (640 pixels of 703 us, white to the line's end, the 1200 Hz gap).
  air::AirPicture picture{"", chart.width, chart.height, 1, chart.pixels};
  air::wefax::BroadcastSettings settings;
  settings.sample_rate_hz = kRate;
  const std::vector<float> broadcast = air::wefax::wefax_broadcast(picture, settings);
  std::printf("  %-48s", "station FAX 120 receiver on that broadcast");
  std::printf("  %8.0fx\n", median_speed(runs, broadcast, [&] { return station_lines(broadcast); }));
  return 0;
}
