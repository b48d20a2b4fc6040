// The PC's one-step timer reads and tick waits against the same accesses made one by one.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "pc/pc.h"

namespace pc {
namespace {

constexpr uint8_t kLatchChannel0 = 0x00;
constexpr uint8_t kChannel0LowHigh = 0x36;
constexpr uint16_t kTickSegment = 0x0040;
constexpr uint16_t kTickOffset = 0x006C;

uint16_t stepped_latched_count(Pc& pc, uint8_t latch_command, uint16_t count_port) {
  pc.out8(Pit::kControlPort, latch_command);
  const uint8_t low = pc.in8(count_port);
  const uint8_t high = pc.in8(count_port);
  return static_cast<uint16_t>(low | high << 8);
}

std::pair<uint16_t, uint16_t> stepped_tick_wait(Pc& pc, int64_t passes) {
  for (;;) {
    const uint16_t before = pc.read16(kTickSegment, kTickOffset);
    pc.clock().loop_passes(passes);
    const uint16_t after = pc.read16(kTickSegment, kTickOffset);
    if (before != after) return {before, after};
  }
}

uint16_t stepped_count_wait(Pc& pc, uint16_t first, uint16_t counts) {
  for (;;) {
    const uint16_t count = stepped_latched_count(pc, kLatchChannel0, Pit::kChannel0Port);
    if (static_cast<uint16_t>(first - count) >= counts) return count;
  }
}

// One random situation, built alike on two PCs: a divisor, a time, host events (which record
// when they ran, and may set the tick count or power the PC off), sometimes a power-off time
// and sometimes a count half read.
// The channel before the read: as the station leaves it, or one byte read of a latched or of a
// running count.
enum class HalfRead { kNone, kLatched, kRunning };
enum class EventKind { kRecordsItsTime, kSetsTickCount, kPowersOff };

struct Scenario {
  uint16_t divisor;
  StationTime start;
  std::vector<StationTime> events;
  std::vector<EventKind> event_kinds;
  std::optional<StationTime> power_off_at;
  HalfRead half_read;
  CpuModel cpu;
};

Scenario random_scenario(std::mt19937_64& random, StationTime span) {
  Scenario s;
  const uint16_t divisors[] = {0, 1, 2, 3, 7, 1000, 0x2E9B, 0xFFFF};
  s.divisor = divisors[random() % std::size(divisors)];
  if (random() % 4 == 0) s.divisor = static_cast<uint16_t>(random());
  s.start = static_cast<StationTime>(random() % 3'000'000'000ULL);
  s.cpu = random() % 3 == 0 ? kSlowCpu : kFastCpu;
  const int events = static_cast<int>(random() % 4);
  for (int i = 0; i < events; ++i) {
    s.events.push_back(s.start + static_cast<StationTime>(random() % span));
    s.event_kinds.push_back(static_cast<EventKind>(random() % 3));
  }
  if (random() % 5 == 0) s.power_off_at = s.start + static_cast<StationTime>(random() % span);
  s.half_read = static_cast<HalfRead>(random() % 8 < 6 ? 0 : 1 + random() % 2);
  return s;
}

struct Machine {
  Pc pc;
  std::vector<StationTime> ran;
  explicit Machine(const Scenario& s) : pc(PcConfig{s.cpu, true, 1}) {
    pc.out8(Pit::kControlPort, kChannel0LowHigh);
    pc.out8(Pit::kChannel0Port, static_cast<uint8_t>(s.divisor));
    pc.out8(Pit::kChannel0Port, static_cast<uint8_t>(s.divisor >> 8));
    pc.clock().advance_to(s.start);
    if (s.half_read != HalfRead::kNone) {
      if (s.half_read == HalfRead::kLatched) pc.out8(Pit::kControlPort, kLatchChannel0);
      pc.in8(Pit::kChannel0Port);
    }
    // Each event records its time; some also change what the station reads next or stop it.
    for (size_t i = 0; i < s.events.size(); ++i) {
      const EventKind kind = s.event_kinds[i];
      pc.clock().at(s.events[i], [this, kind] {
        ran.push_back(pc.clock().now());
        if (kind == EventKind::kSetsTickCount) pc.write8(kTickSegment, kTickOffset, 0x40);
        if (kind == EventKind::kPowersOff) pc.clock().request_power_off();
      });
    }
    if (s.power_off_at) pc.clock().set_power_off_at(*s.power_off_at);
  }
};

TEST(TimerWait, LatchedCountReadMatchesThreeAccesses) {
  std::mt19937_64 random(1501);
  for (int trial = 0; trial < 1000; ++trial) {
    const Scenario s = random_scenario(random, microseconds(20));
    Machine fast(s);
    Machine stepped(s);
    for (int read = 0; read < 4; ++read) {
      std::optional<uint16_t> fast_count;
      std::optional<uint16_t> stepped_count;
      try {
        fast_count = fast.pc.read_latched_count(kLatchChannel0, Pit::kChannel0Port);
      } catch (const PowerOff&) {
      }
      try {
        stepped_count = stepped_latched_count(stepped.pc, kLatchChannel0, Pit::kChannel0Port);
      } catch (const PowerOff&) {
      }
      ASSERT_EQ(fast_count, stepped_count) << "trial " << trial;
      ASSERT_EQ(fast.pc.clock().now(), stepped.pc.clock().now()) << "trial " << trial;
      ASSERT_EQ(fast.ran, stepped.ran) << "trial " << trial;
      if (!fast_count) break;
    }
    // The channel is left alike: a plain read now gives the same byte of the same count.
    if (!fast.pc.clock().power_off_requested()) {
      ASSERT_EQ(fast.pc.pit().read(Pit::kChannel0Port), stepped.pc.pit().read(Pit::kChannel0Port))
          << "trial " << trial;
    }
  }
}

TEST(TimerWait, CountElapsedWaitMatchesReadByRead) {
  std::mt19937_64 random(1503);
  for (int trial = 0; trial < 600; ++trial) {
    Scenario s = random_scenario(random, milliseconds(80));
    // Some waits never end (a count the channel never shows): the power goes off by then.
    if (!s.power_off_at) s.power_off_at = s.start + milliseconds(60);
    // The FAX and SSTV divisors and the beeps' waits among them, with tiny and huge ones.
    const uint16_t divisors[] = {0xE922, 0x8BE1, 0xFFFF, 0, 3};
    if (random() % 2 == 0) s.divisor = divisors[random() % std::size(divisors)];
    const uint16_t waits[] = {0, 1, 2, 0x1F40, 0xF000, 0xFFFF};
    const uint16_t counts =
        random() % 2 == 0 ? waits[random() % std::size(waits)] : static_cast<uint16_t>(random());
    Machine fast(s);
    Machine stepped(s);
    std::optional<uint16_t> fast_count;
    std::optional<uint16_t> stepped_count;
    try {
      const uint16_t first = fast.pc.read_latched_count(kLatchChannel0, Pit::kChannel0Port);
      fast_count = fast.pc.wait_count_elapsed(kLatchChannel0, Pit::kChannel0Port, first, counts);
    } catch (const PowerOff&) {
    }
    try {
      const uint16_t first = stepped_latched_count(stepped.pc, kLatchChannel0, Pit::kChannel0Port);
      stepped_count = stepped_count_wait(stepped.pc, first, counts);
    } catch (const PowerOff&) {
    }
    ASSERT_EQ(fast_count, stepped_count) << "trial " << trial;
    ASSERT_EQ(fast.pc.clock().now(), stepped.pc.clock().now()) << "trial " << trial;
    ASSERT_EQ(fast.ran, stepped.ran) << "trial " << trial;
    ASSERT_EQ(fast.pc.bios_tick_count(), stepped.pc.bios_tick_count()) << "trial " << trial;
    if (fast.pc.clock().power_off_requested()) continue;
    // The channel is left alike, and so is what comes after: a plain read, then the events due
    // later run at the same times.
    ASSERT_EQ(fast.pc.pit().read(Pit::kChannel0Port), stepped.pc.pit().read(Pit::kChannel0Port))
        << "trial " << trial;
    try {
      fast.pc.clock().advance(milliseconds(100));
    } catch (const PowerOff&) {
    }
    try {
      stepped.pc.clock().advance(milliseconds(100));
    } catch (const PowerOff&) {
    }
    ASSERT_EQ(fast.ran, stepped.ran) << "trial " << trial;
  }
}

TEST(TimerWait, TickChangeWaitMatchesPassByPass) {
  std::mt19937_64 random(1502);
  for (int trial = 0; trial < 400; ++trial) {
    const Scenario s = random_scenario(random, milliseconds(60));
    const int64_t passes = 1 + static_cast<int64_t>(random() % 3);
    Machine fast(s);
    Machine stepped(s);
    std::optional<std::pair<uint16_t, uint16_t>> fast_ticks;
    std::optional<std::pair<uint16_t, uint16_t>> stepped_ticks;
    try {
      fast_ticks = fast.pc.wait_tick_change(kTickSegment, kTickOffset, passes);
    } catch (const PowerOff&) {
    }
    try {
      stepped_ticks = stepped_tick_wait(stepped.pc, passes);
    } catch (const PowerOff&) {
    }
    ASSERT_EQ(fast_ticks, stepped_ticks) << "trial " << trial;
    ASSERT_EQ(fast.pc.clock().now(), stepped.pc.clock().now()) << "trial " << trial;
    ASSERT_EQ(fast.ran, stepped.ran) << "trial " << trial;
    ASSERT_EQ(fast.pc.bios_tick_count(), stepped.pc.bios_tick_count());
  }
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// A word read of the tick count against its two bytes read one by one, at random times and
// divisors, with the count set by the program anywhere in the day (past midnight too, and
// behind the timer's own count), at every word address that reaches into it.
TEST(TimerWait, TickWordReadsAsItsTwoBytes) {
  std::mt19937_64 random(1560);
  for (int trial = 0; trial < 3000; ++trial) {
    Pc pc;
    pc.out8(Pit::kControlPort, kChannel0LowHigh);
    const uint16_t divisor = static_cast<uint16_t>(random() % 3 == 0 ? 0 : 1 + random() % 0xFFFF);
    pc.out8(Pit::kChannel0Port, static_cast<uint8_t>(divisor));
    pc.out8(Pit::kChannel0Port, static_cast<uint8_t>(divisor >> 8));
    pc.clock().advance(static_cast<StationTime>(random() % 4'000'000'000ULL));
    if (random() % 2) {
      // What a program writes over the count: near midnight, or anything the bytes can hold.
      const uint32_t near_midnight = 0x1800B0 - 1 - static_cast<uint32_t>(random() % 40);
      const uint32_t count = random() % 2 ? near_midnight : static_cast<uint32_t>(random());
      for (int byte = 0; byte < 4; ++byte)
        pc.write8(kTickSegment, static_cast<uint16_t>(kTickOffset + byte),
                  static_cast<uint8_t>(count >> (8 * byte)));
      pc.clock().advance(static_cast<StationTime>(random() % 3'000'000'000ULL));
    }
    const uint16_t offsets[] = {0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70};
    for (const uint16_t offset : offsets) {
      const uint32_t address = linear_address(kTickSegment, offset);
      const auto bytes = static_cast<uint16_t>(pc.read_linear(address) | pc.read_linear(address + 1) << 8);
      ASSERT_EQ(pc.read16(kTickSegment, offset), bytes) << "trial " << trial << " offset " << offset;
    }
    ASSERT_EQ(pc.read16(0, 0x46C), static_cast<uint16_t>(pc.bios_tick_count())) << "trial " << trial;
    ASSERT_LT(pc.bios_tick_count(), 0x1800B0u) << "trial " << trial;
  }
}

}  // namespace
}  // namespace pc
