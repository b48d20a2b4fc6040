#include "pc/uart.h"

#include <algorithm>
#include <bit>

namespace pc {

namespace {
constexpr int kMinimumWordBits = 5;
constexpr int kHalfBitsPerBit = 2;
// One half bit time is divisor x 16 / 1843200 / 2 s = divisor x 78125 / 18 ns.
constexpr int64_t kHalfBitNanosecondsNumerator = 78125;

// The reads `read_ns` apart it takes to pass `span` nanoseconds, rounded up: in 32 bits when
// both fit, as they do for every poll of the station (a few milliseconds of microsecond reads).
inline int64_t reads_to_pass(StationTime span, StationTime read_ns) {
  const StationTime rounded = span + read_ns - 1;
  if (((static_cast<uint64_t>(rounded) | static_cast<uint64_t>(read_ns)) >> 32) == 0) {
    return static_cast<uint32_t>(rounded) / static_cast<uint32_t>(read_ns);
  }
  return rounded / read_ns;
}
}  // namespace

void Uart::reset() {
  // What time has passed of a character still reaches the line; the rest is lost.
  report_line_through(clock_.now());
  line_control_ = 0;
  update_frames();
  modem_control_ = 0;
  interrupt_enable_ = 0;
  scratch_ = 0;
  divisor_ = 12;
  modem_status_deltas_ = 0;
  clear_to_send_ = false;
  last_status_look_ = clock_.now();
  status_read_at_ = last_status_look_;
  shifting_ = false;
  shift_frame_ = Frame{};
  next_bit_ = 0;
  start_run(clock_.now());
  holding_full_ = false;
  holding_ = 0;
  shift_output_mark_ = true;
  line_space_ = false;
  character_end_ = 0;
  character_end_remainder_ = 0;
}

double Uart::bit_time_ns() const {
  return static_cast<double>(effective_divisor()) * kClocksPerBit *
         static_cast<double>(kNanosecondsPerSecond) / static_cast<double>(kClockHz);
}

void Uart::update_frames() {
  for (int value = 0; value < 256; ++value) frames_[value] = frame_for(static_cast<uint8_t>(value));
  update_character_steps();
}

void Uart::update_character_steps() {
  // Every frame under one line control register has the same length.
  const HalfBitOffset& length = half_bit_offsets_[static_cast<size_t>(frames_[0].half_bits)];
  for (size_t start_remainder = 0; start_remainder < character_steps_.size(); ++start_remainder) {
    const int64_t end_remainder = static_cast<int64_t>(start_remainder) + length.remainder;
    const bool carry = end_remainder >= kHalfBitDenominator;
    character_steps_[start_remainder] = CharacterStep{
        length.whole + (carry ? 1 : 0), carry ? end_remainder - kHalfBitDenominator : end_remainder};
  }
}

Uart::Frame Uart::frame_for(uint8_t value) const {
  const int data_bits = kMinimumWordBits + (line_control_ & kWordLengthMask);
  const uint16_t data = static_cast<uint16_t>(value & ((1u << data_bits) - 1));
  Frame frame;
  // Bit 0 is the start bit (space); data follow least significant bit first.
  frame.mark_bits = static_cast<uint16_t>(data << 1);
  int bits = 1 + data_bits;
  if (line_control_ & kParityEnable) {
    bool parity_mark;
    if (line_control_ & kStickParity) {
      parity_mark = (line_control_ & kEvenParity) == 0;
    } else {
      const bool odd_ones = (std::popcount(data) & 1) != 0;
      // Even parity makes the ones of data and parity even; odd parity makes them odd.
      parity_mark = (line_control_ & kEvenParity) ? odd_ones : !odd_ones;
    }
    if (parity_mark) frame.mark_bits = static_cast<uint16_t>(frame.mark_bits | (1u << bits));
    ++bits;
  }
  frame.mark_bits = static_cast<uint16_t>(frame.mark_bits | (1u << bits));  // stop bit
  int stop_half_bits = kHalfBitsPerBit;
  if (line_control_ & kExtraStopBit) stop_half_bits = data_bits == kMinimumWordBits ? 3 : 4;
  frame.bit_count = bits + 1;
  frame.half_bits = bits * kHalfBitsPerBit + stop_half_bits;
  bool mark = true;
  for (int bit = 0; bit < frame.bit_count; ++bit) {
    const bool bit_mark = ((frame.mark_bits >> bit) & 1) != 0;
    if (bit_mark == mark) continue;
    mark = bit_mark;
    frame.change_bits |= static_cast<uint64_t>(bit) << (4 * frame.change_count);
    ++frame.change_count;
  }
  return frame;
}

void Uart::start_run(StationTime when) {
  static_assert(kHalfBitNanosecondsNumerator * kClockHz ==
                kHalfBitDenominator * kClocksPerBit * kNanosecondsPerSecond / 2);
  run_divisor_register_ = divisor_;
  const uint32_t divisor = effective_divisor();
  if (divisor != run_divisor_) {
    run_divisor_ = divisor;
    for (size_t half_bits = 0; half_bits < half_bit_offsets_.size(); ++half_bits) {
      const int64_t eighteenths =
          static_cast<int64_t>(half_bits) * run_divisor_ * kHalfBitNanosecondsNumerator;
      half_bit_offsets_[half_bits] =
          HalfBitOffset{eighteenths / kHalfBitDenominator, eighteenths % kHalfBitDenominator};
    }
    for (size_t start_remainder = 0; start_remainder < bit_words_.size(); ++start_remainder) {
      for (size_t bit = 0; bit < bit_words_[start_remainder].size(); ++bit) {
        const HalfBitOffset& offset = half_bit_offsets_[bit * kHalfBitsPerBit];
        const bool carry = static_cast<int64_t>(start_remainder) + offset.remainder >= kHalfBitDenominator;
        bit_words_[start_remainder][bit] = line_change_word(offset.whole + (carry ? 1 : 0), false);
      }
    }
    update_character_steps();
  }
  character_start_ = when;
  character_start_remainder_ = 0;
}

void Uart::set_line(StationTime when) {
  const bool space = (line_control_ & kSetBreak) != 0 || !shift_output_mark_;
  if (space == line_space_) return;
  line_space_ = space;
  if (peer_) peer_->transmit_line_changed(when, space);
}

void Uart::start_character(uint8_t value, StationTime when) {
  start_run(when);
  shift_frame_ = frames_[value];
  next_bit_ = 0;
  shifting_ = true;
  character_end_ = character_start_ + character_steps_[0].length;
  character_end_remainder_ = character_steps_[0].end_remainder;
}

inline void Uart::report_whole_character() {
  int64_t* const words = pending_words_.data() + pending_count_;
  const int64_t start_word = line_change_word(character_start_, false);
  const int64_t* const bit_words = bit_words_[static_cast<size_t>(character_start_remainder_)].data();
  uint64_t bits = shift_frame_.change_bits;
  const int count = shift_frame_.change_count;
  // From a mark line to the mark of the stop bit the changes come in pairs, to space and back to
  // mark, and there is at least one: the start bit's and the stop bit's.
  int change = 0;
  do {
    words[change] = start_word + bit_words[bits & 0xF] + 1;
    words[change + 1] = start_word + bit_words[(bits >> 4) & 0xF];
    change += 2;
    bits >>= 8;
  } while (change < count);
  pending_count_ += static_cast<size_t>(count);
  // The stop bit leaves the line at mark, as it was.
  next_bit_ = shift_frame_.bit_count;
}

void Uart::report_bits_through(StationTime upto) {
  const bool break_set = (line_control_ & kSetBreak) != 0;
  int64_t* const words = pending_words_.data();
  size_t count = pending_count_;
  while (next_bit_ < shift_frame_.bit_count) {
    // A bit at the level the shift register already drives changes nothing on the line: the
    // next one that matters is the next of the other level.
    const uint32_t other_level =
        shift_output_mark_ ? ~uint32_t{shift_frame_.mark_bits} : shift_frame_.mark_bits;
    const uint32_t ahead = other_level >> next_bit_;
    if (ahead == 0) {
      next_bit_ = shift_frame_.bit_count;
      break;
    }
    const int bit = next_bit_ + std::countr_zero(ahead);
    if (bit >= shift_frame_.bit_count) {
      next_bit_ = shift_frame_.bit_count;
      break;
    }
    const StationTime bit_start = character_time(bit * kHalfBitsPerBit);
    if (bit_start > upto) {
      next_bit_ = bit;
      break;
    }
    next_bit_ = bit + 1;
    shift_output_mark_ = !shift_output_mark_;
    // The break holds the line in space whatever the shift register drives.
    const bool space = break_set || !shift_output_mark_;
    if (space == line_space_) continue;
    line_space_ = space;
    if (reporting_each_change_) {
      if (peer_) peer_->transmit_line_changed(bit_start, space);
    } else {
      words[count++] = line_change_word(bit_start, space);
    }
  }
  pending_count_ = count;
  pass_on_changes_when_due();
}

void Uart::pass_on_changes() {
  if (pending_count_ == 0) return;
  const size_t count = pending_count_;
  pending_count_ = 0;
  if (peer_) peer_->transmit_line_change_words(std::span<const int64_t>(pending_words_.data(), count));
}

void Uart::finish_character() {
  if (next_bit_ == 0 && shift_output_mark_ && (line_control_ & kSetBreak) == 0 && !reporting_each_change_) {
    report_whole_character();
    pass_on_changes_when_due();
  } else {
    report_bits_through(character_end_);
  }
  const StationTime end = character_end_;
  if (!holding_full_) {
    shifting_ = false;
    return;
  }
  // The holding register moves into the shift register the moment the stop bit ends.
  holding_full_ = false;
  if (effective_divisor() != run_divisor_) {
    start_character(holding_, end);
  } else {
    shift_holding_in();
  }
}

inline void Uart::shift_holding_in() {
  // The next character starts where this one ends, under the same divisor and the line control
  // register as it is now.
  character_start_ = character_end_;
  character_start_remainder_ = character_end_remainder_;
  shift_frame_ = frames_[holding_];
  next_bit_ = 0;
  const CharacterStep& step = character_steps_[static_cast<size_t>(character_start_remainder_)];
  character_end_ = character_start_ + step.length;
  character_end_remainder_ = step.end_remainder;
}

void Uart::advance_transmitter_through(StationTime upto) {
  if (reporting_each_change_) {
    report_line_through(upto);
    return;
  }
  while (shifting_ && character_end_ <= upto) finish_character();
}

void Uart::report_line_through(StationTime upto) {
  while (shifting_ && character_end_ <= upto) finish_character();
  if (shifting_) report_bits_through(upto);
  pass_on_changes();
}

void Uart::collect_line_changes(StationTime upto) {
  if (upto <= last_status_look_) return;
  if (peer_) {
    StationTime change = peer_->next_line_change_after(last_status_look_, upto);
    while (change <= upto) {
      // The interface box moves only CTS. A change a read has already seen left no delta.
      clear_to_send_ = !clear_to_send_;
      if (change > status_read_at_) modem_status_deltas_ |= kDeltaCts;
      change = peer_->next_line_change_after(change, upto);
    }
  }
  last_status_look_ = upto;
}

// A register access reports the line up to now; only the UART's own waits and polls leave the
// changes of the character still shifting, and of the last few, for later.
uint8_t Uart::read(uint16_t port) {
  const StationTime now = clock_.now();
  if (shifting_ || pending_count_ > 0) report_line_through(now);
  const bool latch_open = (line_control_ & kDivisorLatchAccess) != 0;
  switch (port - base_port_) {
    case kTransmitHolding:
      return latch_open ? static_cast<uint8_t>(divisor_) : 0;  // nothing is ever received
    case kInterruptEnable:
      return latch_open ? static_cast<uint8_t>(divisor_ >> 8) : interrupt_enable_;
    case kInterruptIdent:
      return kNoInterruptPending;
    case kLineControl:
      return line_control_;
    case kModemControl:
      return modem_control_;
    case kLineStatus:
      return line_status();
    case kModemStatus: {
      collect_line_changes(now);
      const uint8_t status = static_cast<uint8_t>(modem_status_deltas_ | (clear_to_send_ ? kClearToSend : 0));
      modem_status_deltas_ = 0;
      return status;
    }
    default:
      return scratch_;
  }
}

void Uart::write(uint16_t port, uint8_t value) {
  const StationTime now = clock_.now();
  if (shifting_ || pending_count_ > 0) report_line_through(now);
  const bool latch_open = (line_control_ & kDivisorLatchAccess) != 0;
  switch (port - base_port_) {
    case kTransmitHolding:
      write_holding(value, now);
      break;
    case kInterruptEnable:
      if (latch_open) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        interrupt_enable_ = value;
      }
      break;
    case kLineControl:
      line_control_ = value;
      update_frames();
      set_line(now);  // the break bit acts on the line at once
      break;
    case kModemControl:
      modem_control_ = value & kModemControlMask;
      if (peer_) peer_->modem_control_changed(now, modem_control_);
      break;
    case kModemStatus:
      // The station writes 0 here before each poll: the changes seen so far are forgotten.
      collect_line_changes(now);
      modem_status_deltas_ = 0;
      break;
    case kScratch:
      scratch_ = value;
      break;
    default:
      break;  // IIR and LSR are read only
  }
}

// Host events fall between reads; each runs, as it would while stepping, at the end of the read
// during which it is due, so a power-off stops the poll on that read.
void Uart::advance_through_reads(StationTime first_read_origin, StationTime read_ns, int64_t reads) {
  const StationTime end_time = first_read_origin + reads * read_ns;
  for (StationTime event = clock_.next_event_time(); event < end_time; event = clock_.next_event_time()) {
    const int64_t reads_to_event = std::max<int64_t>(1, reads_to_pass(event - first_read_origin, read_ns));
    clock_.advance_to(first_read_origin + reads_to_event * read_ns);
  }
  if (clock_.now() < end_time) clock_.advance_to(end_time);
}

uint16_t Uart::poll_modem_status(uint16_t budget) {
  const StationTime read_ns = clock_.cpu().port_access;
  if (const auto left = quiet_poll(budget, read_ns)) return *left;
  clock_.port_access();
  write(static_cast<uint16_t>(base_port_ + kModemStatus), 0);
  if (budget == 0) return 0;
  const StationTime write_time = clock_.now();
  const StationTime last_read_time = write_time + budget * read_ns;

  // Read k at write_time + k x read_ns reports the changes in the interval before it.
  int64_t reads = budget;
  if (peer_) {
    // With live audio the line is known only as far as the sound card has captured: the reads
    // up to there happen now, and the poll waits for the rest only after them.
    const StationTime known = peer_->known_until();
    if (known > write_time && known < last_read_time &&
        peer_->next_line_change_after(write_time, known) > known) {
      advance_through_reads(write_time, read_ns, (known - write_time) / read_ns);
    }
    const StationTime change = peer_->next_line_change_after(write_time, last_read_time);
    if (change <= last_read_time) reads = reads_to_pass(change - write_time, read_ns);
  }

  advance_through_reads(write_time, read_ns, reads);
  read(static_cast<uint16_t>(base_port_ + kModemStatus));
  return static_cast<uint16_t>(budget - reads);
}

// The usual poll: the line known as far as the poll may read, nothing due on the clock up to
// the write and no change between the last look at the line and the write. One question to the
// peer then answers the write's look and the poll's; with nothing due up to the read that sees
// the change, the reads and their looks at the line are charged at once too. A receive leaves
// the transmitter idle, with nothing for it to do.
std::optional<uint16_t> Uart::quiet_poll(uint16_t budget, StationTime read_ns) {
  const StationTime write_time = clock_.now() + read_ns;
  const StationTime last_read_time = write_time + budget * read_ns;
  if (budget == 0 || !peer_ || last_status_look_ > write_time || !clock_.quiet_through(write_time)) {
    return std::nullopt;
  }
  const bool transmitting = shifting_ || pending_count_ > 0;
  if (transmitting) advance_transmitter(write_time);
  const StationTime change = peer_->next_known_line_change_after(last_status_look_, last_read_time);
  // The write sees the change, or the line is not known as far as the poll may read.
  if (change <= write_time) return std::nullopt;
  const int64_t reads = change <= last_read_time ? reads_to_pass(change - write_time, read_ns) : budget;
  const StationTime read_time = write_time + reads * read_ns;
  if (!clock_.quiet_through(read_time)) {
    // An event falls among the reads: it runs where it would while reading read by read.
    clock_.move_quietly_to(write_time);
    last_status_look_ = write_time;
    modem_status_deltas_ = 0;
    advance_through_reads(write_time, read_ns, reads);
    read(static_cast<uint16_t>(base_port_ + kModemStatus));
    return static_cast<uint16_t>(budget - reads);
  }
  clock_.move_quietly_to(read_time);
  if (transmitting) advance_transmitter(read_time);
  // The read sees the change found, if the poll did not time out first, and clears its delta.
  // Any others up to the read (hardly ever within one access) are taken at the next look, as
  // changes the read has seen.
  if (change <= read_time) {
    clear_to_send_ = !clear_to_send_;
    last_status_look_ = change;
  } else {
    last_status_look_ = read_time;
  }
  status_read_at_ = read_time;
  modem_status_deltas_ = 0;
  return static_cast<uint16_t>(budget - reads);
}

uint8_t Uart::wait_line_status(uint8_t mask) {
  const StationTime read_ns = clock_.cpu().port_access;
  for (;;) {
    StationTime read_time = clock_.now() + read_ns;
    advance_transmitter(clock_.now());
    // The status changes only when a character ends; the reads before that all read the same.
    if (shifting_) {
      const bool ready_now = (line_status() & mask) != 0;
      if (!ready_now && character_end_ > read_time) {
        read_time += (character_end_ - read_time + read_ns - 1) / read_ns * read_ns;
      }
    }
    while (!clock_.quiet_through(read_time) && clock_.next_event_time() < read_time) {
      const StationTime now = clock_.now();
      clock_.advance_to(now + std::max<StationTime>(read_ns, (clock_.next_event_time() - now + read_ns - 1) /
                                                                 read_ns * read_ns));
    }
    if (clock_.now() < read_time) clock_.advance_to(read_time);
    advance_transmitter(clock_.now());
    const uint8_t status = line_status();
    if ((status & mask) != 0) return status;
  }
}

void Uart::write_holding(uint8_t value, StationTime now) {
  if ((line_control_ & kDivisorLatchAccess) != 0) {
    divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
  } else if (!shifting_) {
    start_character(value, now);
    advance_transmitter(now);  // the start bit begins at once (reported at once, one by one)
  } else {
    holding_ = value;  // a second write before the transfer overwrites, as on the chip
    holding_full_ = true;
  }
}

// The read that finds the holding register empty is the first at or after the end of the
// character in the shift register when the holding register is full, else the next one.
StationTime Uart::empty_holding_read_time(StationTime read_ns) const {
  StationTime read_time = clock_.now() + read_ns;
  if (holding_full_ && character_end_ > read_time)
    read_time += reads_to_pass(character_end_ - read_time, read_ns) * read_ns;
  return read_time;
}

void Uart::send_character(uint8_t value) {
  const StationTime read_ns = clock_.cpu().port_access;
  if (holding_full_ && next_bit_ == 0 && shift_output_mark_ && !reporting_each_change_ &&
      (line_control_ & (kSetBreak | kDivisorLatchAccess)) == 0 && divisor_ == run_divisor_register_) {
    // The usual send, behind a character none of whose changes has been reported, from a mark
    // line: with nothing due up to the write, that character's changes, the holding register's
    // move into the shift register as it ends, and the write, all at once.
    const StationTime write_time = empty_holding_read_time(read_ns) + read_ns;
    if (clock_.quiet_through(write_time)) {
      clock_.move_quietly_to(write_time);
      report_whole_character();
      shift_holding_in();
      if (character_end_ <= write_time) {
        // A character shorter than the wait: the general way.
        holding_full_ = false;
        advance_transmitter(write_time);
        write_holding(value, write_time);
      } else {
        holding_ = value;
      }
      pass_on_changes_when_due();
      return;
    }
  }
  advance_transmitter(clock_.now());
  const StationTime write_time = empty_holding_read_time(read_ns) + read_ns;
  if (clock_.quiet_through(write_time)) {
    // Nothing due up to the write: the reads and the write charged at once.
    clock_.move_quietly_to(write_time);
    advance_transmitter(write_time);
    if (shifting_ && (line_control_ & kDivisorLatchAccess) == 0) {
      holding_ = value;  // the holding register fills behind the character shifting
      holding_full_ = true;
    } else {
      write_holding(value, write_time);
    }
    return;
  }
  wait_line_status(kHoldingEmpty);
  clock_.port_access();
  const StationTime now = clock_.now();
  advance_transmitter(now);
  write_holding(value, now);
}

}  // namespace pc
