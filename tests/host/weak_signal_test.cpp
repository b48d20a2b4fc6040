// Whole receptions through noise by the interface box's circuits: a generated picture at every
// sample rate, in band-limited noise, with samples that are not numbers, and the real recording
// in noise when it is there. The adaptive circuit (the default) keeps the discriminator's figures.
#include "support/weak_signal.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <utility>

#include "host/audio/audio_file.h"
#include "host/picture/png_image.h"
#include "host/run/commands.h"
#include "support/korapix_program.h"
#include "support/signal_damage.h"
#include "support/sstv_signal.h"
#include "support/station_fixture.h"

namespace {

using pc::ReceiveCircuit;
using test_support::GreyImage;

constexpr uint32_t kNoiseSeed = 16;
const std::filesystem::path kRecording = std::filesystem::path(KORAPIX_SAMPLES_DIR) / "Robot_12_BW.wav";

// At each signal to noise ratio, the least the discriminator's picture keeps of the clean one and
// what the comparator's stays below.
struct NoiseCase {
  double snr_db;
  double fm_at_least;
  double comparator_below;
};

template <typename Likeness>
void expect_through_noise(const std::vector<float>& clean, int rate_hz,
                          std::initializer_list<NoiseCase> cases, Likeness likeness) {
  for (const NoiseCase& c : cases) {
    auto noisy = clean;
    test_support::add_band_noise(noisy, rate_hz, c.snr_db, kNoiseSeed);
    EXPECT_GT(likeness(noisy, ReceiveCircuit::kDiscriminator), c.fm_at_least) << c.snr_db << " dB";
    EXPECT_GT(likeness(noisy, ReceiveCircuit::kAdaptive), c.fm_at_least) << c.snr_db << " dB, adaptive";
    EXPECT_LT(likeness(noisy, ReceiveCircuit::kComparator), c.comparator_below) << c.snr_db << " dB";
  }
}

double picture_likeness(const std::vector<float>& samples, int rate_hz, ReceiveCircuit circuit) {
  const GreyImage sent = test_support::grey_of_levels(test_support::shaded_picture());
  const GreyImage screen = test_support::receive_screen(samples, rate_hz, circuit);
  const auto placement = test_support::best_placement(sent, screen, test_support::kShadedPicturePlacement, 8);
  return test_support::correlation(sent, screen, placement);
}

TEST(WeakSignal, CleanPictureAtEveryRateByBothCircuits) {
  for (const int rate : {8000, 11025, 22050, 44100, 48000}) {
    const auto signal = test_support::sstv_picture_signal(test_support::shaded_picture(), rate);
    const double comparator = picture_likeness(signal, rate, ReceiveCircuit::kComparator);
    const double fm = picture_likeness(signal, rate, ReceiveCircuit::kDiscriminator);
    EXPECT_GT(comparator, 0.9) << rate;
    EXPECT_GT(fm, 0.89) << rate;
  }
}

// Figures of the noise bench for the generated picture, with its noise seed.
TEST(WeakSignal, DiscriminatorKeepsThePictureThroughNoise) {
  constexpr int kRate = 11025;
  const auto clean = test_support::sstv_picture_signal(test_support::shaded_picture(), kRate);
  expect_through_noise(clean, kRate, {{10, 0.85, 0.80}, {6, 0.70, 0.60}, {3, 0.55, 0.45}, {0, 0.6, 0.3}},
                       [&](const std::vector<float>& samples, ReceiveCircuit circuit) {
                         return picture_likeness(samples, kRate, circuit);
                       });
}

// Samples that are not numbers or infinite, and huge spikes, scattered through the recording,
// cost the picture next to nothing, with either circuit (before, the first one ended it).
TEST(WeakSignal, SamplesThatAreNotNumbersLeaveThePictureAsItWas) {
  constexpr int kRate = 22050;
  const auto clean = test_support::sstv_picture_signal(test_support::shaded_picture(), kRate);
  auto spoilt = clean;
  for (size_t at = 1000; at + 40 < spoilt.size(); at += kRate / 3) {
    spoilt[at] = std::numeric_limits<float>::quiet_NaN();
    spoilt[at + 35] = -std::numeric_limits<float>::infinity();
    spoilt[at + 70] = 1e30f;
  }
  for (const ReceiveCircuit circuit : {ReceiveCircuit::kComparator, ReceiveCircuit::kDiscriminator}) {
    const GreyImage a = test_support::receive_screen(clean, kRate, circuit);
    const GreyImage b = test_support::receive_screen(spoilt, kRate, circuit);
    const test_support::Placement whole{0, 16, a.width, a.height - 16};
    GreyImage reference{a.width, a.height - 16, {a.grey.begin() + 16 * a.width, a.grey.end()}};
    EXPECT_GT(test_support::correlation(reference, b, whole), 0.97) << static_cast<int>(circuit);
  }
}

// decode says how many samples it heard as silence.
TEST(WeakSignal, DecodeCountsTheSamplesThatWereNotNumbers) {
  constexpr int kRate = 11025;
  test_support::TemporaryDirectory directory;
  auto samples = test_support::sstv_picture_signal(test_support::shaded_picture(), kRate);
  samples[5000] = std::numeric_limits<float>::quiet_NaN();
  samples[6000] = std::numeric_limits<float>::infinity();
  samples[7000] = -std::numeric_limits<float>::infinity();
  const auto recording = directory.path() / "spoilt.wav";
  std::string error;
  auto sink = host::AudioFileSink::open(recording.string(), kRate, 32, &error);
  ASSERT_TRUE(sink) << error;
  sink->write(samples);
  ASSERT_TRUE(sink->close(&error)) << error;
  host::DecodeOptions options;
  options.inputs = {recording};
  options.directory = directory.path();
  std::ostringstream said;
  std::streambuf* const terminal = std::cerr.rdbuf(said.rdbuf());
  const int status = host::run_decode(options);
  std::cerr.rdbuf(terminal);
  EXPECT_EQ(status, 0);
  EXPECT_NE(said.str().find("spoilt.wav: 3 samples that were not numbers heard as silence"),
            std::string::npos)
      << said.str();
}

// `decode` as a user runs it: by default a clean recording gives the comparator's picture byte
// for byte, and a noisy one the discriminator's (its edges, moved by the seam's shift of less
// than a pixel), not the comparator's; --box chooses either.
TEST(WeakSignal, DecodeChoosesTheCircuitByTheSignal) {
  constexpr int kRate = 11025;
  test_support::TemporaryDirectory directory;
  const auto clean = test_support::sstv_picture_signal(test_support::shaded_picture(), kRate);
  auto noisy = clean;
  test_support::add_band_noise(noisy, kRate, 6.0, kNoiseSeed);
  std::string error;
  for (const auto& [name, samples] :
       {std::pair{"clean", &clean}, std::pair{"noisy", &std::as_const(noisy)}}) {
    auto sink = host::AudioFileSink::open((directory.path() / (std::string(name) + ".wav")).string(), kRate,
                                          16, &error);
    ASSERT_TRUE(sink) << error;
    sink->write(*samples);
    ASSERT_TRUE(sink->close(&error)) << error;
  }
  const auto decoded = [&](const std::string& name, const std::string& box) {
    const std::string picture = name + (box.empty() ? "-default" : "-" + box);
    const auto outcome = test_support::run_korapix(
        "decode " + name + ".wav -o " + picture + ".png" + (box.empty() ? "" : " --box " + box),
        directory.path());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    auto image = host::read_png(directory.path() / (picture + "-001.png"), &error);
    EXPECT_TRUE(image) << error;
    return image ? *image : pc::RgbImage{};
  };
  const auto apart = [](const pc::RgbImage& a, const pc::RgbImage& b) {
    if (a.width != b.width || a.height != b.height) return 255.0;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
    return sum / static_cast<double>(a.pixels.size());
  };
  EXPECT_EQ(decoded("clean", "").pixels, decoded("clean", "comparator").pixels);
  const auto noisy_default = decoded("noisy", "");
  const double from_fm = apart(noisy_default, decoded("noisy", "fm"));
  const double from_comparator = apart(noisy_default, decoded("noisy", "comparator"));
  EXPECT_LT(from_fm, from_comparator / 2)
      << from_fm << " from fm, " << from_comparator << " from the comparator";
  EXPECT_EQ(apart(noisy_default, decoded("noisy", "auto")), 0.0);
}

// The recording's picture area as the comparator receives it clean: what its receptions are
// compared with.
GreyImage recording_picture(const std::vector<float>& clean, int rate) {
  const GreyImage clean_screen = test_support::receive_screen(clean, rate, ReceiveCircuit::kComparator);
  GreyImage area{380, 110, {}};
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) area.grey.push_back(clean_screen.at(4 + x, 18 + y));
  }
  return area;
}

TEST(WeakSignal, RealRecordingThroughNoise) {
  if (!std::filesystem::exists(kRecording)) GTEST_SKIP() << "no recording at " << kRecording;
  int rate = 0;
  const auto clean = test_support::read_audio(kRecording, &rate);
  const GreyImage area = recording_picture(clean, rate);
  const auto likeness = [&](const std::vector<float>& samples, ReceiveCircuit circuit) {
    const GreyImage screen = test_support::receive_screen(samples, rate, circuit);
    const auto placement = test_support::best_placement(area, screen, {4, 18, 380, 110}, 8);
    return test_support::correlation(area, screen, placement);
  };
  EXPECT_GT(likeness(clean, ReceiveCircuit::kDiscriminator), 0.9);
  EXPECT_EQ(likeness(clean, ReceiveCircuit::kAdaptive), 1.0);  // the comparator's own picture
  // The figures asked of a weak-signal receiver on real recordings.
  expect_through_noise(clean, rate, {{10, 0.86, 0.72}, {6, 0.80, 0.60}, {3, 0.68, 0.45}}, likeness);
  // Down to the noise floor the flywheel keeps the lines and the discriminator the picture; below
  // it the flywheel keeps them from the evidence folded over the lines, and the lines before pass
  // over the noise's flukes.
  expect_through_noise(clean, rate, {{0, 0.6, 0.3}, {-3, 0.45, 0.2}}, likeness);
  // A receiver mistuned by 100 Hz: the discriminator takes it out; below, where the comparator
  // loses its black, the default box does better than the comparator.
  for (const double shift : {-100.0, 100.0}) {
    const auto mistuned = test_support::shifted(clean, rate, shift);
    EXPECT_GT(likeness(mistuned, ReceiveCircuit::kDiscriminator), 0.82) << shift;
  }
  const auto mistuned = test_support::shifted(clean, rate, -100.0);
  EXPECT_GT(likeness(mistuned, ReceiveCircuit::kAdaptive), likeness(mistuned, ReceiveCircuit::kComparator));
}

// Through Ogg Vorbis at its lowest quality the default box hears the spoilt tone through the
// discriminator, and keeps more of the picture than the comparator does.
TEST(WeakSignal, RealRecordingThroughALossyCodec) {
  if (!std::filesystem::exists(kRecording)) GTEST_SKIP() << "no recording at " << kRecording;
  int rate = 0;
  const auto clean = test_support::read_audio(kRecording, &rate);
  int coded_rate = 0;
  std::string error;
  const auto coded =
      test_support::through_codec(clean, rate, test_support::Codec::kVorbisLowest, &coded_rate, &error);
  if (coded.empty()) GTEST_SKIP() << error;
  const GreyImage area = recording_picture(clean, rate);
  const auto likeness = [&](ReceiveCircuit circuit) {
    const GreyImage screen = test_support::receive_screen(coded, coded_rate, circuit);
    const auto placement = test_support::best_placement(area, screen, {4, 18, 380, 110}, 8);
    return test_support::correlation(area, screen, placement);
  };
  EXPECT_GT(likeness(ReceiveCircuit::kAdaptive), likeness(ReceiveCircuit::kComparator) + 0.03);
}

}  // namespace
