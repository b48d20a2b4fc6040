#pragma once
// 8250-compatible UART: the registers the station uses, the modem-status delta bits, and the
// transmitter's holding and shift registers with their real timing. What is on the other end
// of the cable is a UartPeer; the UART does not know what drives CTS.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "pc/clock.h"

namespace pc {

// One change of TXD: the line goes to space (true) or mark (false) at `when`.
struct LineChange {
  StationTime when;
  bool space;
};

// A line change in one word, as the UART hands its changes over: when x 2, plus 1 for space.
// The UART's times are never negative.
constexpr int64_t line_change_word(StationTime when, bool space) { return when * 2 + (space ? 1 : 0); }
constexpr LineChange line_change_of_word(int64_t word) { return LineChange{word >> 1, (word & 1) != 0}; }

class UartPeer {
 public:
  virtual ~UartPeer() = default;
  // The first change of CTS or DSR strictly after `after`, or a time past `limit` if there is
  // none up to `limit`. The peer may need to wait for audio to arrive to answer.
  virtual StationTime next_line_change_after(StationTime after, StationTime limit) = 0;
  // Modem control register written (bit 0 DTR, bit 1 RTS).
  virtual void modem_control_changed(StationTime when, uint8_t modem_control) = 0;
  // TXD: the line goes to space (true) or mark (false) at `when`. Called in time order.
  virtual void transmit_line_changed(StationTime when, bool space) = 0;
  // The UART's changes waiting to be passed on (a few characters' worth), as words
  // (line_change_word): in time order, after every change reported before, and each to the level
  // other than the one before it in the same call. A peer that keeps a timeline takes them in one
  // go; by default each goes to transmit_line_changed.
  virtual void transmit_line_change_words(std::span<const int64_t> words) {
    for (const int64_t word : words) {
      const LineChange change = line_change_of_word(word);
      transmit_line_changed(change.when, change.space);
    }
  }
  // Up to when the line's changes are known without waiting (a sound card captures in buffers).
  virtual StationTime known_until() { return INT64_MAX; }
  // What next_line_change_after(after, limit) answers, when the line is known without waiting up
  // to `limit`; kNotKnown when it is not. The UART's quiet poll asks this once a poll.
  static constexpr StationTime kNotKnown = std::numeric_limits<StationTime>::min();
  virtual StationTime next_known_line_change_after(StationTime after, StationTime limit) {
    return known_until() < limit ? kNotKnown : next_line_change_after(after, limit);
  }
};

class Uart {
 public:
  // Register offsets from the base port.
  static constexpr uint16_t kTransmitHolding = 0;  // THR (RBR on read); DLL while DLAB is set
  static constexpr uint16_t kInterruptEnable = 1;  // IER; DLM while DLAB is set
  static constexpr uint16_t kInterruptIdent = 2;   // IIR, read only
  static constexpr uint16_t kLineControl = 3;      // LCR
  static constexpr uint16_t kModemControl = 4;     // MCR
  static constexpr uint16_t kLineStatus = 5;       // LSR
  static constexpr uint16_t kModemStatus = 6;      // MSR
  static constexpr uint16_t kScratch = 7;          // SCR

  // LCR: bits 1-0 word length - 5, bit 2 extra stop bit, bit 3 parity on, bit 4 even parity,
  // bit 5 stick parity, bit 6 break, bit 7 divisor latch access.
  static constexpr uint8_t kWordLengthMask = 0x03;
  static constexpr uint8_t kExtraStopBit = 0x04;
  static constexpr uint8_t kParityEnable = 0x08;
  static constexpr uint8_t kEvenParity = 0x10;
  static constexpr uint8_t kStickParity = 0x20;
  static constexpr uint8_t kSetBreak = 0x40;
  static constexpr uint8_t kDivisorLatchAccess = 0x80;

  static constexpr uint8_t kDtr = 0x01;                 // MCR bit 0
  static constexpr uint8_t kRts = 0x02;                 // MCR bit 1
  static constexpr uint8_t kModemControlMask = 0x1F;    // bits 7-5 read back as 0
  static constexpr uint8_t kHoldingEmpty = 0x20;        // LSR bit 5
  static constexpr uint8_t kTransmitterEmpty = 0x40;    // LSR bit 6
  static constexpr uint8_t kDeltaCts = 0x01;            // MSR bit 0
  static constexpr uint8_t kDeltaDsr = 0x02;            // MSR bit 1
  static constexpr uint8_t kClearToSend = 0x10;         // MSR bit 4: the CTS level
  static constexpr uint8_t kNoInterruptPending = 0x01;  // IIR bit 0
  static constexpr int64_t kClockHz = 1843200;          // the UART crystal
  static constexpr int kClocksPerBit = 16;              // the baud generator runs at 16x

  static constexpr StationTime kNoChange = std::numeric_limits<StationTime>::max();

  Uart(Clock& clock, uint16_t base_port) : clock_(clock), base_port_(base_port) { reset(); }
  void reset();
  void attach(UartPeer* peer) {
    pass_on_changes();
    peer_ = peer;
  }

  uint16_t base_port() const { return base_port_; }
  bool owns_port(uint16_t port) const { return port >= base_port_ && port < base_port_ + 8; }
  // Port access at the clock's present time (the caller has charged its cost).
  uint8_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);

  // The interface's poll of the modem status: one write of 0 to the MSR, then reads until a
  // delta bit shows or `budget` reads are used up. Returns the budget left (0: time-out; a
  // change first seen on the last read also leaves 0). Computed from the next line change
  // rather than read by read; time advances exactly as the reads would advance it.
  // A budget of 0 makes the write only.
  uint16_t poll_modem_status(uint16_t budget);

  // Reads the line status register until one of `mask`'s bits is set and returns that read.
  // Computed from the end of the character being shifted, with the station time and the line
  // that reading read by read would give.
  uint8_t wait_line_status(uint8_t mask);

  // The station's send of a character: the line status read until the holding register is
  // empty, then the character written to the holding register with the port access it costs,
  // exactly as wait_line_status and the port write one after the other, without going through
  // the bus's dispatch.
  void send_character(uint8_t value);

  uint8_t modem_control() const { return modem_control_; }
  uint16_t divisor() const { return divisor_; }
  uint8_t line_control() const { return line_control_; }
  // Bit time in nanoseconds (fractional) from the divisor.
  double bit_time_ns() const;
  // TXD as it is now (true: space), once reported to the peer.
  bool transmit_line_space() {
    update_transmit_line();
    return line_space_;
  }
  // Reports to the peer every TXD change up to the clock's present time. Register accesses and
  // a reset do this themselves; the station's send (send_character, wait_line_status) reports
  // the changes of characters that have ended a few characters at a time (each character at
  // once while the clock is paced). Call it before InterfaceBox::flush_transmit at the end of
  // a run.
  void update_transmit_line() { report_line_through(clock_.now()); }

 private:
  // Tests switch on reporting_each_change_ through it (tests/support/uart_seam.h).
  friend struct UartTestSeam;

  // One character as it leaves the shift register: start, data, parity, stop.
  struct Frame {
    uint16_t mark_bits = 0;  // bit i set: bit time i is mark; the last one is the stop bit
    int bit_count = 0;       // start + data + parity + the stop bit
    int half_bits = 0;       // whole length in half bit times (1.5 stop bits are possible)
    // The bits at which the level changes, from a mark line before the start bit: four bits
    // each, the first lowest (the start bit, 0, always first).
    uint64_t change_bits = 0;
    int change_count = 0;
  };

  Frame frame_for(uint8_t value) const;
  // The frame of every character under the line control register as it is now.
  void update_frames();
  // The length of a character under the line control register and the run's divisor.
  void update_character_steps();
  uint32_t effective_divisor() const { return divisor_ == 0 ? 0x10000u : divisor_; }
  // A run starts at `when` under the divisor as it is now.
  void start_run(StationTime when);
  // The station time `half_bits` half bit times after the start of the character shifting.
  StationTime character_time(int half_bits) const {
    const HalfBitOffset& offset = half_bit_offsets_[static_cast<size_t>(half_bits)];
    return character_start_ + offset.whole +
           static_cast<StationTime>(character_start_remainder_ + offset.remainder >= kHalfBitDenominator);
  }
  // LSR as a read now gives it, once the transmitter has been advanced to now.
  uint8_t line_status() const {
    uint8_t status = 0;
    if (!holding_full_) status |= kHoldingEmpty;
    if (!holding_full_ && !shifting_) status |= kTransmitterEmpty;
    return status;
  }
  void start_character(uint8_t value, StationTime when);
  // The station time of the status read that finds the holding register empty, for reads
  // `read_ns` apart from now on.
  StationTime empty_holding_read_time(StationTime read_ns) const;
  // THR written (the divisor's low byte while the latch is open), the transmitter advanced to now.
  void write_holding(uint8_t value, StationTime now);
  void set_line(StationTime when);
  // The changes of the character in the shift register from next_bit_ on that start by `upto`,
  // added to those waiting to be passed on.
  void report_bits_through(StationTime upto);
  // The whole character in the shift register, from a mark line and with no break, added to the
  // changes waiting: the frame's changes, space first.
  void report_whole_character();
  // The holding register's character moves into the shift register as the one there ends.
  void shift_holding_in();
  // The changes waiting go to the peer in one call.
  void pass_on_changes();
  // They go when a character more might not fit, or at once while the clock is paced (the
  // sound card wants each character's as soon as it is known).
  void pass_on_changes_when_due() {
    if (pending_count_ > pending_words_.size() - kMostChangesPerCharacter || clock_.paced())
      pass_on_changes();
  }
  // Every change up to `upto` reported, the transmitter advanced to it.
  void report_line_through(StationTime upto);
  // The character in the shift register has ended by now: the rest of its changes reported, the
  // holding register moved in or the transmitter idle.
  void finish_character();
  void collect_line_changes(StationTime upto);
  std::optional<uint16_t> quiet_poll(uint16_t budget, StationTime read_ns);
  void advance_through_reads(StationTime first_read_origin, StationTime read_ns, int64_t reads);
  // The transmitter advanced to `upto`: characters that have ended by then are reported and the
  // next ones started; the changes of the one still shifting wait for its end.
  void advance_transmitter(StationTime upto) {
    if (reporting_each_change_ || (shifting_ && character_end_ <= upto)) advance_transmitter_through(upto);
  }
  void advance_transmitter_through(StationTime upto);

  Clock& clock_;
  uint16_t base_port_;
  UartPeer* peer_ = nullptr;
  uint8_t line_control_ = 0;
  std::array<Frame, 256> frames_;  // frame_for(value), kept up to date with line_control_
  uint8_t modem_control_ = 0;
  uint8_t interrupt_enable_ = 0;
  uint8_t scratch_ = 0;
  uint16_t divisor_ = 12;
  uint8_t modem_status_deltas_ = 0;
  bool clear_to_send_ = false;
  StationTime last_status_look_ = 0;  // line changes up to here are in CTS and the delta bits
  StationTime status_read_at_ = 0;    // a read then saw the changes up to it and cleared them

  // Transmitter. Characters sent back to back form a run timed from one origin, so bit
  // boundaries never drift however long the run lasts.
  bool shifting_ = false;
  Frame shift_frame_;
  int next_bit_ = 0;               // the next bit of shift_frame_ whose start may still change the line
  StationTime character_end_ = 0;  // the end of shift_frame_'s stop bit
  // A half bit time is run_divisor_ x 78125 / 18 ns. The start of the character shifting, h
  // half bits after the run's origin, is kept as the origin plus the whole nanoseconds of
  // h x run_divisor_ x 78125 / 18 and the eighteenths left over; each time in the character
  // then adds the whole and the eighteenths of its offset from a table, with their carry: the
  // times a multiply and divide from the origin would give, without one per change.
  static constexpr int64_t kHalfBitDenominator = 18;
  // The longest frame: start, eight data bits, parity and two stop bits.
  static constexpr size_t kMostHalfBits = 24;
  struct HalfBitOffset {
    StationTime whole = 0;
    int64_t remainder = 0;  // eighteenths of a nanosecond, below 18
  };
  uint32_t run_divisor_ = 0;                                       // 0: no table built yet
  uint16_t run_divisor_register_ = 0;                              // the divisor latch it came from
  std::array<HalfBitOffset, kMostHalfBits + 1> half_bit_offsets_;  // h half bits under run_divisor_
  // Each bit's start in a character as a line change word's offset from the character's start
  // (line_change_word(character_start_, false)), for each count of eighteenths the start has left
  // over: the carry is in the table.
  std::array<std::array<int64_t, kMostHalfBits / 2>, kHalfBitDenominator> bit_words_;
  // A character of the present frames' length from a start with each count of eighteenths left
  // over: its whole nanoseconds with the carry, and the eighteenths its end leaves over.
  struct CharacterStep {
    StationTime length = 0;
    int64_t end_remainder = 0;
  };
  std::array<CharacterStep, kHalfBitDenominator> character_steps_;
  StationTime character_start_ = 0;
  int64_t character_start_remainder_ = 0;
  int64_t character_end_remainder_ = 0;  // character_end_'s eighteenths left over
  bool holding_full_ = false;
  uint8_t holding_ = 0;
  bool shift_output_mark_ = true;
  bool line_space_ = false;  // idle line is mark, as reported to the peer
  // Start, eight data bits, parity and stop: each may change the line once.
  static constexpr size_t kMostChangesPerCharacter = 11;
  std::array<int64_t, 8 * kMostChangesPerCharacter> pending_words_;  // line_change_word
  size_t pending_count_ = 0;
  // Every change reported as soon as a register access passes it, one call to
  // transmit_line_changed each: the reference that reporting a character at a time must match.
  bool reporting_each_change_ = false;
};

}  // namespace pc
