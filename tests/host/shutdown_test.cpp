#include "host/shutdown.h"

#include <gtest/gtest.h>

#include "pc/clock.h"

namespace {

// A transmitter that counts how often it is released.
class CountingTransmitter : public host::shutdown::Transmitter {
 public:
  void release_for_good() override { ++releases; }
  int releases = 0;
};

// Registered while it lives, as a run registers its PTT.
struct Registered {
  explicit Registered(host::shutdown::Transmitter* transmitter) : transmitter_(transmitter) {
    host::shutdown::add_transmitter(transmitter_);
  }
  ~Registered() { host::shutdown::remove_transmitter(transmitter_); }
  host::shutdown::Transmitter* transmitter_;
};

TEST(ShutdownTest, ReleasesEveryTransmitterGivenAndNoneTakenBack) {
  CountingTransmitter kept, taken_back;
  const Registered registered(&kept);
  host::shutdown::add_transmitter(&taken_back);
  host::shutdown::remove_transmitter(&taken_back);
  host::shutdown::release_transmitters();
  EXPECT_EQ(kept.releases, 1);
  EXPECT_EQ(taken_back.releases, 0);
}

TEST(ShutdownTest, FailedOutputReleasesTheTransmitterAndPowersThePcOff) {
  pc::Clock clock;
  const host::shutdown::RunScope run(clock);
  CountingTransmitter transmitter;
  const Registered registered(&transmitter);
  host::shutdown::fatal_output_error("--audio-out x.wav: disk full");
  EXPECT_EQ(transmitter.releases, 1);
  EXPECT_TRUE(clock.power_off_requested());
  EXPECT_EQ(host::shutdown::fatal_error(), "--audio-out x.wav: disk full");
  // Only the first failure counts: the transmitter is not released again.
  host::shutdown::fatal_output_error("--events e.json: disk full");
  EXPECT_EQ(transmitter.releases, 1);
  EXPECT_EQ(host::shutdown::fatal_error(), "--audio-out x.wav: disk full");
}

}  // namespace
