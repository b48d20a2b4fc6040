#include "timing/timer_services.h"

#include <gtest/gtest.h>

#include "support/station_fixture.h"

namespace {

using test_support::StationFixture;

int64_t last_beep_clocks(const pc::Pc& pc) {
  const pc::SpeakerInterval& beep = pc.pit().speaker_intervals().back();
  return pc::timer_clocks_at(beep.end) - pc::timer_clocks_at(beep.start);
}

// Starts channel 0 with `divisor` and lets `clocks` pass, so the beep starts at a known phase.
void restart_timer(StationFixture& f, uint16_t divisor, int64_t clocks) {
  f.st.state.pit_divisor = divisor;
  station::start_timer(f.st);
  f.pc.clock().advance(pc::time_of_timer_clock(clocks));
}

TEST(TimerServices, StartTimerReturnsTheDivisor) {
  for (uint16_t divisor : {uint16_t{0xFFFF}, uint16_t{0xE922}, uint16_t{0x8BE1}}) {
    StationFixture f;
    f.st.state.pit_divisor = divisor;
    EXPECT_EQ(station::start_timer(f.st), divisor);
    EXPECT_EQ(f.pc.pit().channel0_divisor(), divisor);
  }
}

TEST(TimerServices, ReadTimerCountFallsByTwoPerClock) {
  StationFixture f;
  restart_timer(f, 0xFFFF, 0);
  const uint16_t first = station::read_timer_count(f.st);
  f.pc.clock().advance(pc::time_of_timer_clock(1000));
  const uint16_t second = station::read_timer_count(f.st);
  EXPECT_NEAR(static_cast<double>(first - second), 2000.0, 8.0);  // the reads themselves take a few clocks
}

TEST(TimerServices, BeepLengthsFollowTheLoadedDivisor) {
  struct Case {
    uint16_t divisor;
    bool key_beep;
    int64_t expected_clocks;
  };
  const Case cases[] = {
      {0xFFFF, true, 30720},               // 0xF000 counts at 2 a clock: 25.7 ms
      {0xFFFF, false, 4000},               // 0x1F40 counts: 3.35 ms
      {0xE922, true, (0xE922 - 4096) / 2},  // a reload adds 65536 - D: 23.3 ms
      {0x8BE1, true, (0x8BE1 - 4096) / 2},  // 13.3 ms
  };
  for (const Case& c : cases) {
    StationFixture f;
    restart_timer(f, c.divisor, 5000);
    c.key_beep ? station::key_beep(f.st) : station::short_beep(f.st);
    EXPECT_NEAR(static_cast<double>(last_beep_clocks(f.pc)), static_cast<double>(c.expected_clocks), 12.0) << std::hex << c.divisor;
  }
  StationFixture f;
  restart_timer(f, 0xE922, 5000);
  station::key_beep(f.st);
  EXPECT_NEAR(pc::to_seconds(f.pc.pit().speaker_intervals().back().end -
                             f.pc.pit().speaker_intervals().back().start),
              0.0233, 0.0002);
}

TEST(TimerServices, TickDifferenceAcrossSixteenBitWrap) {
  StationFixture f;
  f.pc.write16(0x0040, 0x006C, 0xFFFE);
  station::read_tick_count(f.st, f.st.state.line_start_tick);
  EXPECT_EQ(f.st.state.line_start_tick, 0xFFFE);
  f.pc.clock().advance(pc::time_of_timer_clock(65536LL * 5));
  EXPECT_EQ(station::ticks_since_line_start(f.st), 5);
  EXPECT_EQ(f.st.state.tick_now, 3);
}

TEST(TimerServices, StartTimerOnTickStartsJustAfterATickEdge) {
  StationFixture f;
  f.pc.clock().advance(pc::milliseconds(20));
  const uint32_t before = f.pc.bios_tick_count();
  f.st.state.pit_divisor = 0xE922;
  station::start_timer_on_tick(f.st);
  EXPECT_EQ(f.st.state.line_start_tick, static_cast<uint16_t>(before + 1));
  EXPECT_EQ(f.st.state.line_start_count, 0xE922);
  EXPECT_EQ(f.pc.pit().channel0_divisor(), 0xE922u);
}

TEST(TimerServices, AlarmIsTwentyBurstsOfTheBeepTone) {
  StationFixture f;
  const pc::StationTime start = f.pc.clock().now();
  station::alarm(f.st);
  EXPECT_EQ(f.pc.pit().speaker_intervals().size(), 20u);
  // A burst is 65535 empty loop passes: tens of milliseconds on either PC.
  EXPECT_GT(f.pc.clock().now() - start, pc::milliseconds(20 * 20));
}

}  // namespace
