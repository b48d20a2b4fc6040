// `korapix decode` with the air's receivers beside the station, end to end: the standard mode's
// picture in colour at its own size, named and numbered with the station's, told as an event;
// one picture a transmission; exit 1 when nothing was received.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "host/audio/audio_file.h"
#include "host/picture/png_image.h"
#include "support/korapix_program.h"
#include "support/reference_sstv.h"
#include "support/samples.h"
#include "support/sstv_signal.h"
#include "support/station_fixture.h"
#include "support/weak_signal.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_korapix;

constexpr int kRateHz = 22050;

void write_wav(const fs::path& path, const std::vector<float>& samples) {
  test_support::write_audio(path, samples, kRateHz);
}

test_support::ReferenceSignal reference(const char* mode, bool with_vis = true) {
  test_support::ReferenceOptions options;
  options.sample_rate_hz = kRateHz;
  options.with_vis = with_vis;
  options.lead_silence_s = options.tail_silence_s = 0.5;
  return test_support::reference_sstv_signal(*test_support::find_reference_mode(mode), options);
}

test_support::ReferencePicture read_picture(const fs::path& file, bool grey) {
  std::string error;
  const auto image = host::read_png(file, &error);
  EXPECT_TRUE(image) << error;
  if (!image) return {};
  test_support::ReferencePicture picture{image->width, image->height, 3, image->pixels};
  return grey ? test_support::grey_picture(picture) : picture;
}

std::string picture_events(const fs::path& events) {
  std::ifstream in(events);
  std::string line, found;
  while (std::getline(in, line))
    if (line.find("\"event\":\"picture\"") != std::string::npos)
      found += line.substr(line.find("\"name\"")) + "\n";
  return found;
}

TEST(AirDecode, AStandardModesPictureInColourAtItsOwnSizeWithItsEvent) {
  test_support::TemporaryDirectory directory;
  const auto signal = reference("martin1");
  write_wav(directory.path() / "m1.wav", signal.samples);
  const auto outcome = run_korapix("decode m1.wav -o x.png --events e.jsonl", directory.path(),
                                   test_support::Captured::OutputOnly);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output, "x-001.png MartinM1 256 rows\n");
  const auto received = read_picture(directory.path() / "x-001.png", false);
  EXPECT_EQ(received.width, 320);
  EXPECT_EQ(received.height, 256);
  EXPECT_GE(test_support::picture_score(received, signal.sent), 0.97);
  EXPECT_EQ(picture_events(directory.path() / "e.jsonl"),
            "\"name\":\"x-001.png\",\"mode\":\"MartinM1\",\"rows\":256}\n");
}

// Both receivers hear Robot 8 B/W: only the standard mode's picture is written, in grey; the
// station's screen still shows what the station received.
TEST(AirDecode, ARobotPictureBothReceiversHearIsOnePictureAndTheScreenStaysTheStations) {
  test_support::TemporaryDirectory directory;
  const auto signal = reference("robot8bw");
  write_wav(directory.path() / "r8.wav", signal.samples);
  const auto outcome = run_korapix("decode r8.wav -d out --screen screen.png", directory.path(),
                                   test_support::Captured::OutputOnly);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output, "out/r8-001.png Robot8BW 120 rows\n");
  std::string error;
  const auto image = host::read_png(directory.path() / "out" / "r8-001.png", &error);
  ASSERT_TRUE(image) << error;
  bool grey = true;
  for (size_t i = 0; i < image->pixels.size(); i += 3)
    grey = grey && image->pixels[i] == image->pixels[i + 1] && image->pixels[i] == image->pixels[i + 2];
  EXPECT_TRUE(grey);
  // Robot 8 B/W's 320 columns in 60 ms: what the receiver gives them for now (the round trips).
  EXPECT_GE(
      test_support::picture_score(read_picture(directory.path() / "out" / "r8-001.png", true), signal.sent),
      0.94);
  // The station drew the picture on its screen all the same: not one flat colour.
  const auto screen = host::read_png(directory.path() / "screen.png", &error);
  ASSERT_TRUE(screen) << error;
  double spread = 0;
  for (size_t i = 0; i < screen->pixels.size(); i += 3)
    spread = std::max(spread, std::abs(screen->pixels[i] - 128.0));
  EXPECT_GT(spread, 60);
}

// The station's own format before and after a standard transmission: three pictures, numbered
// in the order heard.
TEST(AirDecode, TheStationsPicturesBesideAStandardTransmissionAreNumberedInOrder) {
  test_support::TemporaryDirectory directory;
  const auto station_frame = test_support::sstv_picture_signal(test_support::structured_picture(), kRateHz);
  std::vector<float> samples(kRateHz / 2, 0.0f);
  samples.insert(samples.end(), station_frame.begin(), station_frame.end());
  samples.resize(samples.size() + kRateHz, 0.0f);
  const auto m4 = reference("martin4");
  samples.insert(samples.end(), m4.samples.begin(), m4.samples.end());
  samples.resize(samples.size() + kRateHz, 0.0f);
  samples.insert(samples.end(), station_frame.begin(), station_frame.end());
  samples.resize(samples.size() + kRateHz, 0.0f);
  write_wav(directory.path() / "mixed.wav", samples);
  const auto outcome = run_korapix("decode mixed.wav", directory.path(), test_support::Captured::OutputOnly);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output,
            "mixed-001.png SSTV8 128 rows\nmixed-002.png MartinM4 128 rows\nmixed-003.png SSTV8 128 rows\n");
}

TEST(AirDecode, AForcedModeReceivesAPictureJoinedWithoutItsVis) {
  test_support::TemporaryDirectory directory;
  const auto signal = reference("scottie2", false);
  write_wav(directory.path() / "s2.wav", signal.samples);
  const auto outcome =
      run_korapix("decode s2.wav --sstv s2", directory.path(), test_support::Captured::OutputOnly);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output, "s2-001.png ScottieS2 256 rows\n");
  EXPECT_GE(test_support::picture_score(read_picture(directory.path() / "s2-001.png", false), signal.sent),
            0.95);
  EXPECT_EQ(run_korapix("decode s2.wav --sstv scottie9", directory.path()).exit_code, 2);
}

// The station's own frames, sent by korapix itself, are the station's pictures: no standard
// mode claims them (the 32-second frame's syncs come at half Martin M2's line, within its slant).
class StationFramesBesideTheAir : public ::testing::TestWithParam<const char*> {};

TEST_P(StationFramesBesideTheAir, DecodeAsTheStationsOwnPicture) {
  test_support::TemporaryDirectory directory;
  const std::string format = GetParam();
  ASSERT_EQ(run_korapix("demo .", directory.path()).exit_code, 0);
  const auto sent = run_korapix("encode DEMO.PIC --format " + format + " --sample-rate 11025 -o frame.wav",
                                directory.path());
  ASSERT_EQ(sent.exit_code, 0) << sent.output;
  const auto outcome = run_korapix("decode frame.wav", directory.path());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("frame-001.png SSTV" + format + " "), std::string::npos) << outcome.output;
  EXPECT_FALSE(fs::exists(directory.path() / "frame-002.png")) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(Formats, StationFramesBesideTheAir, ::testing::Values("8", "16", "32"));

TEST(AirDecode, BandNoiseAloneGivesNoPictureAndExitOne) {
  test_support::TemporaryDirectory directory;
  // A minute of it, a whisper for the noise's power to be stated against.
  std::vector<float> samples = test_support::tone_signal(1900, 60, kRateHz, 0.001);
  test_support::add_unclipped_band_noise(samples, kRateHz, -20, 5);
  write_wav(directory.path() / "noise.wav", samples);
  const auto outcome = run_korapix("decode noise.wav", directory.path());
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("no picture received"), std::string::npos) << outcome.output;
  EXPECT_FALSE(fs::exists(directory.path() / "noise-001.png"));
}

// A standard picture whose sender stops, then band noise as strong as its signal: with most of
// its lines it is written with the lines received; with under half nothing is, and exit 1.
TEST(AirDecode, APictureWhoseSignalIsLostIsKeptWithHalfItsLinesAndNotWithLess) {
  test_support::TemporaryDirectory directory;
  const auto signal = reference("martin1");
  const auto stopped = [&](double share) {
    return test_support::stopped_signal(signal, kRateHz, 0.5, share, 0, 4);
  };
  write_wav(directory.path() / "most.wav", stopped(0.6));
  const auto most = run_korapix("decode most.wav", directory.path(), test_support::Captured::OutputOnly);
  EXPECT_EQ(most.exit_code, 0);
  EXPECT_EQ(most.output, "most-001.png MartinM1 154 rows\n");
  write_wav(directory.path() / "few.wav", stopped(0.3));
  const auto few = run_korapix("decode few.wav", directory.path());
  EXPECT_EQ(few.exit_code, 1) << few.output;
  EXPECT_NE(few.output.find("no picture received"), std::string::npos) << few.output;
  EXPECT_FALSE(fs::exists(directory.path() / "few-001.png"));
}

// Samples that are not numbers (a float recording can hold them) are silence to the standard
// modes' receiver too: they do not spoil the rest of the picture.
TEST(AirDecode, SamplesThatAreNotNumbersAreHeardAsSilence) {
  test_support::TemporaryDirectory directory;
  auto signal = reference("martin1");
  const auto middle = signal.samples.size() / 2;
  signal.samples[middle] = std::numeric_limits<float>::quiet_NaN();
  signal.samples[middle + 1000] = std::numeric_limits<float>::infinity();
  std::string error;
  auto sink = host::AudioFileSink::open((directory.path() / "m1.wav").string(), kRateHz, 32, &error);
  ASSERT_TRUE(sink) << error;
  sink->write(signal.samples);
  ASSERT_TRUE(sink->close(&error)) << error;
  const auto outcome = run_korapix("decode m1.wav", directory.path(), test_support::Captured::OutputOnly);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output, "m1-001.png MartinM1 256 rows\n");
  EXPECT_GE(test_support::picture_score(read_picture(directory.path() / "m1-001.png", false), signal.sent),
            0.97);
}

TEST(AirDecode, TheSharedMartinM4RecordingIsOneColourPicture) {
  std::string where;
  const fs::path recording = test_support::sample_recording("Martin_M4.wav", &where);
  if (recording.empty()) GTEST_SKIP() << where;
  test_support::TemporaryDirectory directory;
  const auto outcome = run_korapix("decode '" + recording.string() + "' -o m4.png", directory.path(),
                                   test_support::Captured::OutputOnly);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output, "m4-001.png MartinM4 128 rows\n");
  std::string error;
  const auto image = host::read_png(directory.path() / "m4-001.png", &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->width, 320);
  // In colour: the test card's bars differ from channel to channel.
  int coloured = 0;
  for (size_t i = 0; i < image->pixels.size(); i += 3)
    coloured += std::abs(image->pixels[i] - image->pixels[i + 2]) > 60;
  EXPECT_GT(coloured, static_cast<int>(image->pixels.size() / 3 / 10));
}

}  // namespace
