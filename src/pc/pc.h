#pragma once
// The virtual PC the station runs on: one clock, the bus (ports and memory), the devices and
// the firmware services. The host builds it, attaches the outside world and powers it off.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "pc/box/interface_box.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/mouse_driver.h"
#include "pc/pit.h"
#include "pc/printer.h"
#include "pc/uart.h"
#include "pc/video/cga_adapter.h"
#include "pc/video/hercules_adapter.h"
#include "pc/video/vga_adapter.h"
#include "pc/video/video_bios.h"

namespace pc {

struct PcConfig {
  CpuModel cpu = kFastCpu;
  bool mouse_installed = true;
  int interface_port = 1;  // the COM port the radio interface box is plugged into
};

// What the host may watch; every hook is optional.
struct PcObserver {
  std::function<void(CursorPosition, std::string_view)> string_output;   // DOS 09h, cursor before
  std::function<void(uint8_t)> mode_set;                                 // video BIOS 00h
  std::function<void(std::string_view name, bool created)> file_opened;  // DOS 3Dh and 5Bh
  std::function<void(std::string_view name)> file_deleted;               // DOS 41h
  std::function<void(std::string_view name)> save_failed;  // the station's F9 could not keep its picture
};

class Pc {
 public:
  static constexpr uint16_t kCom1Base = 0x3F8;
  static constexpr uint16_t kCom2Base = 0x2F8;

  explicit Pc(const PcConfig& config = {});
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // The processor's bus. Every port access costs station time; memory access does not.
  uint8_t in8(uint16_t port);
  void out8(uint16_t port, uint8_t value);
  struct PortWrite {
    uint16_t port;
    uint8_t value;
  };
  // Port writes one after another, exactly as out8 one by one: the same values reach the same
  // devices at the same station times, with the same events and power-off. Writes all to the
  // video adapter's registers, which keep no time, are charged as one where the clock is quiet
  // through them.
  void out8_each(std::initializer_list<PortWrite> writes);
  // The station's masked write to video memory: the port writes `before`, a read of the byte at
  // segment:offset whose value is not used (it loads the adapter's latches), the write of `value`
  // to it and the port writes `after`, exactly as made one by one. Done in one step when all the
  // port writes go to the video adapter's registers, the byte is in its window and the clock is
  // quiet through them.
  void video_read_write(std::initializer_list<PortWrite> before, uint16_t segment, uint16_t offset,
                        uint8_t value, std::initializer_list<PortWrite> after) {
    const uint32_t address = linear_address(segment, offset);
    const StationTime cost =
        clock_.cpu().port_access * static_cast<StationTime>(before.size() + after.size());
    // Memory access costs no time: with nothing due through the port writes, the whole sequence
    // is its register stores, the latches loaded, the byte written, and its cost at once.
    if (before.size() <= kQuickVideoWrites && after.size() <= kQuickVideoWrites && address >= kVideoWindows &&
        address < kVideoWindows + VgaAdapter::kPlaneBytes && all_video(before) && all_video(after) &&
        clock_.quiet_through(clock_.now() + cost)) {
      // Every write is read before the first register store, which (a byte store) could to the
      // compiler change what the lists hold: the station's constant ports and indexes then
      // become straight-line stores.
      std::array<PortWrite, kQuickVideoWrites> first;
      std::array<PortWrite, kQuickVideoWrites> last;
#pragma GCC unroll 8
      for (size_t i = 0; i < before.size(); ++i) first[i] = before.begin()[i];
#pragma GCC unroll 8
      for (size_t i = 0; i < after.size(); ++i) last[i] = after.begin()[i];
#pragma GCC unroll 8
      for (size_t i = 0; i < before.size(); ++i) vga_.write_port(first[i].port, first[i].value);
      vga_.load_latches(address - kVideoWindows);
      vga_.write_memory(address - kVideoWindows, value);
#pragma GCC unroll 8
      for (size_t i = 0; i < after.size(); ++i) vga_.write_port(last[i].port, last[i].value);
      clock_.move_quietly_to(clock_.now() + cost);
      return;
    }
    video_read_write_stepped(before, segment, offset, value, after);
  }
  // The station's read of a timer channel: the counter latch command to port 0x43, then the low
  // and the high byte of the latched count. Three port accesses with their costs, events and
  // power-off exactly as one by one; done in one step when nothing can happen between them.
  uint16_t read_latched_count(uint8_t latch_command, uint16_t count_port);
  // The station's timed pause: read_latched_count again and again until the count has gone
  // `counts` below `first` (as 16-bit words: first - count >= counts). Returns the last count
  // read; time, events, power-off and the channel's state exactly as read by read. The reads
  // before the next event are searched run by run of the count-down instead of one by one.
  uint16_t wait_count_elapsed(uint8_t latch_command, uint16_t count_port, uint16_t first, uint16_t counts);
  // The station's wait for the BIOS tick count to move on: read the tick word, spend
  // `passes_between` loop passes, read it again, until the two differ. Returns the last two
  // words read; time, events and power-off exactly as pass by pass, the quiet stretch computed
  // from the time of the next timer interrupt.
  std::pair<uint16_t, uint16_t> wait_tick_change(uint16_t segment, uint16_t offset, int64_t passes_between);
  // The station's wait in key mode: write `value` to the byte at segment:offset, then ask the
  // keyboard BIOS whether a key waits (one service call), until one does. Returns the key, left
  // in the buffer. Time, events and power-off exactly as pass by pass; the passes before the
  // next event, in which nothing can bring a key, are charged at once.
  uint16_t wait_key_writing(uint16_t segment, uint16_t offset, uint8_t value);
  uint8_t read8(uint16_t segment, uint16_t offset) {
    clock_.check_power();
    return read_linear(linear_address(segment, offset));
  }
  void write8(uint16_t segment, uint16_t offset, uint8_t value) {
    clock_.check_power();
    write_linear(linear_address(segment, offset), value);
  }
  // Bytes written one after the other from segment:offset on (the offset wrapping within the
  // segment), each as write8 writes it; a block inside the VGA window goes to it at once.
  void write_block(uint16_t segment, uint16_t offset, std::span<const uint8_t> bytes);
  uint16_t read16(uint16_t segment, uint16_t offset);  // one consistent word, as one instruction
  void write16(uint16_t segment, uint16_t offset, uint16_t value);
  // Plain RAM below the video windows is answered here; the tick count, the adapters' windows
  // and the ROM by the bus.
  uint8_t read_linear(uint32_t address) const {
    address &= 0xFFFFF;
    return in_plain_ram(address) ? ram_.read(address) : read_bus(address);
  }
  void write_linear(uint32_t address, uint8_t value) {
    address &= 0xFFFFF;
    if (in_plain_ram(address)) {
      ram_.write(address, value);
    } else {
      write_bus(address, value);
    }
  }
  // The station masks interrupts around its timed reads (CLI ... STI). This PC holds nothing
  // back meanwhile: the BIOS tick count follows from station time and the host's events come
  // between accesses either way, so both cost no time and change nothing.
  void disable_interrupts() {}
  void enable_interrupts() {}

  // The BIOS tick count at 0040:006C, as the timer interrupt keeps it.
  uint32_t bios_tick_count() const;

  // Printer BIOS (INT 17h) function 02h: status of printer `number` (0 = LPT1), AH.
  uint8_t printer_status(uint16_t number);

  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  Pit& pit() { return pit_; }
  const Pit& pit() const { return pit_; }
  Uart& com1() { return com1_; }
  Uart& com2() { return com2_; }
  Uart& interface_uart() { return config_.interface_port == 2 ? com2_ : com1_; }
  InterfaceBox& interface_box() { return interface_box_; }
  VgaAdapter& vga() { return vga_; }
  const VgaAdapter& vga() const { return vga_; }
  CgaAdapter& cga() { return cga_; }
  const CgaAdapter& cga() const { return cga_; }
  HerculesAdapter& hercules() { return hercules_; }
  const HerculesAdapter& hercules() const { return hercules_; }
  VideoBios& video_bios() { return video_bios_; }
  const VideoBios& video_bios() const { return video_bios_; }
  Keyboard& keyboard() { return keyboard_; }
  const Keyboard& keyboard() const { return keyboard_; }
  MouseDriver& mouse() { return mouse_; }
  const MouseDriver& mouse() const { return mouse_; }
  Dos& dos() { return dos_; }
  Printer& printer() { return printer_; }
  PcObserver& observer() { return observer_; }
  const PcConfig& config() const { return config_; }

 private:
  void power_on();
  static constexpr uint32_t kTickCountAddress = 0x0400 + kBdaTickCount;
  static constexpr uint32_t kVideoWindows = 0xA0000;  // from here up the adapters and the ROM
  static constexpr bool in_plain_ram(uint32_t address) {
    return address < kVideoWindows && address - kTickCountAddress >= 4;
  }
  uint8_t read_bus(uint32_t address) const;
  void write_bus(uint32_t address, uint8_t value);
  // Which device answers each port below 0x400.
  enum class PortOwner : uint8_t { kNone, kPit, kCom1, kCom2, kVga, kHercules };
  PortOwner owner_of(uint16_t port) const {
    return port < kDecodedPorts ? port_owners_[port] : PortOwner::kNone;
  }
  static constexpr uint16_t kDecodedPorts = 0x400;  // the devices of this PC all sit below 0x400
  // The video adapter's registers answer the same ports whatever else the PC holds.
  static bool all_video(std::initializer_list<PortWrite> writes) {
    bool all = true;
    for (const PortWrite& w : writes) all &= VgaAdapter::owns_port(w.port);
    return all;
  }
  static constexpr size_t kQuickVideoWrites = 8;  // port writes on either side of a quick masked write
  // The masked write access by access: each port write as out8, the byte read, the byte written.
  void video_read_write_stepped(std::span<const PortWrite> before, uint16_t segment, uint16_t offset,
                                uint8_t value, std::span<const PortWrite> after);

  PcConfig config_;
  Clock clock_;
  Ram ram_;
  Pit pit_;
  Uart com1_;
  Uart com2_;
  InterfaceBox interface_box_;
  VgaAdapter vga_;
  CgaAdapter cga_;
  HerculesAdapter hercules_;
  VideoBios video_bios_;
  Keyboard keyboard_;
  MouseDriver mouse_;
  Dos dos_;
  Printer printer_;
  PcObserver observer_;
  std::array<PortOwner, kDecodedPorts> port_owners_{};
  int64_t tick_adjust_ = 0;  // what the program has written over the tick count
};

}  // namespace pc
