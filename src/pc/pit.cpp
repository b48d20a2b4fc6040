#include "pc/pit.h"

namespace pc {

namespace {
constexpr size_t kKeptSpeakerIntervals = 256;
constexpr int64_t kPeriodsStepped = 4;  // further than this from the last latch, divide

// Mode 3 count at `phase` input clocks into a period of D clocks (|phase| < D, negative before
// the load). Even divisors count D, D-2, ... 2 in each half of the square wave; odd ones count
// D-1, D-3, ... down to 0 in the high half and to 2 in the low half, as the 8254 does.
uint16_t square_wave_count_in_period(int64_t d, int64_t phase) {
  if (d % 2 == 0) {
    const int64_t half = d / 2;
    // phase % half, without the division: the period holds two halves.
    const int64_t within = phase >= half ? phase - half : phase <= -half ? phase + half : phase;
    return static_cast<uint16_t>((d - 2 * within) & 0xFFFF);
  }
  const int64_t high_half = (d + 1) / 2;
  if (phase >= high_half) phase -= high_half;
  return static_cast<uint16_t>((d - 1 - 2 * phase) & 0xFFFF);
}

// Mode 3 count after n input clocks since the load.
uint16_t square_wave_count(uint32_t divisor, int64_t n) {
  const int64_t d = divisor;
  return square_wave_count_in_period(d, n % d);
}
}  // namespace

void Pit::reset() {
  for (auto& channel : channels_) channel = Channel{};
  // As the BIOS leaves it: channel 0 in mode 3 over the full range since power-on.
  channels_[0].start_clock = 0;
  ticks_before_load_ = 0;
  port61_ = 0;
  speaker_on_ = false;
  speaker_intervals_.clear();
}

int64_t Pit::clocks_now() const { return timer_clocks_at(clock_.now()); }

uint16_t Pit::count_at(int channel, int64_t clocks) const {
  const Channel& c = channels_[channel];
  return square_wave_count(c.divisor, clocks - c.start_clock);
}

uint16_t Pit::channel0_count() const { return count_of(0); }

bool Pit::channel0_output() const {
  const Channel& c = channels_[0];
  const int64_t phase = (clocks_now() - c.start_clock) % c.divisor;
  return phase < static_cast<int64_t>((c.divisor + 1) / 2);
}

uint64_t Pit::channel0_ticks() const {
  const Channel& c = channels_[0];
  return ticks_before_load_ + static_cast<uint64_t>((clocks_now() - c.start_clock) / c.divisor);
}

StationTime Pit::time_of_next_channel0_tick() const {
  const Channel& c = channels_[0];
  const int64_t periods = (clocks_now() - c.start_clock) / c.divisor;
  return time_of_timer_clock(c.start_clock + (periods + 1) * c.divisor);
}

bool Pit::latches_and_reads_whole(uint8_t latch_command, uint16_t port) const {
  if (port < kChannel0Port || port > kChannel2Port) return false;
  const int index = port - kChannel0Port;
  const Channel& c = channels_[index];
  const bool latch_of_this_channel =
      (latch_command >> 6) == index && ((latch_command >> 4) & 3) == kReadWriteLatch;
  return latch_of_this_channel && !c.latched && c.read_write == kReadWriteLowHigh;
}

Pit::CountRun Pit::count_run_at(uint16_t port, int64_t clocks) const {
  const Channel& c = channels_[port - kChannel0Port];
  const int64_t d = c.divisor;
  const int64_t phase = (clocks - c.start_clock) % d;
  if (d % 2 == 0) {
    const int64_t half = d / 2;
    const int64_t position = phase % half;
    return {d - 2 * position, clocks + half - position};
  }
  // Odd divisors: the high half is one clock longer than the low one.
  const int64_t high_half = (d + 1) / 2;
  const bool high = phase < high_half;
  const int64_t position = high ? phase : phase - high_half;
  const int64_t length = high ? high_half : d - high_half;
  return {d - 1 - 2 * position, clocks + length - position};
}

int64_t Pit::phase_at(Channel& c, int64_t clocks) {
  // The station latches the count many times a period, in time order: from the start of the
  // period the last latch fell in, a step or two finds the phase without a division.
  const int64_t d = c.divisor;
  int64_t into = clocks - c.period_start;
  if (into >= 0 && into < kPeriodsStepped * d) {
    while (into >= d) {
      into -= d;
      c.period_start += d;
    }
    return into;
  }
  const int64_t n = clocks - c.start_clock;
  const int64_t phase = n % d;
  if (n >= 0) c.period_start = clocks - phase;
  return phase;
}

bool Pit::latch_and_read(uint8_t latch_command, uint16_t port, StationTime when, uint16_t& count) {
  if (!latches_and_reads_whole(latch_command, port)) return false;
  Channel& c = channels_[port - kChannel0Port];
  c.latch_value = square_wave_count_in_period(c.divisor, phase_at(c, timer_clocks_at(when)));
  c.read_high_next = false;
  count = c.latch_value;
  return true;
}

void Pit::load(int channel, uint32_t divisor) {
  Channel& c = channels_[channel];
  if (channel == 0) {
    // Loading sets the output high again; from low that is one more interrupt edge.
    ticks_before_load_ = channel0_ticks() + (channel0_output() ? 0 : 1);
  }
  c.divisor = divisor == 0 ? 0x10000 : divisor;
  c.start_clock = clocks_now();
  c.period_start = c.start_clock;
  if (channel == 2) update_speaker();
}

uint8_t Pit::read(uint16_t port) {
  if (port == kSpeakerPort) return port61_;
  if (port == kControlPort) return 0xFF;
  const int index = port - kChannel0Port;
  Channel& c = channels_[index];
  const uint16_t value = c.latched ? c.latch_value : count_of(index);
  uint8_t result;
  if (c.read_write == 1) {
    result = static_cast<uint8_t>(value);
    c.latched = false;
  } else if (c.read_write == 2) {
    result = static_cast<uint8_t>(value >> 8);
    c.latched = false;
  } else if (!c.read_high_next) {
    result = static_cast<uint8_t>(value);
    c.read_high_next = true;
  } else {
    result = static_cast<uint8_t>(value >> 8);
    c.read_high_next = false;
    c.latched = false;
  }
  return result;
}

void Pit::write(uint16_t port, uint8_t value) {
  if (port == kSpeakerPort) {
    port61_ = value;
    update_speaker();
    return;
  }
  if (port == kControlPort) {
    const int index = value >> 6;
    if (index == 3) return;  // read-back command: not used on this PC
    Channel& c = channels_[index];
    const uint8_t read_write = (value >> 4) & 3;
    if (read_write == kReadWriteLatch) {
      if (!c.latched) {
        c.latch_value = square_wave_count_in_period(c.divisor, phase_at(c, clocks_now()));
        c.latched = true;
        c.read_high_next = false;
      }
      return;
    }
    c.read_write = read_write;
    c.mode = (value >> 1) & 7;
    c.write_high_next = false;
    c.read_high_next = false;
    c.latched = false;
    return;
  }
  const int index = port - kChannel0Port;
  Channel& c = channels_[index];
  if (c.read_write == 1) {
    load(index, value);
  } else if (c.read_write == 2) {
    load(index, static_cast<uint32_t>(value) << 8);
  } else if (!c.write_high_next) {
    c.pending_low = value;
    c.write_high_next = true;
  } else {
    c.write_high_next = false;
    load(index, c.pending_low | (static_cast<uint32_t>(value) << 8));
  }
}

double Pit::speaker_frequency_hz() const { return static_cast<double>(kTimerInputHz) / channels_[2].divisor; }

void Pit::update_speaker() {
  const bool on = (port61_ & (kSpeakerGate | kSpeakerData)) == (kSpeakerGate | kSpeakerData);
  const StationTime now = clock_.now();
  if (speaker_on_ && (!on || speaker_frequency_hz() != current_.frequency_hz)) {
    current_.end = now;
    speaker_intervals_.push_back(current_);
    if (speaker_intervals_.size() > kKeptSpeakerIntervals) speaker_intervals_.pop_front();
    if (speaker_listener_) speaker_listener_(current_);
    speaker_on_ = false;
  }
  if (on && !speaker_on_) {
    current_ = SpeakerInterval{now, now, speaker_frequency_hz()};
    speaker_on_ = true;
  }
}

}  // namespace pc
