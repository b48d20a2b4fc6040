/*
 * Checks the timer chip against a clock the tests move by hand: channel 0's count and BIOS ticks,
 * and the speaker tones of channel 2. Nothing runs between calls; a test advances the Clock and
 * then asks the Pit, which works out its state from the time elapsed. A divisor is loaded by a
 * control word, then its low byte, then its high byte, and that order has to be kept.
 */
#include "pc/pit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class PitTest : public ::testing::Test {
 protected:
  // Counts timer clocks from time zero, not from the previous call.
  void at_clock(int64_t clocks) { clock.advance_to(pc::time_of_timer_clock(clocks)); }
  void program_channel0(uint16_t divisor) {
    // 0x36 selects channel 0, low byte then high byte, mode 3 (square wave), binary counting.
    pit.write(pc::Pit::kControlPort, 0x36);
    pit.write(pc::Pit::kChannel0Port, static_cast<uint8_t>(divisor & 0xFF));
    pit.write(pc::Pit::kChannel0Port, static_cast<uint8_t>(divisor >> 8));
  }
  uint16_t latched_read() {
    // Control word 0x00 latches channel 0. Both bytes then come from that one moment, low byte
    // first.
    pit.write(pc::Pit::kControlPort, 0x00);
    const uint8_t low = pit.read(pc::Pit::kChannel0Port);
    const uint8_t high = pit.read(pc::Pit::kChannel0Port);
    return static_cast<uint16_t>(low | high << 8);
  }

  // Declared before pit, which is constructed from it.
  pc::Clock clock;
  pc::Pit pit{clock};
};

TEST_F(PitTest, SquareWaveCountFallsByTwoPerClockAndReloads) {
  struct Case {
    uint16_t divisor;
    int64_t clocks;
    uint16_t count;
  };
  // 0xE922 is 59682, so after 29840 clocks the count is 59682 - 59680 = 2, and the next clock
  // reloads it. An odd divisor starts one lower: 0xFFFF counts from 0xFFFE to 0 in 32768 clocks,
  // then again in 32767.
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
    // Loading at clock 1000 shows that the count runs from the load and not from time zero.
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
  // The latch at clock 100 holds 200 below the start, whatever the time of the two reads. Once
  // both are done, a new latch at clock 300 sees 600 below.
  EXPECT_EQ(low | high << 8, 0xFFFE - 200);
  EXPECT_EQ(latched_read(), 0xFFFE - 600);
}

// The count each latch takes, against the 8254's square wave worked out from the clocks since
// the load, for latches close together (the station's polling), a period or more apart, and
// across a reload with another divisor; through the port write and through the whole latch.
TEST_F(PitTest, LatchedCountsFollowTheSquareWaveAtAnyDistanceBetweenLatches) {
  // For d = 5 the high half lasts 3 clocks and the low half 2, giving 4, 2, 0, 4, 2. The mask
  // turns a full count of 0x10000 into the 0 that a 16-bit read shows.
  const auto expected = [](int64_t d, int64_t n) {
    const int64_t phase = n % d;
    if (d % 2 == 0) return static_cast<uint16_t>((d - 2 * (phase % (d / 2))) & 0xFFFF);
    const int64_t high_half = (d + 1) / 2;
    return static_cast<uint16_t>((d - 1 - 2 * (phase < high_half ? phase : phase - high_half)) & 0xFFFF);
  };
  // 0x10000 is written as two zero bytes, which the 8254 takes as 65536. The small divisors at the
  // end put reloads on nearly every clock.
  const uint32_t divisors[] = {0x10000, 0xE922, 0xFFFF, 0x8BE1, 0x1000, 3, 2, 1};
  // A fixed seed repeats the same distances on each run, so a failing latch number can be found
  // again.
  uint64_t seed = 12345;
  const auto next = [&seed](int64_t below) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int64_t>((seed >> 33) % static_cast<uint64_t>(below));
  };
  for (const uint32_t first : divisors) {
    for (const uint32_t second : {first, 0xE922u, 5u}) {
      pc::Clock local;
      pc::Pit chip(local);
      int64_t clocks = 777;
      int64_t load_clock = 0;
      int64_t d = 0x10000;  // the BIOS's range since power-on
      for (int latch = 0; latch < 3000; ++latch) {
        // The first ten latches use the power-on range, latch 10 loads the first divisor and latch
        // 1500 the second, in the middle of a running count.
        if (latch == 1500 || latch == 10) {
          const uint32_t divisor = latch == 10 ? first : second;
          chip.write(pc::Pit::kControlPort, 0x36);
          chip.write(pc::Pit::kChannel0Port, static_cast<uint8_t>(divisor & 0xFF));
          chip.write(pc::Pit::kChannel0Port, static_cast<uint8_t>((divisor >> 8) & 0xFF));
          load_clock = pc::timer_clocks_at(local.now());
          d = divisor;
        }
        // Mostly a fraction of a period on, now and then several periods or a long way.
        const int64_t kind = next(10);
        // Seven in ten steps stay within an eighth of a period, two within six periods, one within
        // a thousand. The minimum of 2 keeps next() from dividing by zero when d is below 8.
        clocks += kind < 7 ? next(std::max<int64_t>(d / 8, 2)) : kind < 9 ? next(6 * d) : next(1000 * d);
        local.advance_to(pc::time_of_timer_clock(clocks));
        const int64_t n = pc::timer_clocks_at(local.now()) - load_clock;
        uint16_t count;
        if (latch % 2 == 0) {
          ASSERT_TRUE(chip.latch_and_read(0x00, pc::Pit::kChannel0Port, local.now(), count));
        } else {
          chip.write(pc::Pit::kControlPort, 0x00);
          // Read in a statement of its own, because C++ does not fix the order in which the
          // operands of | are evaluated and the low byte has to come first.
          const uint8_t low = chip.read(pc::Pit::kChannel0Port);
          count = static_cast<uint16_t>(low | chip.read(pc::Pit::kChannel0Port) << 8);
        }
        ASSERT_EQ(count, expected(d, n)) << "divisor " << d << " at " << n << " clocks, latch " << latch;
      }
    }
  }
}

TEST_F(PitTest, BiosTicksFollowTheDivisor) {
  // Power-on: the BIOS's full 65536-count range, 18.2 ticks a second.
  at_clock(65536 * 10 - 1);
  // A tick counts only when its period is complete: one clock short of ten periods is still 9.
  EXPECT_EQ(pit.channel0_ticks(), 9u);
  at_clock(65536 * 10);
  EXPECT_EQ(pit.channel0_ticks(), 10u);
  // The FAX "120" divisor gives 1193182 / 0xE922 = 19.99 ticks a second.
  program_channel0(0xE922);
  const uint64_t before = pit.channel0_ticks();
  clock.advance(pc::seconds(10.0));
  // 59682 clocks a tick make 199.9 ticks in ten seconds, and the unfinished one is not counted.
  // The difference is used because ticks from before the reload remain in the total.
  EXPECT_EQ(pit.channel0_ticks() - before, 199u);
}

// 0xB6 sets channel 2 to the same square wave mode. The bytes 0x97 and 0x05 make divisor 0x0597 =
// 1431, and 1193182 / 1431 is about 833.8 Hz.
TEST_F(PitTest, SpeakerIntervalsAreRecorded) {
  pit.write(pc::Pit::kControlPort, 0xB6);
  pit.write(pc::Pit::kChannel2Port, 0x97);
  pit.write(pc::Pit::kChannel2Port, 0x05);
  clock.advance(pc::milliseconds(5));
  // Bits 0 and 1 open the timer gate and the speaker output together. The interval starts here,
  // not at the divisor load 5 ms earlier, and ends when the bits are cleared.
  pit.write(pc::Pit::kSpeakerPort, 0x03);
  EXPECT_TRUE(pit.speaker_on());
  clock.advance(pc::milliseconds(20));
  pit.write(pc::Pit::kSpeakerPort, 0x00);
  // An ASSERT, since back() on an empty container is undefined.
  ASSERT_EQ(pit.speaker_intervals().size(), 1u);
  const pc::SpeakerInterval& beep = pit.speaker_intervals().back();
  EXPECT_EQ(beep.end - beep.start, pc::milliseconds(20));
  EXPECT_NEAR(beep.frequency_hz, 833.8, 0.1);
}

}  // namespace
