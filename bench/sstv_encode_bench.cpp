// The standard SSTV modes' transmitter: seconds on the air made per wall-clock second, for the
// test card in the most heard modes at 44.1 kHz (median, minimum and maximum over the runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "air/sstv/sstv_encoder.h"
#include "host/picture/picture_convert.h"
#include "host/picture/test_card.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  constexpr int kRateHz = 44100;
  std::string error;
  const auto card = host::image_of_picture_file(host::test_card_picture_file(), &error);
  if (!card) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (const char* name : {"martin1", "scottie1", "robot36", "pd120", "robot8bw", "pd290"}) {
    const air::sstv::Mode& mode = *air::sstv::find_mode(name);
    const pc::RgbImage fitted = host::fit_image(*card, mode.width, mode.height, host::PictureFit::Stretch);
    std::vector<double> ratios;
    double seconds = 0;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const std::vector<float> samples = air::sstv::encode_sstv(mode, fitted.pixels, kRateHz);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      seconds = static_cast<double>(samples.size()) / kRateHz;
      ratios.push_back(seconds / wall);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("encode %-9s: %.1f s on the air, median %.0f x real time (min %.0f, max %.0f, %d runs)\n",
                name, seconds, ratios[ratios.size() / 2], ratios.front(), ratios.back(), runs);
  }
  return 0;
}
