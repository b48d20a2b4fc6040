#include "pc/pit.h"

#include <gtest/gtest.h>

namespace {

class PitTest : public ::testing::Test {
 protected:
  void at_clock(int64_t clocks) { clock.advance_to(pc::time_of_timer_clock(clocks)); }
  void program_channel0(uint16_t divisor) {
    pit.write(pc::Pit::kControlPort, 0x36);
    pit.write(pc::Pit::kChannel0Port, static_cast<uint8_t>(divisor & 0xFF));
    pit.write(pc::Pit::kChannel0Port, static_cast<uint8_t>(divisor >> 8));
  }
  uint16_t latched_read() {
    pit.write(pc::Pit::kControlPort, 0x00);
    const uint8_t low = pit.read(pc::Pit::kChannel0Port);
    const uint8_t high = pit.read(pc::Pit::kChannel0Port);
    return static_cast<uint16_t>(low | high << 8);
  }

  pc::Clock clock;
  pc::Pit pit{clock};
};

TEST_F(PitTest, SquareWaveCountFallsByTwoPerClockAndReloads) {
  struct Case {
    uint16_t divisor;
    int64_t clocks;
    uint16_t count;
  };
  const Case cases[] = {
      {0xE922, 0, 0xE922},      {0xE922, 1, 0xE920},      {0xE922, 29840, 2},
      {0xE922, 29841, 0xE922},  // even divisors reload every D/2 clocks
      {0xFFFF, 0, 0xFFFE},      {0xFFFF, 32767, 0},       {0xFFFF, 32768, 0xFFFE},
      {0xFFFF, 65534, 2},       {0xFFFF, 65535, 0xFFFE},  // odd: high half (D+1)/2, low half (D-1)/2
      {0x8BE1, 17904, 0},       {0x8BE1, 17905, 0x8BE0},
  };
  for (const Case& c : cases) {
    pc::Clock local;
    pc::Pit chip(local);
    local.advance_to(pc::time_of_timer_clock(1000));
    chip.write(pc::Pit::kControlPort, 0x36);
    chip.write(pc::Pit::kChannel0Port, static_cast<uint8_t>(c.divisor & 0xFF));
    chip.write(pc::Pit::kChannel0Port, static_cast<uint8_t>(c.divisor >> 8));
    local.advance_to(pc::time_of_timer_clock(1000 + c.clocks));
    EXPECT_EQ(chip.channel0_count(), c.count) << std::hex << c.divisor << " after " << std::dec << c.clocks;
  }
}

TEST_F(PitTest, LatchHoldsTheCountUntilBothBytesAreRead) {
  program_channel0(0xFFFF);
  at_clock(100);
  pit.write(pc::Pit::kControlPort, 0x00);
  at_clock(200);
  const uint8_t low = pit.read(pc::Pit::kChannel0Port);
  at_clock(300);
  const uint8_t high = pit.read(pc::Pit::kChannel0Port);
  EXPECT_EQ(low | high << 8, 0xFFFE - 200);
  EXPECT_EQ(latched_read(), 0xFFFE - 600);
}

TEST_F(PitTest, BiosTicksFollowTheDivisor) {
  // Power-on: the BIOS's full 65536-count range, 18.2 ticks a second.
  at_clock(65536 * 10 - 1);
  EXPECT_EQ(pit.channel0_ticks(), 9u);
  at_clock(65536 * 10);
  EXPECT_EQ(pit.channel0_ticks(), 10u);
  // The FAX "120" divisor gives 1193182 / 0xE922 = 19.99 ticks a second.
  program_channel0(0xE922);
  const uint64_t before = pit.channel0_ticks();
  clock.advance(pc::seconds(10.0));
  EXPECT_EQ(pit.channel0_ticks() - before, 199u);
}

TEST_F(PitTest, SpeakerIntervalsAreRecorded) {
  pit.write(pc::Pit::kControlPort, 0xB6);
  pit.write(pc::Pit::kChannel2Port, 0x97);
  pit.write(pc::Pit::kChannel2Port, 0x05);
  clock.advance(pc::milliseconds(5));
  pit.write(pc::Pit::kSpeakerPort, 0x03);
  EXPECT_TRUE(pit.speaker_on());
  clock.advance(pc::milliseconds(20));
  pit.write(pc::Pit::kSpeakerPort, 0x00);
  ASSERT_EQ(pit.speaker_intervals().size(), 1u);
  const pc::SpeakerInterval& beep = pit.speaker_intervals().back();
  EXPECT_EQ(beep.end - beep.start, pc::milliseconds(20));
  EXPECT_NEAR(beep.frequency_hz, 833.8, 0.1);
}

}  // namespace
