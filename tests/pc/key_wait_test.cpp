// The PC's key-mode wait against the same passes made one by one.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "pc/pc.h"

namespace pc {
namespace {

constexpr KeyInfo kKeyA{0x1E, 'a', 'A'};

uint16_t stepped_key_wait(Pc& pc, uint16_t segment, uint16_t offset, uint8_t value) {
  for (;;) {
    pc.write8(segment, offset, value);
    if (const auto key = pc.keyboard().key_available()) return *key;
  }
}

enum class EventKind { kRecords, kPressesKey, kHoldsAlt, kPowersOff };

struct Scenario {
  CpuModel cpu;
  StationTime start;
  uint16_t offset;  // in segment 0040: the flag byte, or the low byte of the tick count
  std::vector<StationTime> events;
  std::vector<EventKind> kinds;
  std::optional<StationTime> power_off_at;
};

Scenario random_scenario(std::mt19937_64& random) {
  Scenario s;
  s.cpu = random() % 3 == 0 ? kSlowCpu : kFastCpu;
  s.start = static_cast<StationTime>(random() % 1'000'000'000ULL);
  s.offset = random() % 5 == 0 ? kBdaTickCount : Keyboard::kFlagByteOffset;
  const StationTime span = milliseconds(20);
  const int events = 1 + static_cast<int>(random() % 5);
  for (int i = 0; i < events; ++i) {
    // Sometimes at once, sometimes on a pass boundary, mostly anywhere.
    StationTime at = s.start + static_cast<StationTime>(random() % span);
    if (random() % 4 == 0) at = s.start + s.cpu.service_call * static_cast<StationTime>(random() % 50);
    s.events.push_back(at);
    s.kinds.push_back(static_cast<EventKind>(random() % 4));
  }
  // Some wait ends in a key: the last event presses one, unless the PC is powered off first.
  s.kinds.back() = EventKind::kPressesKey;
  if (random() % 4 == 0) s.power_off_at = s.start + static_cast<StationTime>(random() % span);
  return s;
}

// When each event ran, with the byte the station rewrites as it was then.
using Seen = std::tuple<StationTime, uint8_t>;

struct Machine {
  Pc pc;
  std::vector<Seen> seen;
  explicit Machine(const Scenario& s) : pc(PcConfig{s.cpu, true, 1}) {
    pc.clock().advance_to(s.start);
    for (size_t i = 0; i < s.events.size(); ++i) {
      const EventKind kind = s.kinds[i];
      const uint16_t offset = s.offset;
      pc.clock().at(s.events[i], [this, kind, offset] {
        seen.emplace_back(pc.clock().now(), pc.read8(kBiosDataSegment, offset));
        if (kind == EventKind::kPressesKey) pc.keyboard().press(kKeyA);
        if (kind == EventKind::kHoldsAlt) pc.keyboard().set_alt_held(true);
        if (kind == EventKind::kPowersOff) pc.clock().request_power_off();
      });
    }
    if (s.power_off_at) pc.clock().set_power_off_at(*s.power_off_at);
  }
};

TEST(KeyWait, MatchesPassByPass) {
  std::mt19937_64 random(1504);
  constexpr uint8_t kValue = 0x20;
  for (int trial = 0; trial < 300; ++trial) {
    const Scenario s = random_scenario(random);
    Machine fast(s);
    Machine stepped(s);
    std::optional<uint16_t> fast_key;
    std::optional<uint16_t> stepped_key;
    try {
      fast_key = fast.pc.wait_key_writing(kBiosDataSegment, s.offset, kValue);
    } catch (const PowerOff&) {
    }
    try {
      stepped_key = stepped_key_wait(stepped.pc, kBiosDataSegment, s.offset, kValue);
    } catch (const PowerOff&) {
    }
    ASSERT_EQ(fast_key, stepped_key) << "trial " << trial;
    ASSERT_EQ(fast.pc.clock().now(), stepped.pc.clock().now()) << "trial " << trial;
    ASSERT_EQ(fast.seen, stepped.seen) << "trial " << trial;
    ASSERT_EQ(fast.pc.keyboard().flag_byte(), stepped.pc.keyboard().flag_byte()) << "trial " << trial;
    ASSERT_EQ(fast.pc.bios_tick_count(), stepped.pc.bios_tick_count()) << "trial " << trial;
    ASSERT_EQ(fast.pc.keyboard().keys_waiting(), stepped.pc.keyboard().keys_waiting()) << "trial " << trial;
  }
}

// The BIOS's read of a key, which skips the spins that find nothing due, against the spin made
// one service call at a time until a key is in the buffer.
TEST(KeyWait, KeyReadMatchesServiceCallByServiceCall) {
  std::mt19937_64 random(1507);
  for (int trial = 0; trial < 300; ++trial) {
    const Scenario s = random_scenario(random);
    Machine fast(s);
    Machine stepped(s);
    std::optional<uint16_t> fast_key;
    bool stepped_got_key = false;
    try {
      fast_key = fast.pc.keyboard().read_key();
    } catch (const PowerOff&) {
    }
    try {
      stepped.pc.clock().service_call();
      while (stepped.pc.keyboard().keys_waiting() == 0) stepped.pc.clock().service_call();
      stepped_got_key = true;
    } catch (const PowerOff&) {
    }
    ASSERT_EQ(fast_key.has_value(), stepped_got_key) << "trial " << trial;
    ASSERT_EQ(fast.pc.clock().now(), stepped.pc.clock().now()) << "trial " << trial;
    ASSERT_EQ(fast.seen, stepped.seen) << "trial " << trial;
    ASSERT_EQ(fast.pc.keyboard().keys_waiting() + (fast_key ? 1 : 0), stepped.pc.keyboard().keys_waiting())
        << "trial " << trial;
  }
}

}  // namespace
}  // namespace pc
