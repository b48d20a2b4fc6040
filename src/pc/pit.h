#pragma once
// The programmable interval timer (8253/8254): channel 0 (system tick and the station's time
// base) and channel 2 (the speaker tone), with the speaker bits of port 0x61.
#include <cstdint>
#include <deque>
#include <functional>

#include "pc/clock.h"

namespace pc {

struct SpeakerInterval {
  StationTime start;
  StationTime end;
  double frequency_hz;
};

class Pit {
 public:
  static constexpr uint16_t kChannel0Port = 0x40;
  static constexpr uint16_t kChannel2Port = 0x42;
  static constexpr uint16_t kControlPort = 0x43;
  static constexpr uint16_t kSpeakerPort = 0x61;

  // Control word fields: SC (bits 7-6), RW (bits 5-4), mode (bits 3-1), BCD (bit 0).
  static constexpr uint8_t kReadWriteLatch = 0;    // RW = 00: counter latch command
  static constexpr uint8_t kReadWriteLowHigh = 3;  // RW = 11: low byte, then high byte
  static constexpr uint8_t kSpeakerGate = 0x01;    // port 0x61 bit 0: timer 2 gate
  static constexpr uint8_t kSpeakerData = 0x02;    // port 0x61 bit 1: speaker data

  explicit Pit(const Clock& clock) : clock_(clock) { reset(); }
  void reset();

  uint8_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);

  // Channel 0 as the hardware shows it now.
  uint16_t channel0_count() const;
  uint32_t channel0_divisor() const { return channels_[0].divisor; }
  bool channel0_output() const;
  // Rising edges of channel 0's output since power-on: the BIOS timer interrupts.
  uint64_t channel0_ticks() const;

  // The first station time at which channel 0's output rises again: the next timer interrupt.
  StationTime time_of_next_channel0_tick() const;
  // True when both reads of a count port return the latched count whatever the time between
  // them: latched, low byte then high byte, the low byte next.
  bool reads_latch_whole(uint16_t port) const {
    if (port < kChannel0Port || port > kChannel2Port) return false;
    const Channel& c = channels_[port - kChannel0Port];
    return c.latched && c.read_write == kReadWriteLowHigh && !c.read_high_next;
  }

  // A counter latch command at station time `when` (not before the clock's present time) and
  // both reads of its count, in the usual case of a channel read low byte then high byte and
  // not latched already: the count at the command, the channel left as the three accesses leave
  // it, in `count`. False otherwise: the caller makes the accesses one by one. (The count comes
  // back through a reference rather than an optional: built in memory byte by byte, the optional
  // cost the station's receive a stalled load on every latch.)
  bool latch_and_read(uint8_t latch_command, uint16_t port, StationTime when, uint16_t& count);
  // True when latch_and_read answers for this command and port, as it will again after it.
  bool latches_and_reads_whole(uint8_t latch_command, uint16_t port) const;

  // A channel's count at `clocks` input clocks, before it is cut to 16 bits (65536 right after
  // a load of 0), and the clock at which its run ends: up to then each clock takes two off it.
  struct CountRun {
    int64_t count;
    int64_t end;
  };
  CountRun count_run_at(uint16_t port, int64_t clocks) const;

  bool speaker_on() const { return speaker_on_; }
  double speaker_frequency_hz() const;
  // The most recent speaker intervals (the live front end plays them).
  const std::deque<SpeakerInterval>& speaker_intervals() const { return speaker_intervals_; }
  void set_speaker_listener(std::function<void(const SpeakerInterval&)> listener) {
    speaker_listener_ = std::move(listener);
  }

 private:
  struct Channel {
    uint32_t divisor = 0x10000;  // 0 written means 65536
    int64_t start_clock = 0;     // input clock at which the count was (re)loaded
    int64_t period_start = 0;    // start_clock + k divisors: the period of the last latch
    uint8_t read_write = kReadWriteLowHigh;
    uint8_t mode = 3;
    bool write_high_next = false;
    uint8_t pending_low = 0;
    bool latched = false;
    uint16_t latch_value = 0;
    bool read_high_next = false;
  };

  int64_t clocks_now() const;
  uint16_t count_of(int channel) const { return count_at(channel, clocks_now()); }
  uint16_t count_at(int channel, int64_t clocks) const;
  // (clocks - start_clock) % divisor, remembering the period it fell in for the next latch.
  int64_t phase_at(Channel& c, int64_t clocks);
  void load(int channel, uint32_t divisor);
  void update_speaker();

  const Clock& clock_;
  Channel channels_[3];
  uint64_t ticks_before_load_ = 0;  // channel-0 output edges counted before its last load
  uint8_t port61_ = 0;
  bool speaker_on_ = false;
  SpeakerInterval current_{};
  std::deque<SpeakerInterval> speaker_intervals_;
  std::function<void(const SpeakerInterval&)> speaker_listener_;
};

}  // namespace pc
