#include "pc/pc.h"

#include "pc/font8x8.h"

namespace pc {

namespace {
constexpr uint32_t kVgaWindow = 0xA0000;
constexpr uint32_t kHerculesWindow = 0xB0000;
constexpr uint32_t kCgaWindow = 0xB8000;
constexpr uint32_t kRomStart = 0xF0000;
constexpr uint32_t kTickCountAddress = 0x0400 + kBdaTickCount;
constexpr uint32_t kTicksPerDay = 0x1800B0;  // the BIOS rolls its count over at midnight
}  // namespace

Pc::Pc(const PcConfig& config)
    : config_(config),
      clock_(config.cpu),
      pit_(clock_),
      com1_(clock_, kCom1Base),
      com2_(clock_, kCom2Base),
      video_bios_(*this),
      keyboard_(*this),
      mouse_(*this, config.mouse_installed),
      dos_(*this) {
  power_on();
}

void Pc::power_on() {
  ram_.clear();
  for (size_t i = 0; i < kFont8x8.size(); ++i) {
    ram_[linear_address(kFontSegment, kFontOffset) + static_cast<uint32_t>(i)] = kFont8x8[i];
  }
  pit_.reset();
  com1_.reset();
  com2_.reset();
  interface_uart().attach(&interface_box_);
  vga_.reset();
  cga_.reset();
  hercules_.reset();
  video_bios_.reset();
  keyboard_.reset();
  mouse_.reset_hardware();
  dos_.reset();
}

uint8_t Pc::in8(uint16_t port) {
  clock_.port_access();
  if (port == Pit::kChannel0Port || port == Pit::kChannel2Port || port == Pit::kControlPort ||
      port == Pit::kSpeakerPort)
    return pit_.read(port);
  if (com1_.owns_port(port)) return com1_.read(port);
  if (com2_.owns_port(port)) return com2_.read(port);
  if (vga_.owns_port(port)) return vga_.read_port(port);
  if (hercules_.owns_port(port)) return hercules_.read_port(port);
  return 0xFF;  // nothing answers: the bus floats high
}

void Pc::out8(uint16_t port, uint8_t value) {
  clock_.port_access();
  if (port == Pit::kChannel0Port || port == Pit::kChannel2Port || port == Pit::kControlPort ||
      port == Pit::kSpeakerPort) {
    pit_.write(port, value);
  } else if (com1_.owns_port(port)) {
    com1_.write(port, value);
  } else if (com2_.owns_port(port)) {
    com2_.write(port, value);
  } else if (vga_.owns_port(port)) {
    vga_.write_port(port, value);
  } else if (hercules_.owns_port(port)) {
    hercules_.write_port(port, value);
  }
}

uint32_t Pc::bios_tick_count() const {
  const int64_t ticks = static_cast<int64_t>(pit_.channel0_ticks()) + tick_adjust_;
  return static_cast<uint32_t>(((ticks % kTicksPerDay) + kTicksPerDay) % kTicksPerDay);
}

uint8_t Pc::read_linear(uint32_t address) const {
  address &= 0xFFFFF;
  if (address >= kTickCountAddress && address < kTickCountAddress + 4) {
    return static_cast<uint8_t>(bios_tick_count() >> (8 * (address - kTickCountAddress)));
  }
  if (address >= kVgaWindow && address < kHerculesWindow) {
    return const_cast<VgaAdapter&>(vga_).read_memory(address - kVgaWindow);
  }
  if (address >= kHerculesWindow && address < kCgaWindow) return hercules_.read_memory(address - kHerculesWindow);
  if (address >= kCgaWindow && address < 0xC0000) return cga_.read_memory(address - kCgaWindow);
  return ram_[address];
}

void Pc::write_linear(uint32_t address, uint8_t value) {
  address &= 0xFFFFF;
  if (address >= kTickCountAddress && address < kTickCountAddress + 4) {
    const int shift = 8 * static_cast<int>(address - kTickCountAddress);
    const uint32_t old_count = bios_tick_count();
    const uint32_t new_count = (old_count & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    tick_adjust_ += static_cast<int64_t>(new_count) - static_cast<int64_t>(old_count);
    return;
  }
  if (address >= kVgaWindow && address < kHerculesWindow) {
    vga_.write_memory(address - kVgaWindow, value);
  } else if (address >= kHerculesWindow && address < kCgaWindow) {
    hercules_.write_memory(address - kHerculesWindow, value);
  } else if (address >= kCgaWindow && address < 0xC0000) {
    cga_.write_memory(address - kCgaWindow, value);
  } else if (address < kRomStart) {
    ram_[address] = value;  // the ROM ignores writes
  }
}

uint8_t Pc::read8(uint16_t segment, uint16_t offset) {
  clock_.check_power();
  return read_linear(linear_address(segment, offset));
}

void Pc::write8(uint16_t segment, uint16_t offset, uint8_t value) {
  clock_.check_power();
  write_linear(linear_address(segment, offset), value);
}

uint16_t Pc::read16(uint16_t segment, uint16_t offset) {
  clock_.check_power();
  const uint32_t address = linear_address(segment, offset);
  return static_cast<uint16_t>(read_linear(address) | (read_linear(address + 1) << 8));
}

void Pc::write16(uint16_t segment, uint16_t offset, uint16_t value) {
  clock_.check_power();
  const uint32_t address = linear_address(segment, offset);
  write_linear(address, static_cast<uint8_t>(value));
  write_linear(address + 1, static_cast<uint8_t>(value >> 8));
}

uint8_t Pc::printer_status(uint16_t number) {
  clock_.service_call();
  if (number != 0) return Printer::kPaperOut;
  return printer_.status();
}

}  // namespace pc
