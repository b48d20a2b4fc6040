// The standard SSTV modes' receiver in band noise: the reference synthesiser's test card sent in
// the modes whose figures an FFT-per-pixel decoder has given, band noise at 10, 3 and 0 dB, and
// the picture score of each reception (median over seeds) beside that decoder's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "air/sstv/sstv_receiver.h"
#include "support/reference_sstv.h"

namespace {

struct Heard : air::AirListener {
  std::vector<air::AirPicture> pictures;
  void transmission_started(std::string_view, double) override {}
  void picture_received(air::AirPicture picture) override { pictures.push_back(std::move(picture)); }
};

double score_of(const std::vector<float>& samples, int rate, const test_support::ReferencePicture& sent) {
  Heard heard;
  air::sstv::SstvReceiver receiver({static_cast<double>(rate), nullptr}, heard);
  receiver.receive(samples);
  receiver.finish();
  if (heard.pictures.size() != 1) return 0;
  const air::AirPicture& p = heard.pictures[0];
  return test_support::picture_score({p.width, p.height, p.channels, p.pixels}, sent);
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  constexpr int kRateHz = 44100;
  struct Case {
    const char* mode;
    double peer[3];  // at 10, 3 and 0 dB
  };
  const Case cases[] = {{"martin1", {0.965, 0.960, 0.928}},
                        {"scottie2", {0.970, 0.956, 0.924}},
                        {"pd120", {0.905, 0.915, 0.884}},
                        {"robot36", {0.896, 0.899, 0.849}}};
  const double snrs[] = {10, 3, 0};
  std::printf("picture score in band noise, median of %d seeds (the FFT-per-pixel decoder's in brackets)\n",
              seeds);
  for (const Case& c : cases) {
    test_support::ReferenceOptions options;
    options.sample_rate_hz = kRateHz;
    const auto signal =
        test_support::reference_sstv_signal(*test_support::find_reference_mode(c.mode), options);
    std::printf("  %-9s", c.mode);
    for (int i = 0; i < 3; ++i) {
      std::vector<double> scores;
      for (int seed = 0; seed < seeds; ++seed) {
        std::vector<float> noisy = signal.samples;
        test_support::add_unclipped_band_noise(noisy, kRateHz, snrs[i], static_cast<uint32_t>(seed + 1));
        scores.push_back(score_of(noisy, kRateHz, signal.sent));
      }
      std::sort(scores.begin(), scores.end());
      std::printf("  %2.0f dB %.3f (%.3f)", snrs[i], scores[scores.size() / 2], c.peer[i]);
    }
    std::printf("\n");
  }
  return 0;
}
