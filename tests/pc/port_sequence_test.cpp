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

// Makes the accesses; true when the PC powered off during them.
template <typename Accesses>
bool powers_off(Accesses&& accesses) {
  try {
    accesses();
    return false;
  } catch (const PowerOff&) {
    return true;
  }
}

TEST(PortSequence, MatchesWritesOneByOne) {
  std::mt19937_64 random(1503);
  for (int trial = 0; trial < 2000; ++trial) {
    const Scenario s = random_scenario(random);
    Machine fast(s);
    Machine stepped(s);
    for (const auto& w : s.sequences) {
      const bool fast_off = powers_off([&] { fast.pc.out8_each({w[0], w[1], w[2], w[3], w[4], w[5]}); });
      const bool stepped_off = powers_off([&] {
        for (const PortWrite& write : w) stepped.pc.out8(write.port, write.value);
      });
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

// The station's masked write to video memory, in one step against the accesses one by one:
// the port writes before, the read that loads the latches, the write, the port writes after.
struct MaskedWrite {
  std::array<PortWrite, 6> before;
  uint16_t segment;
  uint16_t offset;
  uint8_t value;
  std::array<PortWrite, 6> after;
};

struct MaskedScenario {
  Scenario timing;  // cpu, start, events and power-off; its sequences are not used
  std::vector<MaskedWrite> writes;
  std::array<uint8_t, 4> planes;     // the planes' bytes at every address written
  std::array<uint8_t, 3> registers;  // data rotate, set/reset and enable set/reset before
};

MaskedScenario random_masked_scenario(std::mt19937_64& random) {
  MaskedScenario s;
  s.timing = random_scenario(random);
  // Mostly the station's own sequence with a random mask and colour; sometimes random writes
  // (the timer's and serial port's among them) or a byte outside the video window.
  const int writes = static_cast<int>(s.timing.sequences.size());
  for (int i = 0; i < writes; ++i) {
    MaskedWrite w{};
    const bool station_like = random() % 3 != 0;
    const uint8_t mask = static_cast<uint8_t>(random());
    w.before = {{{VgaAdapter::kGraphicsIndex, VgaAdapter::kBitMask},
                 {VgaAdapter::kGraphicsData, mask},
                 {VgaAdapter::kGraphicsIndex, VgaAdapter::kMode},
                 {VgaAdapter::kGraphicsData, 0x0A},
                 {VgaAdapter::kSequencerIndex, VgaAdapter::kMapMask},
                 {VgaAdapter::kSequencerData, 0x0F}}};
    w.after = {{{VgaAdapter::kGraphicsIndex, VgaAdapter::kDataRotate},
                {VgaAdapter::kGraphicsData, 0},
                {VgaAdapter::kGraphicsIndex, VgaAdapter::kBitMask},
                {VgaAdapter::kGraphicsData, 0xFF},
                {VgaAdapter::kGraphicsIndex, VgaAdapter::kMode},
                {VgaAdapter::kGraphicsData, 0}}};
    if (!station_like) {
      for (auto& write : w.before) write = random_write(random);
      for (auto& write : w.after) write = random_write(random);
    }
    const uint16_t segments[] = {0xA000, 0xA000, 0xA000, 0xA000, 0xB800, 0x1000, 0x0040, 0x9FFF};
    w.segment = segments[random() % std::size(segments)];
    w.offset = static_cast<uint16_t>(w.segment == 0x0040 ? 0x6C + random() % 4 : random() % 0x10000);
    w.value = static_cast<uint8_t>(random());
    s.writes.push_back(w);
  }
  for (auto& byte : s.planes) byte = static_cast<uint8_t>(random());
  for (auto& value : s.registers) value = static_cast<uint8_t>(random());
  return s;
}

struct MaskedMachine : Machine {
  explicit MaskedMachine(const MaskedScenario& s) : Machine(s.timing) {
    VgaAdapter& vga = pc.vga();
    for (const MaskedWrite& w : s.writes) {
      const uint32_t address = linear_address(w.segment, w.offset);
      if (address < 0xA0000 || address >= 0xB0000) continue;
      for (int plane = 0; plane < 4; ++plane) vga.set_plane_byte(plane, address - 0xA0000, s.planes[plane]);
    }
    const uint8_t registers[] = {VgaAdapter::kDataRotate, VgaAdapter::kSetReset, VgaAdapter::kEnableSetReset};
    for (size_t i = 0; i < std::size(registers); ++i) {
      vga.write_port(VgaAdapter::kGraphicsIndex, registers[i]);
      vga.write_port(VgaAdapter::kGraphicsData, s.registers[i]);
    }
  }
  // The latches, the planes' bytes and the byte through the bus at an address written.
  std::vector<uint8_t> memory(const MaskedWrite& w) {
    std::vector<uint8_t> values;
    for (int plane = 0; plane < 4; ++plane) values.push_back(pc.vga().latch(plane));
    const uint32_t address = linear_address(w.segment, w.offset);
    for (int plane = 0; plane < 4; ++plane) values.push_back(pc.vga().plane_byte(plane, address));
    if (address < 0xA0000 || address >= 0xB0000) values.push_back(pc.read_linear(address));
    return values;
  }
};

TEST(PortSequence, MaskedVideoWriteMatchesAccessesOneByOne) {
  std::mt19937_64 random(2612);
  for (int trial = 0; trial < 3000; ++trial) {
    const MaskedScenario s = random_masked_scenario(random);
    MaskedMachine fast(s);
    MaskedMachine stepped(s);
    for (const MaskedWrite& w : s.writes) {
      const auto& b = w.before;
      const auto& a = w.after;
      const bool fast_off = powers_off([&] {
        fast.pc.video_read_write({b[0], b[1], b[2], b[3], b[4], b[5]}, w.segment, w.offset, w.value,
                                 {a[0], a[1], a[2], a[3], a[4], a[5]});
      });
      const bool stepped_off = powers_off([&] {
        for (const PortWrite& write : w.before) stepped.pc.out8(write.port, write.value);
        static_cast<void>(stepped.pc.read8(w.segment, w.offset));
        stepped.pc.write8(w.segment, w.offset, w.value);
        for (const PortWrite& write : w.after) stepped.pc.out8(write.port, write.value);
      });
      ASSERT_EQ(fast_off, stepped_off) << "trial " << trial;
      ASSERT_EQ(fast.pc.clock().now(), stepped.pc.clock().now()) << "trial " << trial;
      ASSERT_EQ(fast.seen, stepped.seen) << "trial " << trial;
      ASSERT_EQ(fast.registers(), stepped.registers()) << "trial " << trial;
      ASSERT_EQ(fast.memory(w), stepped.memory(w)) << "trial " << trial;
      if (fast_off) break;
    }
  }
}

}  // namespace
}  // namespace pc
