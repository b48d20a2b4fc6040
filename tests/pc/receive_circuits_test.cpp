// The interface box's receive circuits side by side: steady tones at every rate, silence and
// noise alone, tones in noise, and samples that are not numbers or are far beyond full scale;
// the adaptive circuit's choice between the other two and the seam where it switches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "host/picture/test_card.h"
#include "pc/box/arc_tangent.h"
#include "pc/box/box_receiver.h"
#include "pc/box/receive_discriminator.h"
#include "pc/box/receive_edges.h"
#include "pc/uart.h"
#include "support/signal_damage.h"
#include "support/sstv_signal.h"
#include "support/weak_signal.h"

namespace pc {
namespace {

constexpr double kTimerHz = static_cast<double>(kTimerInputHz);

std::vector<StationTime> edges_of(ReceiveCircuit circuit, const std::vector<float>& samples, int rate_hz,
                                  int64_t* bad_samples = nullptr) {
  test_support::SampleVectorSource source(samples, rate_hz);
  BoxReceiver box;
  box.set_circuit(circuit);
  box.attach(&source);
  std::vector<StationTime> edges;
  StationTime after = 0;
  while (true) {
    const StationTime edge = box.next_change_after(after, after + milliseconds(2));
    if (edge == Uart::kNoChange || edge > after + milliseconds(2)) {
      if (box.ended()) break;
      after += milliseconds(2);
      continue;
    }
    edges.push_back(edge);
    after = edge;
  }
  if (bad_samples) *bad_samples = box.bad_samples();
  return edges;
}

// Half-periods in timer clocks between `from` and `to`.
std::vector<double> half_periods(const std::vector<StationTime>& edges, StationTime from, StationTime to) {
  std::vector<double> clocks;
  for (size_t i = 1; i < edges.size(); ++i) {
    if (edges[i - 1] >= from && edges[i] <= to) {
      clocks.push_back(static_cast<double>(edges[i] - edges[i - 1]) * kTimerHz / 1e9);
    }
  }
  return clocks;
}

double mean_error(const std::vector<double>& clocks, double frequency_hz) {
  double sum = 0;
  for (const double c : clocks) sum += std::abs(c - kTimerHz / (2.0 * frequency_hz));
  return clocks.empty() ? 1e9 : sum / static_cast<double>(clocks.size());
}

TEST(ArcTangent, AgreesWithTheLibraryAllRound) {
  double worst = 0;
  for (int i = 0; i < 20000; ++i) {
    const double angle = -std::numbers::pi + 2.0 * std::numbers::pi * i / 20000.0;
    for (const double radius : {1e-6, 1.0, 3e5}) {
      const double x = radius * std::cos(angle);
      const double y = radius * std::sin(angle);
      worst = std::max(worst, std::abs(arc_tangent(y, x) - std::atan2(y, x)));
    }
  }
  EXPECT_LT(worst, 1e-11);
  EXPECT_EQ(arc_tangent(0.0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(arc_tangent(1.0, 0.0), std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(arc_tangent(0.0, -1.0), std::numbers::pi);
}

// Two angles at once are each the angle alone, bit for bit: all round, on and near the axes and
// diagonals, at both zeros, and far from the unit circle.
TEST(ArcTangent, PairsAreTheSingleAnglesBitForBit) {
  std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0, 1e-300, -3e300, 0.26794919243112270, 0.57735026918962576};
  for (int i = 0; i < 4000; ++i) {
    const double angle = -std::numbers::pi + 2.0 * std::numbers::pi * i / 4000.0;
    values.push_back(std::cos(angle) * (i % 3 == 0 ? 1e-6 : i % 3 == 1 ? 1.0 : 3e5));
    values.push_back(std::nextafter(values.back(), 0.0));
  }
  for (size_t i = 0; i + 3 < values.size(); i += 3) {
    const DoublePair y = {values[i], values[i + 2]};
    const DoublePair x = {values[i + 1], values[i + 3]};
    const DoublePair pair = arc_tangent(y, x);
    for (int lane = 0; lane < 2; ++lane) {
      const double single = arc_tangent(y[lane], x[lane]);
      ASSERT_EQ(std::memcmp(&pair[lane], &single, sizeof single), 0)
          << "atan2(" << y[lane] << ", " << x[lane] << "): " << pair[lane] << " against " << single;
    }
  }
}

// The discriminator's clean tone keeps a steady tone's half-period to a fraction of a clock at
// every rate, sync to white.
TEST(ReceiveDiscriminator, SteadyTonesAtEveryRate) {
  for (const int rate : {8000, 11025, 16000, 22050, 44100, 48000}) {
    for (const double frequency : {1200.0, 1500.0, 1900.0, 2300.0}) {
      const auto samples = test_support::tone_signal(frequency, 0.5, rate);
      const auto edges = edges_of(ReceiveCircuit::kDiscriminator, samples, rate);
      const auto clocks = half_periods(edges, milliseconds(30), milliseconds(480));
      EXPECT_NEAR(static_cast<double>(clocks.size()), 0.45 * 2 * frequency, 2.0)
          << rate << " Hz, " << frequency;
      EXPECT_LT(mean_error(clocks, frequency), 0.05) << rate << " Hz, " << frequency;
      double worst = 0;
      for (const double c : clocks) worst = std::max(worst, std::abs(c - kTimerHz / (2.0 * frequency)));
      EXPECT_LT(worst, 0.5) << rate << " Hz, " << frequency;
    }
  }
}

// A receiver tuned 100 Hz low, with the mistuning guessed before any sync is heard: its black
// (1400 Hz) is heard as black (1500 Hz) from the start; without the guess, as it comes.
TEST(ReceiveDiscriminator, AGuessedMistuningIsTakenOutBeforeAnySync) {
  constexpr int kRate = 11025;
  auto samples = test_support::tone_signal(1400.0, 0.5, kRate);
  samples.erase(samples.begin());  // its first sample is 0: digital silence, which forgets all
  for (const double guess : {0.0, -100.0}) {
    ReceiveDiscriminator discriminator;
    discriminator.reset(kRate);
    discriminator.guess_mistuning(guess);
    ReceiveEdges found;
    found.reset(1e9 / kRate, discriminator.decision_window());
    discriminator.process(samples, 0, found);
    discriminator.finish(found);
    std::vector<StationTime> edges;
    found.drain([&](StationTime edge) { edges.push_back(edge); });
    const auto clocks = half_periods(edges, milliseconds(30), milliseconds(480));
    EXPECT_LT(mean_error(clocks, 1400.0 - guess), 0.1) << guess;
  }
}

// A change of tone shows in the half-periods where it is in the audio: the filters' delay is
// taken out of the edge times.
TEST(ReceiveDiscriminator, ToneChangeLandsWhereItIs) {
  for (const int rate : {8000, 44100}) {
    test_support::ToneWriter writer(rate);
    writer.tone(1500, 0.1);
    writer.tone(2300, 0.1);
    const auto edges = edges_of(ReceiveCircuit::kDiscriminator, writer.take(), rate);
    // The first edge after which half-periods are nearer 2300 Hz than 1500 Hz.
    const double middle = kTimerHz / (2.0 * 1900.0);
    StationTime change = 0;
    for (size_t i = 1; i < edges.size(); ++i) {
      if (static_cast<double>(edges[i] - edges[i - 1]) * kTimerHz / 1e9 < middle) {
        change = edges[i];
        break;
      }
    }
    EXPECT_NEAR(to_seconds(change), 0.1, 0.0004) << rate;
  }
}

TEST(ReceiveCircuits, SilenceAndFaintHissGiveNoEdges) {
  for (const ReceiveCircuit circuit :
       {ReceiveCircuit::kComparator, ReceiveCircuit::kDiscriminator, ReceiveCircuit::kAdaptive}) {
    EXPECT_TRUE(edges_of(circuit, std::vector<float>(44100, 0.0f), 44100).empty());
    std::vector<float> hiss(44100, 0.0f);
    test_support::add_noise(hiss, 0, 3);
    for (float& s : hiss) s *= 2e-4f;
    EXPECT_LT(edges_of(circuit, hiss, 44100).size(), 5u);
  }
}

// Noise alone, however loud, gives the discriminator almost no edges, and the adaptive circuit
// hands it over from the first judgement: the station draws no false lines before a picture.
TEST(ReceiveDiscriminator, NoiseAloneKeepsTheToneSilent) {
  for (const int rate : {11025, 44100}) {
    std::vector<float> noise(static_cast<size_t>(rate) * 2, 0.0f);
    noise[0] = 0.1f;  // the noise is scaled to this one sample's power: 0.1 rms
    test_support::add_band_noise(noise, rate, 0.0, 7);
    noise[0] = 0.0f;
    EXPECT_LT(edges_of(ReceiveCircuit::kDiscriminator, noise, rate).size(), 40u) << rate;  // a tone: 8000
    // The comparator's edges of the first frame (30 ms) go out before the gauge has judged.
    EXPECT_LT(edges_of(ReceiveCircuit::kAdaptive, noise, rate).size(), 150u) << rate;
  }
}

// Short line syncs through noise: the station takes 432 to 672 clocks for sync and, measuring
// every other half-period, needs seven in a row. A 3.3 ms pulse of 1200 Hz holds eight; through
// noise the discriminator sounds the box's own sync tone there and keeps them.
TEST(ReceiveDiscriminator, ShortLineSyncsKeepTheirHalfPeriodsThroughNoise) {
  constexpr int kRate = 11025;
  constexpr int kLines = 60;
  constexpr int64_t kLineUs = 58000;
  constexpr int64_t kSyncUs = 3300;
  test_support::ToneWriter writer(kRate);
  for (int line = 0; line < kLines; ++line) {
    writer.tone(1700, static_cast<double>(kLineUs) * 1e-6);
    writer.tone(1200, static_cast<double>(kSyncUs) * 1e-6);
  }
  writer.tone(1700, static_cast<double>(kLineUs) * 1e-6);
  auto samples = writer.take();
  test_support::add_band_noise(samples, kRate, 6.0, 11);
  const auto edges = edges_of(ReceiveCircuit::kDiscriminator, samples, kRate);
  int kept = 0;
  for (int line = 0; line < kLines; ++line) {
    const StationTime sync = microseconds((line + 1) * kLineUs + line * kSyncUs);
    int run = 0;
    int longest = 0;
    for (const double clocks :
         half_periods(edges, sync - milliseconds(1), sync + microseconds(kSyncUs + 1000))) {
      run = clocks >= 432 && clocks <= 672 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (longest >= 7) ++kept;
  }
  EXPECT_GE(kept, kLines * 9 / 10);
}

// Through band-limited noise the discriminator's half-periods stay near the tone's, where the
// comparator's are scattered by edges of the noise.
TEST(ReceiveCircuits, DiscriminatorHearsTonesThroughNoise) {
  constexpr int kRate = 11025;
  for (const double snr_db : {10.0, 3.0}) {
    for (const double frequency : {1500.0, 2300.0}) {
      auto samples = test_support::tone_signal(frequency, 1.0, kRate);
      test_support::add_band_noise(samples, kRate, snr_db, 11);
      const auto fm = half_periods(edges_of(ReceiveCircuit::kDiscriminator, samples, kRate), milliseconds(50),
                                   milliseconds(950));
      const auto comparator = half_periods(edges_of(ReceiveCircuit::kComparator, samples, kRate),
                                           milliseconds(50), milliseconds(950));
      EXPECT_LT(mean_error(fm, frequency), 0.7 * mean_error(comparator, frequency)) << snr_db << " dB";
      EXPECT_LT(mean_error(fm, frequency), snr_db > 5 ? 12.0 : 30.0) << snr_db << " dB, " << frequency;
    }
  }
}

// Non-finite samples count as silence and are counted; full-scale limiting keeps a huge spike
// to the milliseconds around it. Away from them the edges are those of the clean signal.
TEST(ReceiveCircuits, BadSamplesDisturbOnlyTheMillisecondsAroundThem) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> values;
    int64_t bad;
  };
  const Case cases[] = {{"NaN run", std::vector<float>(20, kNan), 20},
                        {"infinities", {kInf, -kInf, kInf}, 3},
                        {"huge spike", {1e30f, -3e38f}, 0},
                        {"mixed", {kNan, 5e6f, -kInf}, 2}};
  for (const int rate : {8000, 44100}) {
    const auto clean = test_support::tone_signal(1900, 1.0, rate);
    for (const ReceiveCircuit circuit :
         {ReceiveCircuit::kComparator, ReceiveCircuit::kDiscriminator, ReceiveCircuit::kAdaptive}) {
      const auto clean_edges = edges_of(circuit, clean, rate);
      for (const Case& c : cases) {
        auto samples = clean;
        const size_t at = static_cast<size_t>(rate) / 2;
        std::copy(c.values.begin(), c.values.end(), samples.begin() + static_cast<std::ptrdiff_t>(at));
        int64_t bad = -1;
        const auto edges = edges_of(circuit, samples, rate, &bad);
        EXPECT_EQ(bad, c.bad) << c.name;
        const auto before = half_periods(edges, milliseconds(100), milliseconds(495));
        const auto after = half_periods(edges, milliseconds(515), milliseconds(990));
        const auto clean_after = half_periods(clean_edges, milliseconds(515), milliseconds(990));
        EXPECT_EQ(after.size(), clean_after.size())
            << c.name << " at " << rate << " by " << static_cast<int>(circuit);
        EXPECT_LT(mean_error(before, 1900), 0.1) << c.name;
        EXPECT_LT(mean_error(after, 1900), 0.1) << c.name << " at " << rate;
      }
    }
  }
}

// A sample that is not a number, or beyond the limit, is found wherever it falls in a read: at
// either end, in the middle, in the last few samples of a short last read.
TEST(ReceiveCircuits, EveryBadSampleIsFoundWhereverItFalls) {
  auto clean = test_support::tone_signal(1900, 0.3, 11025);
  clean.resize(3307);  // one read, its last three samples after the last four
  for (const size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{1650}, size_t{3303},
                          size_t{3304}, size_t{3305}, size_t{3306}}) {
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
      auto samples = clean;
      samples[at] = bad;
      int64_t counted = -1;
      edges_of(ReceiveCircuit::kComparator, samples, 11025, &counted);
      EXPECT_EQ(counted, 1) << "at " << at;
    }
    auto loud = clean;
    loud[at] = 1e6f;  // limited, not counted, and a signal much like the clean one
    int64_t counted = -1;
    const auto edges = edges_of(ReceiveCircuit::kComparator, loud, 11025, &counted);
    EXPECT_EQ(counted, 0);
    EXPECT_LT(mean_error(half_periods(edges, milliseconds(50), milliseconds(250)), 1900), 3.0) << "at " << at;
  }
}

// The adaptive circuit alone over `samples`, read in blocks as the box reads them: its edges and
// how often it changed the circuit in charge.
struct AdaptiveRun {
  std::vector<StationTime> edges;
  int64_t switches = 0;
};

AdaptiveRun run_adaptive(const std::vector<float>& samples, int rate_hz) {
  ReceiveAdaptive adaptive;
  adaptive.reset(rate_hz);
  ReceiveEdges found;
  found.reset(1e9 / rate_hz, adaptive.decision_window());
  AdaptiveRun run;
  for (size_t first = 0; first < samples.size(); first += 4096) {
    const size_t count = std::min<size_t>(4096, samples.size() - first);
    adaptive.process(std::span<const float>(samples).subspan(first, count), static_cast<int64_t>(first),
                     found);
    while (const StationTime* edge = found.first_after(run.edges.empty() ? -1 : run.edges.back())) {
      run.edges.push_back(*edge);
    }
  }
  adaptive.finish(found);
  while (const StationTime* edge = found.first_after(run.edges.empty() ? -1 : run.edges.back())) {
    run.edges.push_back(*edge);
  }
  run.switches = adaptive.switches();
  return run;
}

// Noise added to the stretch from `from_s` to `to_s` only, at `snr_db` to the signal there.
std::vector<float> noisy_between(std::vector<float> samples, int rate_hz, double from_s, double to_s,
                                 double snr_db) {
  const auto from = samples.begin() + static_cast<std::ptrdiff_t>(from_s * rate_hz);
  const auto to = samples.begin() + static_cast<std::ptrdiff_t>(to_s * rate_hz);
  std::vector<float> stretch(from, to);
  test_support::add_band_noise(stretch, rate_hz, snr_db, 21);
  std::copy(stretch.begin(), stretch.end(), from);
  return samples;
}

// How the audio is cut into reads changes nothing.
// (The adaptive circuit's signal starts clean, so that it switches over and back.)
TEST(ReceiveCircuits, EdgesDoNotDependOnHowTheAudioIsRead) {
  constexpr int kRate = 22050;
  auto samples = test_support::tone_signal(1700, 0.6, kRate);
  samples.insert(samples.end(), static_cast<size_t>(kRate / 4), 0.0f);  // silence, skipped
  const auto more = test_support::tone_signal(2100, 0.4, kRate);
  samples.insert(samples.end(), more.begin(), more.end());
  test_support::add_band_noise(samples, kRate, 12.0, 5);
  const auto clean = test_support::tone_signal(1900, 0.8, kRate);
  auto switching = clean;
  switching.insert(switching.end(), samples.begin(), samples.end());
  switching.insert(switching.end(), clean.begin(), clean.end());
  for (const ReceiveCircuit circuit : {ReceiveCircuit::kDiscriminator, ReceiveCircuit::kAdaptive}) {
    const auto& signal = circuit == ReceiveCircuit::kAdaptive ? switching : samples;
    const auto whole = edges_of(circuit, signal, kRate);

    class Dribble : public AudioSource {
     public:
      explicit Dribble(const std::vector<float>& samples) : samples_(samples) {}
      int sample_rate_hz() const override { return kRate; }
      size_t read(std::span<float> out) override {
        const size_t count = std::min({out.size(), samples_.size() - next_, size_t{1} + next_ % 37});
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), count, out.begin());
        next_ += count;
        return count;
      }

     private:
      const std::vector<float>& samples_;
      size_t next_ = 0;
    } dribble(signal);
    BoxReceiver box;
    box.set_circuit(circuit);
    box.attach(&dribble);
    std::vector<StationTime> dribbled;
    for (StationTime after = 0;;) {
      after = box.next_change_after(after, std::numeric_limits<StationTime>::max() / 2);
      if (after == Uart::kNoChange) break;
      dribbled.push_back(after);
    }
    EXPECT_EQ(dribbled, whole) << static_cast<int>(circuit);
    EXPECT_GT(whole.size(), 3000u);
  }
  EXPECT_EQ(run_adaptive(switching, kRate).switches, 2);
}

// A clean signal is received exactly as the plain comparator receives it, at every rate: SSTV,
// FAX, and the station's own transmission (the loopback's signal).
TEST(ReceiveAdaptive, CleanSignalsGiveTheComparatorsEdges) {
  const test_support::GreyPicture fax_rows(12, test_support::shaded_picture()[70]);
  struct Case {
    const char* name;
    std::vector<float> samples;
    int rate_hz;
  };
  std::vector<Case> cases;
  for (const int rate : {8000, 11025, 44100, 48000}) {
    cases.push_back({"SSTV", test_support::sstv_picture_signal(test_support::shaded_picture(), rate), rate});
  }
  for (const int rate : {11025, 48000}) {
    cases.push_back({"FAX", test_support::fax_picture_signal(fax_rows, rate, {0.5, 0.4}), rate});
  }
  for (const int rate : {8000, 44100}) {
    cases.push_back(
        {"own transmission", test_support::station_transmission(host::test_card_picture_file(), rate), rate});
  }
  for (const Case& c : cases) {
    const auto comparator = edges_of(ReceiveCircuit::kComparator, c.samples, c.rate_hz);
    EXPECT_GT(comparator.size(), 10000u) << c.name << " at " << c.rate_hz;
    EXPECT_TRUE(edges_of(ReceiveCircuit::kAdaptive, c.samples, c.rate_hz) == comparator)
        << c.name << " at " << c.rate_hz;
    EXPECT_EQ(run_adaptive(c.samples, c.rate_hz).switches, 0) << c.name << " at " << c.rate_hz;
  }
}

// The adaptive circuit judges by what serves the signal, not by its strength alone: a strong
// clean signal stays with the comparator; a strong signal received mistuned
// (its syncs away from 1200 Hz) or with its tone spoilt goes to the discriminator, which takes out
// the mistuning; noise goes to the discriminator as before.
TEST(ReceiveAdaptive, ChoosesTheCircuitThatServesTheSignal) {
  constexpr int kRate = 11025;
  const auto clean = test_support::sstv_picture_signal(test_support::shaded_picture(), kRate);
  auto noisy = clean;
  test_support::add_band_noise(noisy, kRate, 6.0, 16);
  // A codec's damage, as far as the comparator hears it: each crossing moved at random.
  std::vector<float> impure = clean;
  std::mt19937 generator(5);
  std::normal_distribution<double> jitter(0.0, 0.3);
  for (size_t i = 1; i + 1 < impure.size(); ++i) {
    const double j = jitter(generator);
    impure[i] = static_cast<float>(clean[i] + j * (clean[i + 1] - clean[i - 1]) / 2.0);
  }
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool discriminator;
  };
  const Case cases[] = {{"clean", clean, false},
                        {"noisy", noisy, true},
                        {"mistuned by +60 Hz", test_support::shifted(clean, kRate, 60.0), false},
                        {"mistuned by +150 Hz", test_support::shifted(clean, kRate, 150.0), true},
                        {"mistuned by -120 Hz", test_support::shifted(clean, kRate, -120.0), true},
                        {"impure", impure, true}};
  for (const Case& c : cases) {
    const bool as_comparator = edges_of(ReceiveCircuit::kAdaptive, c.samples, kRate) ==
                               edges_of(ReceiveCircuit::kComparator, c.samples, kRate);
    EXPECT_EQ(as_comparator, !c.discriminator) << c.name;
    EXPECT_EQ(run_adaptive(c.samples, kRate).switches > 0, c.discriminator) << c.name;
  }
}

// A receiver mistuned by up to 150 Hz either way: the discriminator takes the mistuning out, so
// that the picture's tones come out where they were sent (the comparator's move with it).
TEST(ReceiveDiscriminator, TakesOutTheMistuning) {
  constexpr int kRate = 11025;
  const auto clean = test_support::sstv_picture_signal(test_support::shaded_picture(), kRate);
  // The mean tone of the half-periods in the second half of the picture, in Hz.
  const auto mean_tone = [&](ReceiveCircuit circuit, const std::vector<float>& samples) {
    const auto clocks =
        half_periods(edges_of(circuit, samples, kRate), milliseconds(5000), milliseconds(8000));
    double hz = 0;
    for (const double c : clocks) hz += kTimerHz / (2.0 * c);
    return hz / static_cast<double>(clocks.size());
  };
  const double sent = mean_tone(ReceiveCircuit::kDiscriminator, test_support::shifted(clean, kRate, 0.0));
  for (const double shift : {-150.0, -100.0, 100.0, 150.0}) {
    const auto mistuned = test_support::shifted(clean, kRate, shift);
    // Within 20 Hz: a third of a grey step.
    EXPECT_NEAR(mean_tone(ReceiveCircuit::kDiscriminator, mistuned), sent, 20.0) << shift;
    EXPECT_NEAR(mean_tone(ReceiveCircuit::kComparator, mistuned), sent + shift, 30.0) << shift;
  }
}

// At a steady signal to noise ratio the circuit in charge changes once at most (to the
// discriminator, as the noise is heard from the start), never back and forth.
TEST(ReceiveAdaptive, SteadyNoiseDoesNotFlap) {
  constexpr int kRate = 11025;
  const auto clean = test_support::sstv_picture_signal(test_support::shaded_picture(), kRate);
  for (const auto& [snr_db, switches] :
       {std::pair{20.0, 0}, std::pair{10.0, 1}, std::pair{6.0, 1}, std::pair{3.0, 1}}) {
    auto noisy = clean;
    test_support::add_band_noise(noisy, kRate, snr_db, 16);
    EXPECT_EQ(run_adaptive(noisy, kRate).switches, switches) << snr_db << " dB";
  }
}

// Noise that comes and goes: the circuit switches over and back, and the seams draw no false
// half-period; through the noise the half-periods are the discriminator's, near the tone's.
TEST(ReceiveAdaptive, SeamsKeepTheHalfPeriods) {
  for (const int rate : {8000, 44100}) {
    for (const double frequency : {1300.0, 1900.0, 2300.0}) {
      const auto signal =
          noisy_between(test_support::tone_signal(frequency, 5.0, rate), rate, 1.0, 3.0, 12.0);
      const AdaptiveRun run = run_adaptive(signal, rate);
      EXPECT_EQ(run.switches, 2) << rate << " Hz, " << frequency;
      const double expected = kTimerHz / (2.0 * frequency);
      // A tone in the station's sync band may be sounded through the noise as the box's sync tone.
      const double noisy_frequency = frequency < 1350 ? 1340.0 : frequency;
      const auto clocks = half_periods(run.edges, milliseconds(20), milliseconds(4980));
      const double fewest = 0.998 * 4.96 * 2 * frequency;
      const double most = 1.002 * (2.96 * 2 * frequency + 2.0 * 2 * noisy_frequency);
      EXPECT_GE(static_cast<double>(clocks.size()), fewest) << rate << " Hz, " << frequency;
      EXPECT_LE(static_cast<double>(clocks.size()), most) << rate << " Hz, " << frequency;
      double worst = 0;
      for (const double c : clocks) worst = std::max(worst, std::abs(c - expected) / expected);
      EXPECT_LT(worst, 0.3) << rate << " Hz, " << frequency;  // a cut half-period: 0.5 or more
      EXPECT_LT(mean_error(half_periods(run.edges, milliseconds(3300), milliseconds(4980)), frequency), 0.1);
    }
  }
}

}  // namespace
}  // namespace pc
