// The air's receivers beside the station: they hear the station's audio on a thread of their own,
// and while one of them receives a transmission the station's pictures of that span are not kept.
#include "host/run/air_reception.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/audio/audio_file.h"
#include "host/picture/png_image.h"
#include "host/run/commands.h"
#include "host/run/session.h"
#include "support/sstv_signal.h"
#include "support/station_fixture.h"
#include "support/weak_signal.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRateHz = 22050;

// Hears a "transmission" between two audio times, as a real receiver would tell it: started,
// then a small colour picture (or nothing, when `abandon`).
class ScriptedReceiver : public air::AirReceiver {
 public:
  ScriptedReceiver(int rate, air::AirListener& listener, double start_s, double end_s, bool abandon)
      : rate_(rate), listener_(listener), start_s_(start_s), end_s_(end_s), abandon_(abandon) {}
  void receive(std::span<const float> samples) override {
    heard_ += static_cast<long long>(samples.size());
    const double now = static_cast<double>(heard_) / rate_;
    if (!started_ && now >= start_s_ + 0.9) {  // a VIS is told once it has been heard
      started_ = true;
      listener_.transmission_started("Scripted", start_s_);
    }
    if (started_ && !ended_ && now >= end_s_) end();
  }
  void finish() override {
    if (started_ && !ended_) end();
  }

 private:
  void end() {
    ended_ = true;
    if (abandon_) {
      listener_.transmission_abandoned(start_s_, end_s_);
      return;
    }
    air::AirPicture picture{"Scripted", 4, 2, 3, {}, start_s_, end_s_};
    for (int i = 0; i < 8; ++i) picture.pixels.insert(picture.pixels.end(), {uint8_t(30 * i), 200, 10});
    listener_.picture_received(std::move(picture));
  }

  int rate_;
  air::AirListener& listener_;
  double start_s_, end_s_;
  bool abandon_;
  long long heard_ = 0;
  bool started_ = false, ended_ = false;
};

host::AirReception::Maker scripted(double start_s, double end_s, bool abandon = false) {
  return [=](int rate, air::AirListener& listener) {
    return std::make_unique<ScriptedReceiver>(rate, listener, start_s, end_s, abandon);
  };
}

test_support::GreyPicture stripes() {
  test_support::GreyPicture picture(128, std::vector<uint8_t>(240));
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 240; ++x) picture[y][x] = static_cast<uint8_t>((x / 30) % 2 ? 15 : 0);
  return picture;
}

// Two frames of the station's own 8-second format: about 0.5-8.1 s and 9.1-16.7 s.
fs::path two_frames(const fs::path& directory) {
  std::vector<float> signal(kRateHz / 2, 0.0f);
  const auto frame = test_support::sstv_picture_signal(stripes(), kRateHz);
  signal.insert(signal.end(), frame.begin(), frame.end());
  signal.insert(signal.end(), kRateHz, 0.0f);
  signal.insert(signal.end(), frame.begin(), frame.end());
  const fs::path file = directory / "two.wav";
  test_support::write_audio(file, signal, kRateHz);
  return file;
}

struct Heard {
  std::string mode;
  bool colour;
};

std::vector<Heard> pictures_of(const fs::path& recording, std::vector<host::AirReception::Maker> receivers) {
  host::SessionOptions options;
  options.tail = "1/V/+00";
  options.audio_in = recording;
  options.off_after_audio_seconds = 0.5;
  options.script = "0 key Enter";
  options.air_receivers = std::move(receivers);
  std::vector<Heard> heard;
  host::SessionRun run(options);
  run.add_picture_sink([&](const host::ReceivedPicture& picture) {
    heard.push_back({picture.mode, picture.colour.has_value()});
  });
  const auto result = run.execute();
  EXPECT_EQ(result.exit_code, 0) << result.error;
  return heard;
}

std::string modes(const std::vector<Heard>& heard) {
  std::string out;
  for (const Heard& h : heard) out += h.mode + (h.colour ? "(colour) " : " ");
  return out;
}

TEST(AirReception, TheStationsPicturesInATransmissionsSpanAreNotKept) {
  test_support::TemporaryDirectory directory;
  const fs::path recording = two_frames(directory.path());
  struct Case {
    const char* what;
    std::vector<host::AirReception::Maker> receivers;
    const char* expected;
  };
  const Case cases[] = {
      {"no receiver", {}, "SSTV8 SSTV8 "},
      {"over the first frame", {scripted(0.3, 8.4)}, "Scripted(colour) SSTV8 "},
      {"over the second frame", {scripted(8.8, 17.0)}, "SSTV8 Scripted(colour) "},
      {"abandoned: not understood, the station's kept", {scripted(0.3, 8.4, true)}, "SSTV8 SSTV8 "},
      {"overlapping only the start of the second", {scripted(8.5, 9.5)}, "SSTV8 Scripted(colour) "},
      {"between the frames", {scripted(8.45, 9.15)}, "SSTV8 Scripted(colour) SSTV8 "},
      {"over the end of the first", {scripted(8.2, 8.9)}, "Scripted(colour) SSTV8 "},
      {"cut short by the end of the audio", {scripted(9.0, 60)}, "SSTV8 Scripted(colour) "},
  };
  for (const Case& c : cases) EXPECT_EQ(modes(pictures_of(recording, c.receivers)), c.expected) << c.what;
}

TEST(AirReception, DecodeWritesTheAirsPictureInColourNumberedWithTheStationsAndTellsEach) {
  test_support::TemporaryDirectory directory;
  host::DecodeOptions decode;
  decode.inputs = {two_frames(directory.path())};
  decode.output = directory.path() / "x.png";
  decode.session.events = directory.path() / "events.jsonl";
  decode.session.air_receivers = {scripted(0.3, 8.4)};
  ASSERT_EQ(host::run_decode(decode), 0);
  std::string error;
  const auto air = host::read_png(directory.path() / "x-001.png", &error);
  ASSERT_TRUE(air) << error;
  EXPECT_EQ(air->width, 4);
  EXPECT_EQ(air->height, 2);
  EXPECT_EQ(air->at(3, 0)[0], 90);
  EXPECT_EQ(air->at(3, 0)[1], 200);
  EXPECT_TRUE(fs::exists(directory.path() / "x-002.png"));
  EXPECT_FALSE(fs::exists(directory.path() / "x-003.png"));
  std::ifstream events(*decode.session.events);
  std::string line, pictures;
  while (std::getline(events, line))
    if (line.find("\"picture\"") != std::string::npos) pictures += line.substr(line.find("\"name\"")) + "\n";
  EXPECT_NE(pictures.find("x-001.png\",\"mode\":\"Scripted\",\"rows\":2"), std::string::npos) << pictures;
  EXPECT_NE(pictures.find("x-002.png\",\"mode\":\"SSTV8\""), std::string::npos) << pictures;
}

TEST(AirReception, ReceiversHearEverySampleInOrderAndFinishOnce) {
  struct Counting : air::AirReceiver {
    std::vector<float>* heard;
    int* finishes;
    void receive(std::span<const float> samples) override {
      heard->insert(heard->end(), samples.begin(), samples.end());
    }
    void finish() override { ++*finishes; }
  };
  std::vector<float> heard;
  int finishes = 0;
  {
    host::AirReception reception(8000, {[&](int, air::AirListener&) {
                                   auto receiver = std::make_unique<Counting>();
                                   receiver->heard = &heard;
                                   receiver->finishes = &finishes;
                                   return receiver;
                                 }});
    for (int block = 0; block < 100; ++block) {
      std::vector<float> samples(block + 1);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(block);
      reception.hear(samples);
    }
    reception.finish();
    EXPECT_EQ(reception.heard_until_s(), std::numeric_limits<double>::infinity());
    reception.finish();
  }
  ASSERT_EQ(heard.size(), 5050u);
  EXPECT_EQ(heard.front(), 0.0f);
  EXPECT_EQ(heard.back(), 99.0f);
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
  EXPECT_EQ(finishes, 1);
}

}  // namespace
