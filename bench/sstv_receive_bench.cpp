// The standard SSTV modes' receiver alone: seconds of audio received per wall-clock second at
// 44.1 kHz for signals of the reference synthesiser (and the shared Martin M4 recording where it
// is), median, minimum and maximum over the runs; then the picture's correlation in band noise
// at 10, 3 and 0 dB (median over seeds, a picture missed or split scoring 0) for the four modes
// that the FFT-per-pixel decoder's figures are given for, beside its figures.
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "air/sstv/sstv_receiver.h"
#include "support/reference_sstv.h"

namespace {

constexpr int kRateHz = 44100;

struct Kept : air::AirListener {
  std::vector<air::AirPicture> pictures;
  void transmission_started(std::string_view, double) override {}
  void picture_received(air::AirPicture picture) override { pictures.push_back(std::move(picture)); }
};

Kept receive(const std::vector<float>& samples, int rate_hz) {
  Kept kept;
  air::sstv::SstvSettings settings;
  settings.sample_rate_hz = rate_hz;
  air::sstv::SstvReceiver receiver(settings, kept);
  constexpr std::size_t kChunk = 4096;  // as a decode reads its file
  for (std::size_t at = 0; at < samples.size(); at += kChunk) {
    receiver.receive(std::span(samples).subspan(at, std::min(kChunk, samples.size() - at)));
  }
  receiver.finish();
  return kept;
}

// FNV-1a over every picture's size and pixels: two builds printing the same received the same.
std::uint64_t pictures_hash(const Kept& kept) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto add = [&](std::uint64_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (const air::AirPicture& picture : kept.pictures) {
    for (const int size : {picture.width, picture.height, picture.channels})
      add(static_cast<std::uint64_t>(size));
    for (const std::uint8_t pixel : picture.pixels) add(pixel);
  }
  return hash;
}

void time_receiver(const char* name, const std::vector<float>& samples, int rate_hz, int runs) {
  std::vector<double> ratios;
  std::size_t pictures = 0;
  std::uint64_t hash = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const Kept kept = receive(samples, rate_hz);
    pictures = kept.pictures.size();
    hash = pictures_hash(kept);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ratios.push_back(static_cast<double>(samples.size()) / rate_hz / wall);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "receive %-13s: %6.1f s of audio, median %5.0f x real time (min %.0f, max %.0f, %d runs), %zu "
      "picture, hash %016llx\n",
      name, static_cast<double>(samples.size()) / rate_hz, ratios[ratios.size() / 2], ratios.front(),
      ratios.back(), runs, pictures, static_cast<unsigned long long>(hash));
}

bool read_mono(const std::filesystem::path& file, std::vector<float>& samples, int& rate_hz) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (!sound) return false;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(sound, frames.data(), info.frames);
  sf_close(sound);
  samples.resize(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = frames[i * info.channels];
  rate_hz = info.samplerate;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int seeds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bool speed_only = argc > 3 && std::string(argv[3]) == "speed";  // no noise figures
  for (const char* name : {"martin1", "scottie1", "robot36", "pd120", "robot8bw", "pd290"}) {
    const auto& mode = *test_support::find_reference_mode(name);
    time_receiver(mode.label, test_support::reference_sstv_signal(mode).samples, kRateHz, runs);
  }
  // A minute of band noise alone, as the live station hears between pictures (a faint 1900 Hz
  // tone for the noise's power to be stated against).
  std::vector<float> noise(60 * kRateHz);
  for (std::size_t i = 0; i < noise.size(); ++i) {
    noise[i] = 0.001f *
               static_cast<float>(std::sin(2 * 3.141592653589793 * 1900 * static_cast<double>(i) / kRateHz));
  }
  test_support::add_unclipped_band_noise(noise, kRateHz, -20, 5);
  time_receiver("band noise", noise, kRateHz, runs);
  const char* directory = std::getenv("KORAPIX_SAMPLES_DIR");
  const std::filesystem::path m4 =
      std::filesystem::path(directory ? directory : KORAPIX_SAMPLES_DIR) / "Martin_M4.wav";
  std::vector<float> recording;
  int recording_rate = 0;
  if (read_mono(m4, recording, recording_rate)) {
    time_receiver("Martin_M4.wav", recording, recording_rate, runs);
  } else {
    std::printf("receive Martin_M4.wav: not found at %s\n", m4.c_str());
  }

  if (speed_only) return 0;
  struct Row {
    const char* name;
    double fft[3];  // the FFT-per-pixel decoder's correlation at 10, 3 and 0 dB
  };
  const Row rows[] = {{"martin1", {0.965, 0.960, 0.928}},
                      {"scottie2", {0.970, 0.956, 0.924}},
                      {"pd120", {0.905, 0.915, 0.884}},
                      {"robot36", {0.896, 0.899, 0.849}}};
  const double snrs[] = {10, 3, 0};
  std::vector<double> lowest[3];
  std::uint64_t noise_hash = 0;
  std::printf("\ncorrelation in band noise (this receiver, median of %d seeds / FFT-per-pixel decoder)\n",
              seeds);
  std::printf("%-10s %15s %15s %15s\n", "mode", "10 dB", "3 dB", "0 dB");
  for (const Row& row : rows) {
    const auto signal = test_support::reference_sstv_signal(*test_support::find_reference_mode(row.name));
    std::printf("%-10s", row.name);
    for (int i = 0; i < 3; ++i) {
      std::vector<double> scores;
      for (int seed = 1; seed <= seeds; ++seed) {
        auto samples = signal.samples;
        test_support::add_unclipped_band_noise(samples, kRateHz, snrs[i], static_cast<std::uint32_t>(seed));
        const Kept kept = receive(samples, kRateHz);
        noise_hash = noise_hash * 31 + pictures_hash(kept);
        double score = 0;
        if (kept.pictures.size() == 1) {
          const auto& picture = kept.pictures.front();
          score = test_support::picture_score(
              {picture.width, picture.height, picture.channels, picture.pixels}, signal.sent);
        }
        scores.push_back(score);
      }
      std::sort(scores.begin(), scores.end());
      std::printf("   %6.3f / %.3f", scores[scores.size() / 2], row.fft[i]);
      lowest[i].push_back(scores.front());
    }
    std::printf("\n");
  }
  // A median hides a seed whose picture was lost or split: the lowest of each column beside it.
  std::printf("%-10s", "lowest");
  for (int i = 0; i < 3; ++i) {
    std::printf("  ");
    for (double score : lowest[i]) std::printf(" %.2f", score);
    std::printf("   ");
  }
  std::printf(" (each mode's lowest seed, in the order above)\n");
  std::printf("pictures in noise, hash %016llx\n", static_cast<unsigned long long>(noise_hash));
  return 0;
}
