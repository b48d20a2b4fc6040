// The PC's sequences of port writes against the same writes made one by one with out8.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "pc/pc.h"

namespace pc {
namespace {

using PortWrite = Pc::PortWrite;

// What an event sees when it runs: the time and the video registers a pixel write goes through.
using Seen = std::tuple<StationTime, uint8_t, uint8_t, uint8_t, uint8_t>;

struct Scenario {
  CpuModel cpu;
  StationTime start;
  std::vector<std::array<PortWrite, 6>> sequences;
  std::vector<StationTime> events;
  std::vector<int> event_kinds;  // 0 records, 1 also rewrites the bit mask, 2 also powers off
  std::optional<StationTime> power_off_at;
};

PortWrite random_write(std::mt19937_64& random) {
  // Mostly the index and data ports of the sequencer and graphics controller, sometimes a video
  // port that answers nothing, the timer's channel 2 or the serial port's scratch register.
  const uint16_t ports[] = {VgaAdapter::kGraphicsIndex,
                            VgaAdapter::kGraphicsData,
                            VgaAdapter::kSequencerIndex,
                            VgaAdapter::kSequencerData,
                            VgaAdapter::kGraphicsIndex,
                            VgaAdapter::kGraphicsData,
                            0x3C0,
                            Pit::kChannel2Port,
                            Pc::kCom1Base + Uart::kScratch};
  const uint16_t port = ports[random() % std::size(ports)];
  uint8_t value = static_cast<uint8_t>(random());
  if (port == VgaAdapter::kGraphicsIndex) value %= VgaAdapter::kGraphicsRegisterCount;
  return {port, value};
}

Scenario random_scenario(std::mt19937_64& random) {
  Scenario s;
  s.cpu = random() % 3 == 0 ? kSlowCpu : kFastCpu;
  s.start = static_cast<StationTime>(random() % 1'000'000'000ULL);
  const int sequences = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < sequences; ++i) {
    std::array<PortWrite, 6> writes{};
    for (auto& write : writes) write = random_write(random);
    s.sequences.push_back(writes);
  }
  const StationTime span = s.cpu.port_access * 6 * sequences;
  const int events = static_cast<int>(random() % 4);
  for (int i = 0; i < events; ++i) {
    s.events.push_back(s.start + static_cast<StationTime>(random() % span));
    s.event_kinds.push_back(static_cast<int>(random() % 3));
  }
  if (random() % 5 == 0) s.power_off_at = s.start + static_cast<StationTime>(random() % span);
  return s;
}

struct Machine {
  Pc pc;
  std::vector<Seen> seen;
  explicit Machine(const Scenario& s) : pc(PcConfig{s.cpu, true, 1}) {
    pc.clock().advance_to(s.start);
    for (size_t i = 0; i < s.events.size(); ++i) {
      const int kind = s.event_kinds[i];
      pc.clock().at(s.events[i], [this, kind] {
        VgaAdapter& vga = pc.vga();
        seen.emplace_back(pc.clock().now(), vga.read_port(VgaAdapter::kGraphicsIndex),
                          vga.graphics_register(VgaAdapter::kBitMask),
                          vga.graphics_register(VgaAdapter::kMode), vga.map_mask());
        if (kind == 1) vga.write_port(VgaAdapter::kGraphicsData, 0x5A);
        if (kind == 2) pc.clock().request_power_off();
      });
    }
    if (s.power_off_at) pc.clock().set_power_off_at(*s.power_off_at);
  }
  std::vector<uint8_t> registers() {
    std::vector<uint8_t> values;
    for (int i = 0; i < VgaAdapter::kGraphicsRegisterCount; ++i)
      values.push_back(pc.vga().graphics_register(i));
    values.push_back(pc.vga().map_mask());
    values.push_back(pc.vga().read_port(VgaAdapter::kGraphicsIndex));
    values.push_back(pc.vga().read_port(VgaAdapter::kSequencerIndex));
    values.push_back(pc.com1().read(Pc::kCom1Base + Uart::kScratch));
    return values;
  }
};

TEST(PortSequence, MatchesWritesOneByOne) {
  std::mt19937_64 random(1503);
  for (int trial = 0; trial < 2000; ++trial) {
    const Scenario s = random_scenario(random);
    Machine fast(s);
    Machine stepped(s);
    for (const auto& w : s.sequences) {
      bool fast_off = false;
      bool stepped_off = false;
      try {
        fast.pc.out8_each({w[0], w[1], w[2], w[3], w[4], w[5]});
      } catch (const PowerOff&) {
        fast_off = true;
      }
      try {
        for (const PortWrite& write : w) stepped.pc.out8(write.port, write.value);
      } catch (const PowerOff&) {
        stepped_off = true;
      }
      ASSERT_EQ(fast_off, stepped_off) << "trial " << trial;
      ASSERT_EQ(fast.pc.clock().now(), stepped.pc.clock().now()) << "trial " << trial;
      ASSERT_EQ(fast.seen, stepped.seen) << "trial " << trial;
      ASSERT_EQ(fast.registers(), stepped.registers()) << "trial " << trial;
      // The timer's channel 2 took the same bytes at the same times.
      ASSERT_EQ(fast.pc.pit().read(Pit::kChannel2Port), stepped.pc.pit().read(Pit::kChannel2Port))
          << "trial " << trial;
      if (fast_off) break;
    }
  }
}

}  // namespace
}  // namespace pc
