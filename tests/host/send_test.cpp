// `korapix send`: a picture in a standard SSTV mode played on the sound card (SDL's disk driver
// here, which writes what it plays to a file at the pace of the wall clock) with the transmitter
// keyed through the radio-control daemon, and released however the send ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "host/picture/png_image.h"
#include "support/korapix_program.h"
#include "support/reference_sstv.h"
#include "support/rigctld.h"
#include "support/spawn.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDeviceRateHz = 44100;

using test_support::eventually;
using test_support::raw_samples;
using test_support::wait_exit;

class Send : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto card = test_support::reference_test_card(160, 120);
    std::string error;
    ASSERT_TRUE(host::write_png(dir_.path() / "card.png", pc::RgbImage{160, 120, card.pixels}, &error))
        << error;
  }
  pid_t start(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {KORAPIX_BINARY, "send", (dir_.path() / "card.png").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return test_support::spawn(
        command,
        {test_support::sanitizer_options(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played().string(),
         "XDG_CONFIG_HOME=" + dir_.path().string()},
        log_file());
  }
  fs::path played() const { return dir_.path() / "played.raw"; }
  fs::path log_file() const { return dir_.path() / "send.log"; }
  std::string log() const {
    std::ifstream in(log_file());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  test_support::TemporaryDirectory dir_;
};

// The whole transmission goes out keyed: the leader first, then the lines; the PTT is down again
// at the end.
TEST_F(Send, PlaysTheTransmissionWithTheTransmitterKeyedAndReleasesItAtTheEnd) {
  test_support::DummyRigctld daemon(dir_.path() / "rigctld.log");
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const pid_t send = start({"--sstv", "r8bw", "--ptt", daemon.ptt_setting()});
  ASSERT_GT(send, 0);
  EXPECT_TRUE(eventually([&] { return daemon.ptt_state() == 1; }, 20s)) << log();
  EXPECT_EQ(wait_exit(send, 60s), 0) << log();
  EXPECT_EQ(daemon.ptt_state(), 0);
  EXPECT_NE(log().find("sent "), std::string::npos) << log();
  const std::vector<float> samples = raw_samples(played());
  const auto first =
      std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) > 0.05f; });
  ASSERT_NE(first, samples.end());
  const auto last =
      std::find_if(samples.rbegin(), samples.rend(), [](float s) { return std::abs(s) > 0.05f; });
  const double sounding_s =
      static_cast<double>(samples.rend() - last - (first - samples.begin())) / kDeviceRateHz;
  EXPECT_NEAR(sounding_s, 0.910 + 120 * 0.067, 0.05);
  // The first 300 ms are the 1900 Hz leader.
  int crossings = 0;
  for (auto s = first; s < first + kDeviceRateHz * 3 / 10; ++s) crossings += s[0] < 0 && s[1] >= 0;
  EXPECT_NEAR(crossings, 570, 3);
}

TEST_F(Send, ASignalEndsItAndTheTransmitterIsReleased) {
  test_support::DummyRigctld daemon(dir_.path() / "rigctld.log");
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const pid_t send = start({"--sstv", "pd290", "--ptt", daemon.ptt_setting()});
  ASSERT_GT(send, 0);
  ASSERT_TRUE(eventually([&] { return daemon.ptt_state() == 1; }, 20s)) << log();
  ::kill(send, SIGTERM);
  EXPECT_EQ(wait_exit(send, 30s), 128 + SIGTERM) << log();
  EXPECT_EQ(daemon.ptt_state(), 0);
  EXPECT_NE(log().find("send interrupted by SIGTERM"), std::string::npos) << log();
}

// A weather-FAX broadcast goes out the same way; it lasts a minute at least, so it is stopped
// once its start tone has been played for a while.
TEST_F(Send, PlaysAWeatherFaxBroadcastKeyedFromItsStartTone) {
  test_support::DummyRigctld daemon(dir_.path() / "rigctld.log");
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const pid_t send = start({"--wefax", "120", "--ptt", daemon.ptt_setting()});
  ASSERT_GT(send, 0);
  ASSERT_TRUE(eventually([&] { return daemon.ptt_state() == 1; }, 20s)) << log();
  // Two seconds of the start tone played: black and white alternating 300 times a second.
  const auto sounding = [](const std::vector<float>& samples) {
    return std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) > 0.05f; });
  };
  ASSERT_TRUE(eventually(
      [&] {
        const std::vector<float> so_far = raw_samples(played());
        return so_far.end() - sounding(so_far) > 2 * kDeviceRateHz;
      },
      30s))
      << log();
  ::kill(send, SIGTERM);
  EXPECT_EQ(wait_exit(send, 30s), 128 + SIGTERM) << log();
  EXPECT_EQ(daemon.ptt_state(), 0);
  const std::vector<float> samples = raw_samples(played());
  const auto first = sounding(samples);
  ASSERT_GT(samples.end() - first, kDeviceRateHz * 2);
  // 1500 Hz and 2300 Hz in equal parts: some 1900 rising zero crossings a second.
  int crossings = 0;
  for (auto s = first; s < first + kDeviceRateHz; ++s) crossings += s[0] < 0 && s[1] >= 0;
  EXPECT_NEAR(crossings, 1900, 20);
}

TEST_F(Send, RefusesWhatItCannotSendWithoutKeying) {
  test_support::DummyRigctld daemon(dir_.path() / "rigctld.log");
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  struct Case {
    std::vector<std::string> arguments;
    const char* said;
  };
  const Case cases[] = {
      {{"--sstv", "martin9"}, "no such mode"},
      {{"--sstv", "m1", "--audio-out", "x.wav"}, "send plays on the sound card"},
      {{"--sstv", "m1", "--ptt", "rigctld:127.0.0.1:1"}, "rigctld"},
      {{}, "--sstv"},
      {{"--wefax", "100"}, "--wefax 100: use LPM[/IOC]"},
      {{"--wefax", "120", "--sstv", "m1"}, "name the mode with --sstv NAME or --wefax LPM"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--fit", "pad"});
    const pid_t send = start(arguments);
    ASSERT_GT(send, 0);
    EXPECT_EQ(wait_exit(send, 30s), 2) << log();
    EXPECT_NE(log().find(c.said), std::string::npos) << log();
    EXPECT_EQ(daemon.ptt_state(), 0);
  }
  // A picture that cannot be read: after the sound card is open, still before keying.
  fs::remove(dir_.path() / "card.png");
  const pid_t send = start({"--sstv", "m1", "--ptt", daemon.ptt_setting()});
  EXPECT_EQ(wait_exit(send, 30s), 2) << log();
  EXPECT_NE(log().find("card.png"), std::string::npos) << log();
  EXPECT_EQ(daemon.ptt_state(), 0);
}

}  // namespace
