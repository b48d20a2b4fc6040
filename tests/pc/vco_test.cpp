#include "pc/box/transmit/vco.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pc {
namespace {

// The VCO over blocks gives, bit for bit, the phase and the samples of turning it one sample at a
// time: space times inside the pixel window, at its ends, beyond them and signed zeros, in blocks
// of odd lengths and longer than the VCO works out at once, at each sample rate the box is given.
TEST(Vco, BlocksGiveThePhasesAndSamplesOfOneSampleAtATime) {
  const ToneSineTable table;
  constexpr double pixel_ns = InterfaceBox::kPixelTimeUs * 1000.0;
  std::mt19937_64 random(1507);
  std::uniform_real_distribution<double> window(-0.1 * pixel_ns, 1.1 * pixel_ns);
  for (const int rate_hz : {8000, 11025, 44100, 48000}) {
    const auto rate = static_cast<double>(rate_hz);
    double phase = 0;
    double reference_phase = 0;
    for (const size_t length : {1, 2, 3, 5, 1023, 1024, 1025, 2500, 7}) {
      std::vector<double> space_ns(length);
      for (double& space : space_ns) {
        const auto pick = random() % 8;
        space = pick == 0 ? 0.0 : pick == 1 ? -0.0 : pick == 2 ? pixel_ns : window(random);
      }
      std::vector<float> samples(length);
      vco_samples(space_ns, rate, table, phase, samples.data());
      for (size_t n = 0; n < length; ++n) {
        const float reference = table.sample(InterfaceBox::kToneAmplitude, reference_phase);
        ASSERT_EQ(std::bit_cast<uint32_t>(samples[n]), std::bit_cast<uint32_t>(reference))
            << rate_hz << " Hz, block of " << length << ", sample " << n;
        turn_vco_phase(reference_phase, vco_frequency_hz(std::clamp(space_ns[n] / pixel_ns, 0.0, 1.0)), rate);
      }
      ASSERT_EQ(std::bit_cast<uint64_t>(phase), std::bit_cast<uint64_t>(reference_phase))
          << rate_hz << " Hz, block of " << length;
    }
  }
}

}  // namespace
}  // namespace pc
