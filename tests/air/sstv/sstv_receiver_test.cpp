#include "air/sstv/sstv_receiver.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "air/sstv/sstv_receiver_support.h"
#include "support/samples.h"
#include "support/sstv_signal.h"

namespace {

using sstv_test::as_reference;
using sstv_test::receive;
using test_support::picture_score;
using test_support::reference_sstv_signal;

const test_support::ReferenceMode& reference(const char* name) {
  return *test_support::find_reference_mode(name);
}

double received_score(const sstv_test::Heard& heard, const test_support::ReferencePicture& sent) {
  return heard.pictures.empty() ? 0 : picture_score(as_reference(heard.pictures[0]), sent);
}

// The rows `from` to `to` of a picture.
test_support::ReferencePicture rows_of(const test_support::ReferencePicture& picture, int from, int to) {
  test_support::ReferencePicture out = picture;
  out.height = to - from;
  const auto row = static_cast<std::size_t>(picture.width) * picture.channels;
  out.pixels.assign(picture.pixels.begin() + static_cast<std::ptrdiff_t>(from * row),
                    picture.pixels.begin() + static_cast<std::ptrdiff_t>(to * row));
  return out;
}

// A picture joined on its syncs: the one picture heard, of the mode sent and more than half its
// rows, against the rows sent that it covers (from the join down); 0 where it is not so.
double joined_score(const sstv_test::Heard& heard, const test_support::ReferenceSignal& signal,
                    const char* name) {
  EXPECT_EQ(heard.pictures.size(), 1u) << name;
  if (heard.pictures.size() != 1) return 0;
  const auto& picture = heard.pictures[0];
  EXPECT_EQ(picture.label, reference(name).label) << name;
  const int sent_rows = signal.sent.height;
  EXPECT_GT(picture.height, sent_rows / 2) << name;
  EXPECT_LE(picture.height, sent_rows) << name;
  if (picture.height <= sent_rows / 2 || picture.height > sent_rows) return 0;
  return picture_score(as_reference(picture), rows_of(signal.sent, sent_rows - picture.height, sent_rows));
}

class EveryMode : public testing::TestWithParam<test_support::ReferenceMode> {};

TEST_P(EveryMode, CleanSignalGivesThePictureSent) {
  const auto& mode = GetParam();
  test_support::ReferenceOptions options;
  options.sample_rate_hz = 11025;
  const auto signal = reference_sstv_signal(mode, options);
  const auto heard = receive(signal.samples, options.sample_rate_hz);
  ASSERT_EQ(heard.pictures.size(), 1u) << mode.label;
  const auto& picture = heard.pictures[0];
  EXPECT_EQ(picture.label, mode.label);
  const air::sstv::Mode& table = *air::sstv::find_mode(mode.name);
  EXPECT_EQ(picture.width, table.width);
  EXPECT_EQ(picture.height, table.height);
  EXPECT_EQ(picture.channels, table.grey() ? 1 : 3);
  ASSERT_EQ(heard.started.size(), 1u);
  EXPECT_EQ(heard.started[0].first, mode.label);
  EXPECT_NEAR(heard.started[0].second, options.lead_silence_s, 0.05);  // at the VIS header
  EXPECT_EQ(heard.progress, table.lines());
  EXPECT_GE(picture_score(as_reference(picture), signal.sent), 0.97) << mode.label;
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, testing::ValuesIn(test_support::reference_modes()),
                         [](const testing::TestParamInfo<test_support::ReferenceMode>& param) {
                           std::string name = param.param.label;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// Band noise at 10, 3 and 0 dB at 44.1 kHz. The floors are this receiver's figures less a
// margin; an FFT-per-pixel decoder gets 0.965/0.960/0.928 (Martin M1), 0.970/0.956/0.924
// (Scottie S2), 0.905/0.915/0.884 (PD 120) and 0.896/0.899/0.849 (Robot 36).
struct NoiseCase {
  const char* mode;
  double snr_db;
  double at_least;
};

class BandNoise : public testing::TestWithParam<NoiseCase> {};

TEST_P(BandNoise, KeepsThePicture) {
  const auto [name, snr_db, at_least] = GetParam();
  const auto signal = reference_sstv_signal(reference(name));
  auto samples = signal.samples;
  test_support::add_unclipped_band_noise(samples, 44100, snr_db, 5);
  const auto heard = receive(samples, 44100);
  ASSERT_GE(heard.pictures.size(), 1u);
  EXPECT_EQ(heard.pictures[0].label, reference(name).label);
  EXPECT_GE(received_score(heard, signal.sent), at_least) << name << " at " << snr_db << " dB";
}

INSTANTIATE_TEST_SUITE_P(Table, BandNoise,
                         testing::Values(NoiseCase{"martin1", 10, 0.96}, NoiseCase{"martin1", 3, 0.94},
                                         NoiseCase{"martin1", 0, 0.91}, NoiseCase{"scottie2", 10, 0.93},
                                         NoiseCase{"scottie2", 3, 0.92}, NoiseCase{"scottie2", 0, 0.89},
                                         NoiseCase{"pd120", 10, 0.92}, NoiseCase{"pd120", 3, 0.90},
                                         NoiseCase{"pd120", 0, 0.87}, NoiseCase{"robot36", 10, 0.91},
                                         NoiseCase{"robot36", 3, 0.88}, NoiseCase{"robot36", 0, 0.83}),
                         [](const testing::TestParamInfo<NoiseCase>& param) {
                           return std::string(param.param.mode) + "_" +
                                  std::to_string(static_cast<int>(param.param.snr_db)) + "dB";
                         });

TEST(SstvReceiver, ASlowClockAndAMistunedReceiverAreTakenOut) {
  const struct {
    const char* mode;
    double clock_error;
    double offset_hz;
  } cases[] = {{"martin1", 0.002, 0}, {"martin1", -0.002, 0}, {"martin1", 0, 80},    {"robot36", 0.002, 0},
               {"robot36", 0, 80},    {"pd120", 0, -120},     {"scottie1", 0.01, 0}, {"scottie1", -0.018, 0}};
  for (const auto& c : cases) {
    test_support::ReferenceOptions options;
    options.clock_error = c.clock_error;
    options.frequency_offset_hz = c.offset_hz;
    const auto signal = reference_sstv_signal(reference(c.mode), options);
    const auto heard = receive(signal.samples, 44100);
    ASSERT_EQ(heard.pictures.size(), 1u) << c.mode << " " << c.clock_error << " " << c.offset_hz;
    EXPECT_GE(received_score(heard, signal.sent), 0.95)
        << c.mode << " " << c.clock_error << " " << c.offset_hz;
  }
}

TEST(SstvReceiver, EveryRateFromEightToFortyEightKilohertz) {
  for (const int rate : {8000, 11025, 22050, 32000, 48000}) {
    test_support::ReferenceOptions options;
    options.sample_rate_hz = rate;
    const auto signal = reference_sstv_signal(reference("scottie1"), options);
    const auto heard = receive(signal.samples, rate, nullptr, 1000);
    ASSERT_EQ(heard.pictures.size(), 1u) << rate;
    EXPECT_GE(received_score(heard, signal.sent), 0.97) << rate;
  }
}

// The modes of the shortest pixels (Robot 8 B/W's 5300 a second, Robot 12's colour differences
// at 10900, Robot 36's at 7300) hold their detail at every common sound card rate, where one
// output sample of the front end spans the most of a pixel.
struct ShortPixelCase {
  const char* mode;
  int rate_hz;
};
class ShortPixels : public testing::TestWithParam<ShortPixelCase> {};

TEST_P(ShortPixels, CleanSignalGivesThePictureSent) {
  const auto [name, rate] = GetParam();
  test_support::ReferenceOptions options;
  options.sample_rate_hz = rate;
  const auto signal = reference_sstv_signal(reference(name), options);
  const auto heard = receive(signal.samples, rate);
  ASSERT_EQ(heard.pictures.size(), 1u) << name << " " << rate;
  EXPECT_GE(received_score(heard, signal.sent), 0.97) << name << " " << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, ShortPixels,
                         testing::Values(ShortPixelCase{"robot8bw", 11025}, ShortPixelCase{"robot8bw", 22050},
                                         ShortPixelCase{"robot8bw", 44100}, ShortPixelCase{"robot8bw", 48000},
                                         ShortPixelCase{"robot12", 11025}, ShortPixelCase{"robot12", 22050},
                                         ShortPixelCase{"robot12", 44100}, ShortPixelCase{"robot12", 48000},
                                         ShortPixelCase{"robot36", 11025}, ShortPixelCase{"robot36", 48000}),
                         [](const testing::TestParamInfo<ShortPixelCase>& param) {
                           return std::string(param.param.mode) + "_" + std::to_string(param.param.rate_hz);
                         });

TEST(SstvReceiver, JoinedWithoutItsVisTheModeComesFromTheSyncs) {
  // Each signal joined a third of the way in: the mode from the line period, and where two
  // modes share it or lie within the slant range, from the line's structure.
  // (Robot 8 B/W joined so still falls short of the others.)
  const std::pair<const char*, double> cases[] = {
      {"martin1", 0.9}, {"scottie1", 0.9}, {"robot36", 0.9}, {"pd90", 0.9},  {"sc2-180", 0.9},
      {"pd160", 0.9},   {"pasokon7", 0.9}, {"robot72", 0.9}, {"pd120", 0.9}, {"robot8bw", 0.8}};
  for (const auto& [name, at_least] : cases) {
    test_support::ReferenceOptions options;
    options.with_vis = false;
    const auto signal = reference_sstv_signal(reference(name), options);
    const auto skip = signal.samples.size() / 3;
    const std::vector<float> joined(signal.samples.begin() + static_cast<std::ptrdiff_t>(skip),
                                    signal.samples.end());
    EXPECT_GE(joined_score(receive(joined, 44100), signal, name), at_least) << name;
  }
}

// Without a VIS to measure the noise by, the syncs measure it: a picture joined on its syncs in
// band noise is read as one begun by its header would be.
TEST(SstvReceiver, APictureJoinedWithoutItsVisInNoiseIsReadForTheNoise) {
  for (const char* name : {"martin1", "scottie2"}) {
    test_support::ReferenceOptions options;
    options.with_vis = false;
    const auto signal = reference_sstv_signal(reference(name), options);
    auto samples = signal.samples;
    test_support::add_unclipped_band_noise(samples, 44100, 3, 3);
    EXPECT_GE(joined_score(receive(samples, 44100), signal, name), 0.92) << name;
  }
}

// Where a scan comes just before the sync (Scottie's blue, Robot's colour difference) the sync's
// falling edge moves with the picture there; the line is placed by its rising edge into the
// porch, and the columns of the test card come out straight.
TEST(SstvReceiver, ASyncAfterAScanIsPlacedByItsRisingEdge) {
  for (const char* name : {"scottie2", "robot72", "pd90"}) {
    const auto signal = reference_sstv_signal(reference(name));
    const auto heard = receive(signal.samples, 44100);
    ASSERT_EQ(heard.pictures.size(), 1u) << name;
    EXPECT_GE(received_score(heard, signal.sent), 0.985) << name;
  }
}

TEST(SstvReceiver, APictureCutShortIsKeptWithHalfItsLinesAndNotWithLess) {
  const auto signal = reference_sstv_signal(reference("martin1"));
  const auto cut = [&](double share) {
    const auto picture_samples = static_cast<double>(signal.samples.size()) - signal.picture_start_s * 44100;
    const auto end = static_cast<std::size_t>(signal.picture_start_s * 44100 + share * picture_samples);
    std::vector<float> samples(signal.samples.begin(),
                               signal.samples.begin() + static_cast<std::ptrdiff_t>(end));
    samples.resize(samples.size() + 44100 * 5, 0.0f);  // the signal lost, then silence
    return receive(samples, 44100);
  };
  const auto most = cut(0.7);
  ASSERT_EQ(most.pictures.size(), 1u);
  EXPECT_NEAR(most.pictures[0].height, 0.7 * 256, 3);
  EXPECT_GE(picture_score(as_reference(most.pictures[0]), rows_of(signal.sent, 0, most.pictures[0].height)),
            0.97);
  const auto few = cut(0.3);
  EXPECT_TRUE(few.pictures.empty());
  EXPECT_EQ(few.started.size(), 1u);
  EXPECT_EQ(few.abandoned, 1);
}

// The first `share` of a reference signal's picture, then 20 s of band noise `below_db` under it.
std::vector<float> stopped_at(const test_support::ReferenceSignal& signal, double share, double below_db) {
  return test_support::stopped_signal(signal, 44100, test_support::ReferenceOptions{}.tail_silence_s, share,
                                      below_db, 3);
}

// A picture begun by its VIS whose sender stops ends there, whether the noise after it is weaker
// or as strong as the signal was: it is not kept as rows to the mode's full length. With half
// its lines or more the picture is kept, else not written.
TEST(SstvReceiver, APictureBegunByItsVisEndsWhereItsSignalDoes) {
  struct Case {
    const char* mode;
    double share;
    double noise_below_db;
  };
  for (const Case c : {Case{"martin1", 0.6, 20}, Case{"martin1", 0.6, 0}, Case{"martin1", 0.3, 0},
                       Case{"martin1", 0.3, 20}, Case{"pd120", 0.6, 0}, Case{"robot36", 0.55, 20},
                       Case{"robot8bw", 0.7, 0}, Case{"scottie1", 0.8, 10}}) {
    const auto signal = reference_sstv_signal(reference(c.mode));
    const auto heard = receive(stopped_at(signal, c.share, c.noise_below_db), 44100);
    const std::string what = std::string(c.mode) + " stopped at " + std::to_string(c.share) + ", noise " +
                             std::to_string(c.noise_below_db) + " dB below";
    ASSERT_EQ(heard.started.size(), 1u) << what;
    const int rows = signal.sent.height;
    if (c.share < 0.5) {
      EXPECT_TRUE(heard.pictures.empty()) << what;
      EXPECT_EQ(heard.abandoned, 1) << what;
      continue;
    }
    ASSERT_EQ(heard.pictures.size(), 1u) << what;
    const auto& picture = heard.pictures[0];
    // Rows to where the signal stopped, and at most two lines' rows of noise after it.
    EXPECT_GE(picture.height, static_cast<int>(c.share * rows) - 2) << what;
    EXPECT_LE(picture.height, c.share * rows + 2 * (rows == 496 ? 2 : 1)) << what;
    const int whole = std::min(picture.height, static_cast<int>(c.share * rows));
    EXPECT_GE(picture_score(rows_of(as_reference(picture), 0, whole), rows_of(signal.sent, 0, whole)), 0.97)
        << what;
  }
}

// Noise as strong as the signal hides many of its syncs but a picture that holds is not cut short.
TEST(SstvReceiver, APictureInBandNoiseAtZeroDecibelsIsKeptWhole) {
  for (const char* name : {"martin1", "scottie2", "pd120"}) {
    auto signal = reference_sstv_signal(reference(name));
    test_support::add_unclipped_band_noise(signal.samples, 44100, 0, 5);
    const auto heard = receive(signal.samples, 44100);
    ASSERT_EQ(heard.pictures.size(), 1u) << name;
    EXPECT_EQ(heard.pictures[0].height, signal.sent.height) << name;
  }
}

// A sender that stops a picture and at once begins another: both come out.
TEST(SstvReceiver, APictureStoppedAndAnotherBegunAtOnceAreTwoPictures) {
  const auto first = reference_sstv_signal(reference("martin1"));
  const auto second = reference_sstv_signal(reference("robot36"));
  const auto picture_samples = static_cast<double>(first.samples.size()) - first.picture_start_s * 44100;
  const auto end = static_cast<std::size_t>(first.picture_start_s * 44100 + 0.6 * picture_samples);
  std::vector<float> samples(first.samples.begin(), first.samples.begin() + static_cast<std::ptrdiff_t>(end));
  const auto lead = static_cast<std::ptrdiff_t>(0.25 * 44100);  // without its lead of silence
  samples.insert(samples.end(), second.samples.begin() + lead, second.samples.end());
  const auto heard = receive(samples, 44100);
  ASSERT_EQ(heard.pictures.size(), 2u);
  EXPECT_EQ(heard.pictures[0].label, "MartinM1");
  EXPECT_NEAR(heard.pictures[0].height, 0.6 * 256, 2);
  EXPECT_EQ(heard.pictures[1].label, "Robot36");
  EXPECT_EQ(heard.pictures[1].height, 240);
  EXPECT_GE(picture_score(as_reference(heard.pictures[1]), second.sent), 0.97);
}

TEST(SstvReceiver, AForcedModeIsTakenWhateverTheVisSays) {
  test_support::ReferenceOptions options;
  options.with_vis = false;
  const auto signal = reference_sstv_signal(reference("martin3"), options);
  // Without a VIS, Martin M3 is taken for the commoner M1 of the same line (whose 256 lines its
  // 128 do not fill to half, so no picture is kept); forced, it is M3.
  const auto guessed = receive(signal.samples, 44100);
  ASSERT_FALSE(guessed.started.empty());
  EXPECT_EQ(guessed.started[0].first, "MartinM1");
  const auto forced = receive(signal.samples, 44100, air::sstv::find_mode("m3"));
  ASSERT_EQ(forced.pictures.size(), 1u);
  EXPECT_EQ(forced.pictures[0].label, "MartinM3");
  EXPECT_GE(forced.pictures[0].height, 127);  // the last line may end with the signal
  EXPECT_GE(received_score(forced, signal.sent), 0.97);
}

TEST(SstvReceiver, TwoPicturesInARowAreTwoPictures) {
  const auto first = reference_sstv_signal(reference("robot36"));
  const auto second = reference_sstv_signal(reference("martin2"));
  std::vector<float> samples = first.samples;
  samples.insert(samples.end(), second.samples.begin(), second.samples.end());
  const auto heard = receive(samples, 44100);
  ASSERT_EQ(heard.pictures.size(), 2u);
  EXPECT_EQ(heard.pictures[0].label, "Robot36");
  EXPECT_EQ(heard.pictures[1].label, "MartinM2");
  EXPECT_GE(picture_score(as_reference(heard.pictures[1]), second.sent), 0.97);
}

TEST(SstvReceiver, SilenceAndNoiseAloneGiveNoPicture) {
  std::vector<float> samples(44100 * 20, 0.0f);
  EXPECT_TRUE(receive(samples, 44100).started.empty());
  test_support::add_unclipped_band_noise(samples, 44100, 0, 9);  // noise alone, at any level
  for (auto& s : samples) s = std::sin(static_cast<float>(&s - samples.data()) * 0.3f) * 0.2f + s;
  EXPECT_TRUE(receive(samples, 44100).pictures.empty());
}

// Noise throws up pulses everywhere, and now and then enough of them fall on some mode's line
// period: a minute of band noise, of white noise and of silence starts no picture at all.
TEST(SstvReceiver, AMinuteOfNoiseStartsNoPicture) {
  const auto whisper = [] { return test_support::tone_signal(1900, 60, 44100, 0.001); };
  for (const std::uint32_t seed : {1u, 4u, 6u}) {
    auto samples = whisper();  // for the noise's power to be stated against
    test_support::add_unclipped_band_noise(samples, 44100, -20, seed);
    const auto heard = receive(samples, 44100);
    EXPECT_TRUE(heard.started.empty()) << "band noise, seed " << seed << ": " << heard.started[0].first;
  }
  auto white = whisper();
  test_support::add_noise(white, -20, 2);
  EXPECT_TRUE(receive(white, 44100).started.empty());
  EXPECT_TRUE(receive(std::vector<float>(44100 * 60, 0.0f), 44100).started.empty());
}

// A picture joined on its syncs alone whose signal ends in noise ends with its syncs: the noise
// after it is not kept as rows to the picture's full length.
TEST(SstvReceiver, APictureJoinedWithoutItsVisEndsWhereItsSyncsDo) {
  test_support::ReferenceOptions options;
  options.with_vis = false;
  const auto signal = reference_sstv_signal(reference("martin1"), options);
  const auto skip = static_cast<std::ptrdiff_t>(signal.samples.size() / 4);
  std::vector<float> samples(signal.samples.begin() + skip, signal.samples.end());
  auto noise = test_support::tone_signal(1900, 40, 44100, 0.001);
  test_support::add_unclipped_band_noise(noise, 44100, -20, 3);  // the signal lost, noise left
  samples.insert(samples.end(), noise.begin(), noise.end());
  const auto heard = receive(samples, 44100);
  ASSERT_EQ(heard.pictures.size(), 1u);
  EXPECT_NEAR(heard.pictures[0].height, 0.75 * 256, 8);
}

TEST(SstvReceiver, ChunkSizesHardlyChangeThePicture) {
  const auto signal = reference_sstv_signal(reference("robot36"));
  const auto whole = receive(signal.samples, 44100, nullptr, signal.samples.size());
  for (const std::size_t chunk : {std::size_t{1} << 7, std::size_t{4099}}) {
    const auto chunked = receive(signal.samples, 44100, nullptr, chunk);
    ASSERT_EQ(chunked.pictures.size(), 1u) << chunk;
    ASSERT_EQ(whole.pictures.size(), 1u);
    // The same to within rounding: the filters' blocks fall differently, the lines the same.
    EXPECT_GE(picture_score(as_reference(chunked.pictures[0]), as_reference(whole.pictures[0])), 0.998)
        << chunk;
    EXPECT_EQ(chunked.started, whole.started) << chunk;
  }
}

TEST(SstvReceiver, RefusesARateOutsideItsRange) {
  sstv_test::Heard heard;
  air::sstv::SstvSettings settings;
  settings.sample_rate_hz = 96000;
  EXPECT_THROW(air::sstv::SstvReceiver(settings, heard), std::invalid_argument);
}

TEST(SstvReceiver, TheSharedMartinM4RecordingGivesTheColourTestCard) {
  KORAPIX_SAMPLE_OR_SKIP(recording, "Martin_M4.wav");
  SF_INFO info{};
  SNDFILE* file = sf_open(recording.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = frames[i * info.channels];
  const auto heard = receive(mono, info.samplerate);
  ASSERT_EQ(heard.pictures.size(), 1u);
  const auto& picture = heard.pictures[0];
  EXPECT_EQ(picture.label, "MartinM4");
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 128);
  ASSERT_EQ(picture.channels, 3);
  // The card is grey but for its colour bars at the top and the photograph of a sunset in the
  // middle: the grid beside the photograph comes out grey, the photograph warm.
  auto mean = [&](int x0, int x1, int y0, int y1, int channel) {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x)
        sum += picture.pixels[(static_cast<std::size_t>(y) * 320 + x) * 3 + channel];
    }
    return sum / ((x1 - x0) * (y1 - y0));
  };
  const double grid_red = mean(20, 60, 40, 90, 0), grid_green = mean(20, 60, 40, 90, 1);
  const double grid_blue = mean(20, 60, 40, 90, 2);
  EXPECT_LT(std::abs(grid_red - grid_green) + std::abs(grid_green - grid_blue), 30);
  const double photo_red = mean(130, 190, 70, 90, 0), photo_blue = mean(130, 190, 70, 90, 2);
  EXPECT_GT(photo_red - photo_blue, 60);
  // The top row's bars: a green one and a blue-violet one among them.
  int coloured = 0;
  for (int x = 0; x < 320; ++x) {
    const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(2) * 320 + x) * 3];
    coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
  }
  EXPECT_GT(coloured, 160);
}

}  // namespace
