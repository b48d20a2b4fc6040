#include "pc/pc.h"

#include <algorithm>

#include "pc/video/font8x8.h"

namespace pc {

namespace {
constexpr uint32_t kVgaWindow = 0xA0000;
constexpr uint32_t kHerculesWindow = 0xB0000;
constexpr uint32_t kCgaWindow = 0xB8000;
constexpr uint32_t kRomStart = 0xF0000;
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
  for (uint16_t port = 0; port < kDecodedPorts; ++port) {
    PortOwner owner = PortOwner::kNone;
    if (port == Pit::kChannel0Port || port == Pit::kChannel2Port || port == Pit::kControlPort ||
        port == Pit::kSpeakerPort) {
      owner = PortOwner::kPit;
    } else if (com1_.owns_port(port)) {
      owner = PortOwner::kCom1;
    } else if (com2_.owns_port(port)) {
      owner = PortOwner::kCom2;
    } else if (vga_.owns_port(port)) {
      owner = PortOwner::kVga;
    } else if (hercules_.owns_port(port)) {
      owner = PortOwner::kHercules;
    }
    port_owners_[port] = owner;
  }
  ram_.clear();
  for (size_t i = 0; i < kFont8x8.size(); ++i) {
    ram_.write(linear_address(kFontSegment, kFontOffset) + static_cast<uint32_t>(i), kFont8x8[i]);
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
  switch (owner_of(port)) {
    case PortOwner::kPit:
      return pit_.read(port);
    case PortOwner::kCom1:
      return com1_.read(port);
    case PortOwner::kCom2:
      return com2_.read(port);
    case PortOwner::kVga:
      return vga_.read_port(port);
    case PortOwner::kHercules:
      return hercules_.read_port(port);
    case PortOwner::kNone:
      break;
  }
  return 0xFF;  // nothing answers: the bus floats high
}

void Pc::out8(uint16_t port, uint8_t value) {
  clock_.port_access();
  switch (owner_of(port)) {
    case PortOwner::kPit:
      pit_.write(port, value);
      break;
    case PortOwner::kCom1:
      com1_.write(port, value);
      break;
    case PortOwner::kCom2:
      com2_.write(port, value);
      break;
    case PortOwner::kVga:
      vga_.write_port(port, value);
      break;
    case PortOwner::kHercules:
      hercules_.write_port(port, value);
      break;
    case PortOwner::kNone:
      break;
  }
}

void Pc::out8_each(std::initializer_list<PortWrite> writes) {
  const StationTime cost = clock_.cpu().port_access * static_cast<StationTime>(writes.size());
  if (all_video(writes) && clock_.quiet_through(clock_.now() + cost)) {
    for (const PortWrite& w : writes) vga_.write_port(w.port, w.value);
    clock_.move_quietly_to(clock_.now() + cost);
    return;
  }
  for (const PortWrite& w : writes) out8(w.port, w.value);
}

void Pc::video_read_write_stepped(std::span<const PortWrite> before, uint16_t segment, uint16_t offset,
                                  uint8_t value, std::span<const PortWrite> after) {
  for (const PortWrite& w : before) out8(w.port, w.value);
  static_cast<void>(read8(segment, offset));
  write8(segment, offset, value);
  for (const PortWrite& w : after) out8(w.port, w.value);
}

uint16_t Pc::read_latched_count(uint8_t latch_command, uint16_t count_port) {
  const StationTime access = clock_.cpu().port_access;
  if (clock_.quiet_through(clock_.now() + 3 * access)) {
    uint16_t count;
    if (pit_.latch_and_read(latch_command, count_port, clock_.now() + access, count)) {
      clock_.advance(3 * access);
      return count;
    }
    clock_.advance(access);
    pit_.write(Pit::kControlPort, latch_command);
  } else {
    out8(Pit::kControlPort, latch_command);
  }
  // Once latched, both bytes read the same at any time: with nothing due before the second
  // read, the two reads are just their cost.
  if (pit_.reads_latch_whole(count_port) && clock_.quiet_through(clock_.now() + 2 * access)) {
    const uint8_t low = pit_.read(count_port);
    const uint8_t high = pit_.read(count_port);
    clock_.advance(2 * access);
    return static_cast<uint16_t>(low | high << 8);
  }
  const uint8_t low = in8(count_port);
  const uint8_t high = in8(count_port);
  return static_cast<uint16_t>(low | high << 8);
}

namespace {
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }
}  // namespace

uint16_t Pc::wait_count_elapsed(uint8_t latch_command, uint16_t count_port, uint16_t first, uint16_t counts) {
  const auto elapsed = [first, counts](uint16_t count) {
    return static_cast<uint16_t>(first - count) >= counts;
  };
  const StationTime access = clock_.cpu().port_access;
  const StationTime read = 3 * access;
  for (;;) {
    const StationTime start = clock_.now();
    const StationTime quiet_until = clock_.quiet_until();
    // Read k latches at start + access + k x read; those ending before the next event are quiet.
    const int64_t quiet_reads =
        read > 0 && quiet_until > start && pit_.latches_and_reads_whole(latch_command, count_port)
            ? (quiet_until - 1 - start) / read
            : 0;
    const auto latch_time = [&](int64_t k) { return start + access + k * read; };
    // The first read whose latch falls at or after input clock `clocks`.
    const auto first_read_from = [&](int64_t clocks) {
      return std::max<int64_t>(0, ceil_div(time_of_timer_clock(clocks) - start - access, read));
    };
    int64_t k = 0;
    while (k < quiet_reads) {
      const int64_t clocks = timer_clocks_at(latch_time(k));
      const Pit::CountRun run = pit_.count_run_at(count_port, clocks);
      if (elapsed(static_cast<uint16_t>(run.count))) {
        uint16_t count;
        pit_.latch_and_read(latch_command, count_port, latch_time(k), count);
        clock_.advance_to(start + (k + 1) * read);
        return static_cast<uint16_t>(run.count);
      }
      // Later in the run the count is run.count - 2j at clock clocks + j, below 65536. It has
      // elapsed just above `first` down to first + 65536 - counts (the count wrapped past it),
      // and from first - counts down.
      int64_t next = first_read_from(run.end);
      const int64_t wrapped_from = std::max<int64_t>(1, ceil_div(run.count - (first + 0x10000 - counts), 2));
      const int64_t wrapped_to = floor_div(run.count - first - 1, 2);
      if (wrapped_from <= wrapped_to && clocks + wrapped_from < run.end) {
        const int64_t candidate = first_read_from(clocks + wrapped_from);
        if (timer_clocks_at(latch_time(candidate)) <= clocks + wrapped_to) next = std::min(next, candidate);
      }
      const int64_t below_from = std::max<int64_t>(1, ceil_div(run.count - first + counts, 2));
      if (clocks + below_from < run.end) next = std::min(next, first_read_from(clocks + below_from));
      k = std::max(next, k + 1);
    }
    if (quiet_reads > 0) clock_.advance_to(start + quiet_reads * read);
    // The read that meets the next event, or any read the search does not answer, step by step.
    const uint16_t count = read_latched_count(latch_command, count_port);
    if (elapsed(count)) return count;
  }
}

std::pair<uint16_t, uint16_t> Pc::wait_tick_change(uint16_t segment, uint16_t offset,
                                                   int64_t passes_between) {
  const StationTime pass = clock_.cpu().loop_pass * passes_between;
  const bool reads_tick_word = linear_address(segment, offset) == kTickCountAddress && pass > 0;
  for (;;) {
    if (reads_tick_word) {
      // Pair k reads the word at t0 + k x pass and again one pass later. The pairs before the
      // one that straddles the next timer interrupt read the same word twice and are skipped,
      // as far as the clock is quiet; the pair during which an event falls due is stepped.
      const StationTime start = clock_.now();
      const int64_t same_pairs = (pit_.time_of_next_channel0_tick() - start + pass - 1) / pass - 1;
      const StationTime quiet_until = clock_.quiet_until();
      const int64_t quiet_pairs = quiet_until > start ? (quiet_until - 1 - start) / pass : 0;
      const int64_t skipped = std::min(same_pairs, quiet_pairs);
      if (skipped > 0) {
        clock_.check_power();
        clock_.advance_to(start + skipped * pass);
      }
    }
    const uint16_t before = read16(segment, offset);
    clock_.loop_passes(passes_between);
    const uint16_t after = read16(segment, offset);
    if (before != after) return {before, after};
  }
}

uint16_t Pc::wait_key_writing(uint16_t segment, uint16_t offset, uint8_t value) {
  const StationTime pass = clock_.cpu().service_call;
  // Writing the same value again changes nothing, unless it lands on the tick count.
  const bool rewrite_is_idle = in_plain_ram(linear_address(segment, offset)) && pass > 0;
  for (;;) {
    write8(segment, offset, value);
    if (const auto key = keyboard_.key_available()) return *key;
    if (!rewrite_is_idle) continue;
    // Only a host event brings a key (or changes the byte): the passes that end before the next
    // one are skipped, their first write made as the first of them would make it.
    const StationTime now = clock_.now();
    const StationTime quiet_until = clock_.quiet_until();
    const int64_t quiet_passes = quiet_until > now ? (quiet_until - 1 - now) / pass : 0;
    if (quiet_passes > 0) {
      write8(segment, offset, value);
      clock_.advance_to(now + quiet_passes * pass);
    }
  }
}

uint32_t Pc::bios_tick_count() const {
  const int64_t ticks = static_cast<int64_t>(pit_.channel0_ticks()) + tick_adjust_;
  if (ticks >= 0 && ticks < kTicksPerDay) return static_cast<uint32_t>(ticks);  // before midnight
  return static_cast<uint32_t>(((ticks % kTicksPerDay) + kTicksPerDay) % kTicksPerDay);
}

uint8_t Pc::read_bus(uint32_t address) const {
  if (address >= kTickCountAddress && address < kTickCountAddress + 4) {
    return static_cast<uint8_t>(bios_tick_count() >> (8 * (address - kTickCountAddress)));
  }
  if (address >= kVgaWindow && address < kHerculesWindow) {
    return const_cast<VgaAdapter&>(vga_).read_memory(address - kVgaWindow);
  }
  if (address >= kHerculesWindow && address < kCgaWindow)
    return hercules_.read_memory(address - kHerculesWindow);
  if (address >= kCgaWindow && address < 0xC0000) return cga_.read_memory(address - kCgaWindow);
  return ram_.read(address);
}

void Pc::write_block(uint16_t segment, uint16_t offset, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const uint32_t start = linear_address(segment, offset);
  if (offset + bytes.size() <= 0x10000 && start >= kVgaWindow && start + bytes.size() <= kHerculesWindow) {
    clock_.check_power();
    vga_.write_memory_block(start - kVgaWindow, bytes);
    return;
  }
  for (size_t i = 0; i < bytes.size(); ++i) write8(segment, static_cast<uint16_t>(offset + i), bytes[i]);
}

void Pc::write_bus(uint32_t address, uint8_t value) {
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
    ram_.write(address, value);  // the ROM ignores writes
  }
}

uint16_t Pc::read16(uint16_t segment, uint16_t offset) {
  clock_.check_power();
  const uint32_t address = linear_address(segment, offset);
  // A word within the tick count: both bytes from the one count of this instant.
  if (const uint32_t byte = (address & 0xFFFFF) - kTickCountAddress; byte <= 2)
    return static_cast<uint16_t>(bios_tick_count() >> (8 * byte));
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
